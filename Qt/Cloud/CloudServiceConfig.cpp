/*
 * Builds the configuration of one cloud service in layers, each overwriting only what it sets: the
 * built-in values, the stored settings, then the server profile. fromApplication() passes the
 * application's own sources to fromSettings(), which starts from defaults(), reads the settings
 * named by keys() and ends with the profile. The take helpers leave their target alone when a
 * setting is empty or rejected, and the layering rests on that. The CA file differs: a profile
 * with a cloud part replaces it even when its own is empty.
 */
#include "Cloud/CloudServiceConfig.h"

#include "Services/ServerProfile.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"

#include <QFile>

namespace {

// The built-in values of one service, before any setting or profile.
struct Builtin
{
    const char* name;
    const char* authorizationUrl;
    const char* tokenUrl;
    const char* apiUrl;
    const char* uploadUrl;
    quint16 redirectPort;
    const char* scope;
};

// The initializers follow the member order of Builtin. Most members share one type, so two swapped
// strings would still compile and send requests to the wrong endpoint. Google Drive is answered
// after the switch, which gives the function a return value on every path.
Builtin builtin(CloudService service)
{
    switch (service) {
    case CloudService::OneDrive:
        return {"OneDrive",
                "https://login.live.com/oauth20_authorize.srf",
                "https://login.live.com/oauth20_token.srf",
                "https://graph.microsoft.com",
                "https://graph.microsoft.com",
                1338,
                "files.readwrite.all offline_access"};
    case CloudService::Box:
        return {"Box",
                "https://account.box.com/api/oauth2/authorize",
                "https://api.box.com/oauth2/token",
                "https://api.box.com",
                "https://upload.box.com",
                1339,
                "root_readwrite"};
    case CloudService::GoogleDrive:
        break;
    }
    return {"Google Drive",
            "https://accounts.google.com/o/oauth2/auth",
            "https://accounts.google.com/o/oauth2/token",
            "https://www.googleapis.com",
            "https://www.googleapis.com",
            1337,
            "https://www.googleapis.com/auth/drive"};
}

// An empty setting counts as not set, so a setting can replace an earlier value but cannot blank
// it.
void takeText(const TLSettings& settings, const char* key, QString& out)
{
    const QString value = settings.stringValue(QLatin1String(key));
    if (!value.isEmpty())
        out = value;
}

// Only an https URL with a host replaces the built-in one: anything else
// would send the grant or the bearer token where the user did not mean.
void takeUrl(const TLSettings& settings, const char* key, QUrl& out)
{
    const QString value = settings.stringValue(QLatin1String(key));
    if (value.isEmpty())
        return;
    // StrictMode makes malformed text an invalid URL, where Qt's default tolerant mode would try
    // to repair it and might accept something the user did not type.
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        qWarning("Ignored the setting %s: not an https URL", key);
        return;
    }
    out = url;
}

void takePort(const TLSettings& settings, const char* key, quint16& out)
{
    const QString value = settings.stringValue(QLatin1String(key));
    if (value.isEmpty())
        return;
    bool ok = false;
    // Parsed as int so that the range test sees the real number. Cast straight to quint16, 65536
    // would wrap to 0, which means "let the system choose".
    const int port = value.toInt(&ok);
    if (!ok || port < 0 || port > 65535) {
        qWarning("Ignored the setting %s: not a port from 0 to 65535", key);
        return;
    }
    out = static_cast<quint16>(port);
}

// Returns a reference into `cloud`, so the result is valid only while the caller's profile lives.
// fromSettings() uses it within the same statement.
const ServerProfile::CloudService& profileService(const ServerProfile::Cloud& cloud, CloudService service)
{
    switch (service) {
    case CloudService::OneDrive:
        return cloud.oneDrive;
    case CloudService::Box:
        return cloud.box;
    case CloudService::GoogleDrive:
        break;
    }
    return cloud.googleDrive;
}

// The profile's values were checked when it was loaded; empty texts and a
// negative port are not set.
void layProfile(const ServerProfile::CloudService& values, CloudServiceConfig& config)
{
    const auto text = [](const QString& value, QString& out) {
        if (!value.isEmpty())
            out = value;
    };
    const auto url = [](const QString& value, QUrl& out) {
        if (!value.isEmpty())
            out = QUrl(value, QUrl::StrictMode);
    };
    text(values.clientId, config.clientId);
    text(values.clientSecret, config.clientSecret);
    url(values.authorizationUrl, config.authorizationUrl);
    url(values.tokenUrl, config.tokenUrl);
    url(values.apiUrl, config.apiUrl);
    url(values.uploadUrl, config.uploadUrl);
    // Zero passes as a set value and replaces a port such as 1337; the upper bound keeps the cast
    // from wrapping.
    if (values.redirectPort >= 0 && values.redirectPort <= 65535)
        config.redirectPort = static_cast<quint16>(values.redirectPort);
}

} // namespace

