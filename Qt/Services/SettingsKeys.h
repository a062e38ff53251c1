#pragma once

/// Every key of the application's settings record, all at its top level.
/// Absent keys read as the defaults noted here.
namespace SettingsKeys {

// Account and options.
inline constexpr const char* Email = "email_key";                              // text, empty
inline constexpr const char* RememberMe = "REMEMBER_ME_KEY";                   // bool, false
inline constexpr const char* UserHelper = "USER_HELPER_KEY";                   // bool, false
inline constexpr const char* LockOnSleep = "LOCK_ON_SLEEP_KEY";                // bool, false
inline constexpr const char* LockOnScreenSaver = "LOCK_ON_SCREEN_SAVER_KEY";   // bool, false
inline constexpr const char* LockWhenUserSwitch = "LOCK_WHEN_USER_SWITCH_KEY"; // bool, false
inline constexpr const char* LockAfterIdle = "LOCK_AFTER_IDLE_KEY";            // bool, false
inline constexpr const char* LockAfterIdleMinutes = "LOCK_AFTER_IDLE_MIN_KEY"; // int, 1; <= 0 reads 1
inline constexpr const char* ApplicationLocked = "APPLICATION_LOCKED_KEY";     // bool, false
inline constexpr const char* AppAuthType = "AppAuthType"; // int as text, 0; only 0..3 taken
inline constexpr const char* CurrentUser = "currentUser"; // text, empty

// The remembered password. The old clear key is never written and is removed
// when found; the file store keeps its cipher text under PasswordCipher.
inline constexpr const char* LegacyPassword = "password_key";
inline constexpr const char* PasswordCipher = "password_cipher_key"; // text, empty
// Whether a password is remembered for the stored e-mail, so a start knows it
// without reading the keyring; absent (records of older versions): as
// REMEMBER_ME_KEY.
inline constexpr const char* PasswordRemembered = "PASSWORD_REMEMBERED_KEY"; // bool

// This profile's device identifier (TLSettings::deviceID()).
inline constexpr const char* DeviceId = "device_id_key"; // text, made at the first start
// The machine's identifier a profile of an older version signed in with before it took one of its
// own (TLSettings::formerDeviceID()); absent for every other profile.
inline constexpr const char* FormerDeviceId = "former_device_id_key"; // text

// Usage analytics: the client and user identifiers, and where hits go.
inline constexpr const char* AnalyticsClientId = "GAnalytics-cid";                  // UUID text, made once
inline constexpr const char* AnalyticsUserId = "GAnalytics-uid";                    // text, empty
inline constexpr const char* AnalyticsCollectorUrl = "ANALYTICS_COLLECTOR_URL_KEY"; // https URL, empty: off
inline constexpr const char* AnalyticsTrackingId = "ANALYTICS_TRACKING_ID_KEY";     // text, empty: off

// Where the start-up takes the certificates it writes to the work folder:
// a file each; empty: the built-in resources.
inline constexpr const char* RootCertificateFile = "ROOT_CERTIFICATE_FILE_KEY";
inline constexpr const char* CaBundleFile = "CA_BUNDLE_FILE_KEY";

// Window geometry, written by the windows' own QML Settings elements.
inline constexpr const char* MainX = "mainX";
inline constexpr const char* MainY = "mainY";
inline constexpr const char* MainWidth = "mainWidth";
inline constexpr const char* MainHeight = "mainHeight";
inline constexpr const char* EditorX = "editorX";
inline constexpr const char* EditorY = "editorY";
inline constexpr const char* EditorWidth = "editorWidth";
inline constexpr const char* EditorHeight = "editorHeight";

// Connectivity: answer online whatever the system says (loopback servers).
inline constexpr const char* AssumeOnline = "ASSUME_ONLINE_KEY"; // bool, false

// Web and e-mail addresses the interface shows or opens (WebAddresses:
// empty reads the built-in default; the image service's default is empty).
inline constexpr const char* AccountOfficeUrl = "ACCOUNT_OFFICE_URL_KEY";
inline constexpr const char* SupportEmail = "SUPPORT_EMAIL_KEY";
inline constexpr const char* PasswordRecoveryUrl = "PASSWORD_RECOVERY_URL_KEY";
inline constexpr const char* AgeCertificationUrl = "AGE_CERTIFICATION_URL_KEY";
inline constexpr const char* TermsUrl = "TERMS_URL_KEY";
inline constexpr const char* PrivacyUrl = "PRIVACY_URL_KEY";
inline constexpr const char* ImageServiceUrl = "IMAGE_SERVICE_URL_KEY"; // https base, empty: no requests
inline constexpr const char* FeedbackEmail = "FEEDBACK_EMAIL_KEY";      // text, empty: the support address

// The editor's page images kept in memory, in bytes (int64); absent or <= 0
// reads 256 MiB.
inline constexpr const char* PageImageCacheBytes = "PAGE_IMAGE_CACHE_BYTES_KEY";

// The cloud services (CloudServiceConfig): texts, absent or empty reading
// the built-in default; URLs https only; ports 0..65535. The secrets are
// never logged.
inline constexpr const char* GoogleDriveClientId = "GOOGLE_DRIVE_CLIENT_ID_KEY";
inline constexpr const char* GoogleDriveClientSecret = "GOOGLE_DRIVE_CLIENT_SECRET_KEY";
inline constexpr const char* GoogleDriveAuthUrl = "GOOGLE_DRIVE_AUTH_URL_KEY";
inline constexpr const char* GoogleDriveTokenUrl = "GOOGLE_DRIVE_TOKEN_URL_KEY";
inline constexpr const char* GoogleDriveApiUrl = "GOOGLE_DRIVE_API_URL_KEY";
inline constexpr const char* GoogleDriveUploadUrl = "GOOGLE_DRIVE_UPLOAD_URL_KEY";
inline constexpr const char* GoogleDriveRedirectPort = "GOOGLE_DRIVE_REDIRECT_PORT_KEY";
inline constexpr const char* OneDriveClientId = "ONEDRIVE_CLIENT_ID_KEY";
inline constexpr const char* OneDriveClientSecret = "ONEDRIVE_CLIENT_SECRET_KEY";
inline constexpr const char* OneDriveAuthUrl = "ONEDRIVE_AUTH_URL_KEY";
inline constexpr const char* OneDriveTokenUrl = "ONEDRIVE_TOKEN_URL_KEY";
inline constexpr const char* OneDriveApiUrl = "ONEDRIVE_API_URL_KEY";
inline constexpr const char* OneDriveUploadUrl = "ONEDRIVE_UPLOAD_URL_KEY";
inline constexpr const char* OneDriveRedirectPort = "ONEDRIVE_REDIRECT_PORT_KEY";
inline constexpr const char* BoxClientId = "BOX_CLIENT_ID_KEY";
inline constexpr const char* BoxClientSecret = "BOX_CLIENT_SECRET_KEY";
inline constexpr const char* BoxAuthUrl = "BOX_AUTH_URL_KEY";
inline constexpr const char* BoxTokenUrl = "BOX_TOKEN_URL_KEY";
inline constexpr const char* BoxApiUrl = "BOX_API_URL_KEY";
inline constexpr const char* BoxUploadUrl = "BOX_UPLOAD_URL_KEY";
inline constexpr const char* BoxRedirectPort = "BOX_REDIRECT_PORT_KEY";
// The trust anchors of every cloud request: a PEM file; empty: the system store.
inline constexpr const char* CloudCaFile = "CLOUD_CA_FILE_KEY";

} // namespace SettingsKeys
