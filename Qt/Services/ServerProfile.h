#pragma once

#include "Services/KernelSetup.h"
#include "session/ServiceSettings.h"

#include <optional>
#include <sys/types.h>
#include <unistd.h>

#include <QString>

/// Where the application finds its remote services when the environment
/// names a server profile (CQ_SERVER_PROFILE): a JSON file with the account
/// service's and product API's URLs, the request and push endpoints, the CA
/// file the channels trust, whether the connectivity check answers online,
/// and a demo account. The development server writes one. An optional
/// "cloud" object names cloud services' values for this process:
///     "cloud": {"caFile": "/abs/ca.pem",          // optional: caFile
///               "googleDrive": {"clientId": "...", "clientSecret": "...",
///                               "authorizationUrl": "https://...", "tokenUrl": "...",
///                               "apiUrl": "...", "uploadUrl": "...", "redirectPort": 0},
///               "oneDrive": {...}, "box": {...}}
/// Every member is optional; URLs must be https with a host, the port an
/// integer in 0..65535, and no other member is taken.
///
/// A profile decides whom the application trusts, so it is taken only from
/// a regular file (not a link) owned by the user that neither the group nor
/// others can write, read from the descriptor that was checked; the CA files
/// it names pass the same checks and are read from their checked
/// descriptors too, once: the certificates are kept in memory and trusted
/// from there, never read again by path. A refused profile is logged and the
/// settings decide the servers.
///
/// It overrides the kernel's service settings and the certificate source
/// for this process only: nothing of it is written to the settings record.
/// The demo password is never logged. Stateless but for the active profile
/// (mutex); any thread.
class ServerProfile
{
public:
    static constexpr const char* EnvironmentVariable = "CQ_SERVER_PROFILE";
    static constexpr int Format = 1;
    /// Larger files are refused.
    static constexpr qint64 MaxBytes = 64 * 1024;
    /// Larger CA files are refused.
    static constexpr qint64 MaxCaBytes = 4 * 1024 * 1024;

    enum class Status
    {
        Ok,
        Unreadable,
        NotRegularFile,
        NotOwned,
        WritableByOthers,
        Malformed,
    };

    struct Endpoint
    {
        QString host;
        QString port;
    };

    /// What load() found (defined below: it holds a profile).
    struct Loaded;

    /// One cloud service's values in the profile; empty texts and a
    /// negative port are not set.
    struct CloudService
    {
        QString clientId;
        /// A secret: never logged or shown.
        QString clientSecret;
        QString authorizationUrl;
        QString tokenUrl;
        QString apiUrl;
        QString uploadUrl;
        int redirectPort = -1;
    };

    /// The profile's "cloud" object.
    struct Cloud
    {
        /// "cloud"."caFile", else the profile's caFile; checked as that one.
        QString caFile;
        /// Its bytes (PEM), read from the checked descriptor.
        QByteArray caCertificates;
        CloudService googleDrive;
        CloudService oneDrive;
        CloudService box;
    };

    QString path;
    QString accountServiceUrl;
    QString productApiUrl;
    Endpoint requestEndpoint;
    Endpoint pushEndpoint;
    QString caFile;
    /// The bytes (PEM) of caFile, read from the checked descriptor.
    QByteArray caCertificates;
    bool assumeOnline = false;
    QString demoLogin;
    /// A secret: never logged or shown by the application.
    QString demoPassword;
    /// Present when the profile has a "cloud" object.
    std::optional<Cloud> cloud;

    /// Checks and reads the profile at `path` (see the class comment);
    /// `owner` is the user who must own it and its CA file.
    [[nodiscard]] static Loaded load(const QString& path, uid_t owner = ::geteuid());
    /// The profile named by CQ_SERVER_PROFILE: nullopt, silently, when the
    /// variable is unset or empty; accepted: "[FILE]Server profile: <path>"
    /// (info); refused: "[FILE]Refused server profile <path> (<reason>); the
    /// settings decide the servers" (warning) and nullopt.
    [[nodiscard]] static std::optional<ServerProfile> fromEnvironment();

    /// The profile in force for this process (set once at start-up).
    static void setActive(std::optional<ServerProfile> profile);
    [[nodiscard]] static std::optional<ServerProfile> active();

    /// `settings` with the two URLs and the default request and push hosts
    /// replaced; the service identifier and the token key are kept.
    [[nodiscard]] CQ::ServiceSettings applyTo(CQ::ServiceSettings settings) const;
    /// The CA file's bytes for both certificates the kernel trusts.
    [[nodiscard]] CertificateSource certificateSource() const;
};

struct ServerProfile::Loaded
{
    Status status = Status::Unreadable;
    /// Why it was refused, for the log (no secret in it).
    QString reason;
    std::optional<ServerProfile> profile;
};