// Members not assigned here keep the initializers of the struct, such as the ten-minute grant
// timeout. The client identifier stays empty, so configured() is false until a setting or a
// profile supplies one.
CloudServiceConfig CloudServiceConfig::defaults(CloudService service)
{
    const Builtin values = builtin(service);
    CloudServiceConfig config;
    config.service = service;
    config.name = QString::fromLatin1(values.name);
    config.authorizationUrl = QUrl(QString::fromLatin1(values.authorizationUrl));
    config.tokenUrl = QUrl(QString::fromLatin1(values.tokenUrl));
    config.apiUrl = QUrl(QString::fromLatin1(values.apiUrl));
    config.uploadUrl = QUrl(QString::fromLatin1(values.uploadUrl));
    config.redirectPort = values.redirectPort;
    config.scope = QString::fromLatin1(values.scope);
    return config;
}

// The order must match the members of Keys. They are all const char*, so a swapped pair would
// compile and read, say, the secret as the identifier.
CloudServiceConfig::Keys CloudServiceConfig::keys(CloudService service)
{
    switch (service) {
    case CloudService::OneDrive:
        return {SettingsKeys::OneDriveClientId,    SettingsKeys::OneDriveClientSecret,
                SettingsKeys::OneDriveAuthUrl,     SettingsKeys::OneDriveTokenUrl,
                SettingsKeys::OneDriveApiUrl,      SettingsKeys::OneDriveUploadUrl,
                SettingsKeys::OneDriveRedirectPort};
    case CloudService::Box:
        return {SettingsKeys::BoxClientId,    SettingsKeys::BoxClientSecret, SettingsKeys::BoxAuthUrl,
                SettingsKeys::BoxTokenUrl,    SettingsKeys::BoxApiUrl,       SettingsKeys::BoxUploadUrl,
                SettingsKeys::BoxRedirectPort};
    case CloudService::GoogleDrive:
        break;
    }
    return {SettingsKeys::GoogleDriveClientId,    SettingsKeys::GoogleDriveClientSecret,
            SettingsKeys::GoogleDriveAuthUrl,     SettingsKeys::GoogleDriveTokenUrl,
            SettingsKeys::GoogleDriveApiUrl,      SettingsKeys::GoogleDriveUploadUrl,
            SettingsKeys::GoogleDriveRedirectPort};
}

CloudServiceConfig CloudServiceConfig::fromSettings(CloudService service, const TLSettings& settings,
                                                    const std::optional<ServerProfile>& profile)
{
    CloudServiceConfig config = defaults(service);
    const Keys k = keys(service);
    takeText(settings, k.clientId, config.clientId);
    takeText(settings, k.clientSecret, config.clientSecret);
    takeUrl(settings, k.authorizationUrl, config.authorizationUrl);
    takeUrl(settings, k.tokenUrl, config.tokenUrl);
    takeUrl(settings, k.apiUrl, config.apiUrl);
    takeUrl(settings, k.uploadUrl, config.uploadUrl);
    takePort(settings, k.redirectPort, config.redirectPort);
    // This key does not depend on the service: one CA file setting covers all three. It passes
    // through setCaFile() so that the path and its bytes change together.
    QString caFile;
    takeText(settings, SettingsKeys::CloudCaFile, caFile);
    config.setCaFile(caFile);

    if (profile && profile->cloud) {
        // Both CA members are copied as a pair instead of calling setCaFile(), so the profile's
        // bytes are used without opening the file again. If the profile names no file, this also
        // undoes the one from the settings.
        config.caFile = profile->cloud->caFile;
        config.caCertificates = profile->cloud->caCertificates;
        layProfile(profileService(*profile->cloud, service), config);
    }
    return config;
}

void CloudServiceConfig::setCaFile(const QString& path)
{
    caFile = path;
    // Cleared first, so that bytes of an earlier path never stay behind under a new one. An empty
    // path stops here with nullopt, which selects the system store.
    caCertificates.reset();
    if (path.isEmpty())
        return;
    QFile file(path);
    // A file that cannot be opened gives empty bytes, not nullopt. CloudNetworkAccess then finds
    // no certificate in them and refuses its requests, where nullopt would quietly fall back to
    // the system store.
    caCertificates = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CloudServiceConfig CloudServiceConfig::fromApplication(CloudService service)
{
    return fromSettings(service, TLSettings::instance(), ServerProfile::active());
}
