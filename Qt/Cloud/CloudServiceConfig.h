#pragma once

#include "Cloud/OAuthApi.h"

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>

class ServerProfile;
class TLSettings;

/// The cloud storage services the application reaches.
enum class CloudService
{
    GoogleDrive,
    OneDrive,
    Box,
};

/// Where one cloud service lives and how the application identifies itself
/// to it: the OAuth2 client, the authorization and token endpoints, the API
/// and upload bases the requests' paths are appended to, the loopback port
/// of the browser's redirect, the scope, how long a grant may take, and the
/// trust anchors of every request.
///
/// defaults() holds every built-in value in one place: the services' public
/// hosts, ports 1337, 1338 and 1339, no client identifier or secret (a
/// service without an identifier is "not configured") and no CA file (the
/// system store). fromSettings() lays the settings record over them, then
/// the server profile's "cloud" object (this process only). A URL that is
/// not https with a host, or a port outside 0..65535, is ignored with a
/// warning naming the key; values are never logged. Port 0 lets the system
/// choose (tests). A value; any thread.
struct CloudServiceConfig
{
    /// The settings keys of one service (SettingsKeys).
    struct Keys
    {
        const char* clientId;
        const char* clientSecret;
        const char* authorizationUrl;
        const char* tokenUrl;
        const char* apiUrl;
        const char* uploadUrl;
        const char* redirectPort;
    };

    static constexpr std::chrono::milliseconds DefaultGrantTimeout = std::chrono::minutes(10);

    CloudService service = CloudService::GoogleDrive;
    /// The name the user knows ("Google Drive", "OneDrive", "Box").
    QString name;
    QString clientId;
    /// A secret: never logged or shown. Empty for Google Drive.
    QString clientSecret;
    QUrl authorizationUrl;
    QUrl tokenUrl;
    /// Base of the API requests: the client appends its paths.
    QUrl apiUrl;
    /// Base of the upload requests.
    QUrl uploadUrl;
    quint16 redirectPort = 0;
    QString scope;
    std::chrono::milliseconds grantTimeout = DefaultGrantTimeout;
    /// PEM file of the trust anchors of every request; empty: the system store.
    QString caFile;
    /// caFile's bytes, read once (the profile's from its checked descriptor)
    /// and trusted from memory; nullopt when no file is named.
    std::optional<QByteArray> caCertificates;
    /// The sign-in module the client's grants go through (tests name a
    /// missing one).
    CQ::SharedModule::Module signInModule = OAuthModule::Module;

    /// Names `path` as caFile and reads its bytes now (none for an empty
    /// path; empty bytes for a file that cannot be read).
    void setCaFile(const QString& path);

    [[nodiscard]] static CloudServiceConfig defaults(CloudService service);
    [[nodiscard]] static Keys keys(CloudService service);
    /// defaults(), then the keys of `settings` that are set, then the
    /// profile's "cloud" values for the service when `profile` has them.
    [[nodiscard]] static CloudServiceConfig fromSettings(CloudService service, const TLSettings& settings,
                                                         const std::optional<ServerProfile>& profile);
    /// fromSettings() over TLSettings::instance() and ServerProfile::active().
    [[nodiscard]] static CloudServiceConfig fromApplication(CloudService service);

    /// A client identifier is set.
    [[nodiscard]] bool configured() const { return !clientId.isEmpty(); }
};
