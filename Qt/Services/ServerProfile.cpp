/*
 * Turns a JSON file into a checked set of server addresses and certificates, and holds the one set
 * in force for the process. Control runs from fromEnvironment() to load(), which opens and checks
 * the file, reads it up to a limit, parses it, and then reads the certificate files that the
 * parsed values name, so the order of these steps is fixed. The helpers report failure by a status
 * or a false return, and the first failure ends the load with no profile handed out. A loaded
 * profile reaches the callers of active() only after setActive() has stored it.
 */
#include "Services/ServerProfile.h"

#include "foundation/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <sys/stat.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QUrl>

namespace {

// Guards activeProfile; setActive() and active() hold it just for the move or the copy.
std::mutex activeMutex;
// Empty until setActive() is given a profile, and empty again after setActive(std::nullopt).
std::optional<ServerProfile> activeProfile;

// The outcome of one file check. A default-made value means accepted, which is why the helpers end
// with an empty brace return.
struct Checked
{
    ServerProfile::Status status = ServerProfile::Status::Ok;
    QString reason;
};

Checked refused(ServerProfile::Status status, const QString& reason)
{
    return {status, reason};
}

// Who may have changed the file behind `fd`: it must be a regular file owned
// by `owner` that neither the group nor others can write.
Checked checkDescriptor(int fd, uid_t owner)
{
    // The descriptor is examined rather than the path, so a file swapped in under the same name
    // after the open cannot change what is judged and then read.
    struct stat info
    {};
    if (::fstat(fd, &info) != 0)
        return refused(ServerProfile::Status::Unreadable, QStringLiteral("cannot be examined"));
    if (!S_ISREG(info.st_mode))
        return refused(ServerProfile::Status::NotRegularFile, QStringLiteral("not a regular file"));
    if (info.st_uid != owner)
        return refused(ServerProfile::Status::NotOwned, QStringLiteral("owned by another user"));
    // Either write bit is enough to refuse: mode 0664 fails on the group bit and 0602 on the
    // others bit, while 0644 and 0600 pass. Read permission for others is not looked at.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refused(ServerProfile::Status::WritableByOthers, QStringLiteral("writable by others"));
    return {};
}

// Opens `path` without following a link at its last level; a link, or
// anything that is not a regular file, is refused before it is read.
Checked openChecked(const QString& path, uid_t owner, CQ::FileDescriptor& out)
{
    // O_NONBLOCK matters for a FIFO: opening one to read would otherwise wait for a writer, before
    // checkDescriptor() had a chance to refuse it. O_CLOEXEC keeps the descriptor out of programs
    // the process starts.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // With O_NOFOLLOW, open() reports a link at the last level as ELOOP, so this case gets its
        // own reason. errno has to be read before another call can overwrite it.
        if (errno == ELOOP)
            return refused(ServerProfile::Status::NotRegularFile, QStringLiteral("a symbolic link"));
        return refused(ServerProfile::Status::Unreadable, QStringLiteral("cannot be opened"));
    }
    // `out` takes the descriptor before the checks run, so it is closed by its owner even when the
    // file is refused.
    out.reset(fd);
    return checkDescriptor(fd, owner);
}

// At most `limit` + 1 bytes of `fd`, so that a larger file shows as such.
bool readUpTo(int fd, qint64 limit, QByteArray& bytes)
{
    bytes.clear();
    char buffer[8192];
    // The loop goes on while the size equals the limit, because only one more read tells an exact
    // fit from a larger file. With a limit of 65536, eight full reads give 65536 bytes; a ninth
    // that returns 0 leaves an accepted size, and one that returns data pushes it past the limit
    // for the caller to refuse.
    while (bytes.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal that arrived before any data was read is no failure; the same read is tried
            // again.
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<int>(n));
    }
    return true;
}

// The bytes of the CA file at `path`, checked as a profile is and read from
// the checked descriptor: what is trusted is what was checked.
Checked readCertificates(const QString& path, uid_t owner, QByteArray& bytes)
{
    // Holds no descriptor until openChecked() fills it, and keeps it open through the read below.
    CQ::FileDescriptor descriptor(-1);
    const Checked checked = openChecked(path, owner, descriptor);
    if (checked.status != ServerProfile::Status::Ok)
        return checked;
    if (!readUpTo(descriptor.get(), ServerProfile::MaxCaBytes, bytes))
        return refused(ServerProfile::Status::Unreadable, QStringLiteral("cannot be read"));
    if (bytes.size() > ServerProfile::MaxCaBytes)
        return refused(ServerProfile::Status::Malformed,
                       QStringLiteral("larger than %1 bytes").arg(ServerProfile::MaxCaBytes));
    // An empty file would leave no certificate to trust, so it is refused here. Other content is
    // passed on as raw bytes without being parsed as PEM.
    if (bytes.isEmpty())
        return refused(ServerProfile::Status::Malformed, QStringLiteral("empty"));
    return {};
}

bool isHttpsUrl(const QJsonValue& value, QString& out)
{
    if (!value.isString())
        return false;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return false;
    out = value.toString();
    return true;
}

// Reads a host, which must be a non-empty text, and an optional port given as a text or a number.
// A number such as 443 is stored as "443"; a text is stored unchanged, without a range check; a
// missing port leaves the field empty. A port of another type, null included, fails the whole
// endpoint.
bool readEndpoint(const QJsonValue& value, ServerProfile::Endpoint& out)
{
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    const QJsonValue host = object.value(QStringLiteral("host"));
    if (!host.isString() || host.toString().isEmpty())
        return false;
    out.host = host.toString();
    const QJsonValue port = object.value(QStringLiteral("port"));
    if (port.isString())
        out.port = port.toString();
    else if (port.isDouble() && port.toDouble() >= 0 && port.toDouble() <= 65535)
        out.port = QString::number(port.toInt());
    else if (!port.isUndefined())
        return false;
    return true;
}

// The profile's "cloud" object: every member optional, none other taken.
// A reason names the member, never its value (a client secret may be one).
bool parseCloudService(const QJsonValue& value, const QString& member, ServerProfile::CloudService& out,
                       QString& reason)
{
    if (!value.isObject()) {
        reason = member + QStringLiteral(" is not an object");
        return false;
    }
    const QJsonObject object = value.toObject();
    // Maps each text member to its field through a pointer to member, so one loop serves them all.
    // The flag marks those that must also pass isHttpsUrl(). A new text member needs a row here,
    // or the loop refuses it as unknown.
    const struct
    {
        const char* name;
        QString ServerProfile::CloudService::*field;
        bool url;
    } texts[] = {
        {"clientId", &ServerProfile::CloudService::clientId, false},
        {"clientSecret", &ServerProfile::CloudService::clientSecret, false},
        {"authorizationUrl", &ServerProfile::CloudService::authorizationUrl, true},
        {"tokenUrl", &ServerProfile::CloudService::tokenUrl, true},
        {"apiUrl", &ServerProfile::CloudService::apiUrl, true},
        {"uploadUrl", &ServerProfile::CloudService::uploadUrl, true},
    };
    // Walking the members of the file, rather than the rows of the table, is what finds unknown
    // ones. Names match by exact case: "clientID" in the box object is refused as
    // cloud.box.clientID.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = member + QLatin1Char('.') + it.key();
        if (it.key() == QLatin1String("redirectPort")) {
            const double port = it.value().toDouble(-1);
            // The range is tested before the cast, since converting a double that does not fit an
            // int is undefined. The last test refuses fractions: 8080 passes and 8080.5 does not.
            if (!it.value().isDouble() || port < 0 || port > 65535 || port != static_cast<int>(port)) {
                reason = name + QStringLiteral(" is not a port from 0 to 65535");
                return false;
            }
            out.redirectPort = static_cast<int>(port);
            continue;
        }
        const auto* text = std::find_if(std::begin(texts), std::end(texts),
                                        [&](const auto& t) { return it.key() == QLatin1String(t.name); });
        if (text == std::end(texts)) {
            reason = name + QStringLiteral(" is not a known member");
            return false;
        }
        if (!it.value().isString()) {
            reason = name + QStringLiteral(" is not a text");
            return false;
        }
        // An empty URL text is refused here, as it has no scheme, whereas an empty clientId or
        // clientSecret is accepted and reads as not set.
        if (text->url && !isHttpsUrl(it.value(), out.*(text->field))) {
            reason = name + QStringLiteral(" is not https with a host");
            return false;
        }
        out.*(text->field) = it.value().toString();
    }
    return true;
}

// Fills `out` from the "cloud" object, handing each service to parseCloudService() with a dotted
// name such as cloud.oneDrive for its reasons. On failure `out` may be partly filled, so the
// caller must drop it.
bool parseCloud(const QJsonValue& value, const QString& profileCaFile, ServerProfile::Cloud& out,
                QString& reason)
{
    if (!value.isObject()) {
        reason = QStringLiteral("cloud is not an object");
        return false;
    }
    const QJsonObject object = value.toObject();
    const struct
    {
        const char* name;
        ServerProfile::CloudService ServerProfile::Cloud::*service;
    } services[] = {
        {"googleDrive", &ServerProfile::Cloud::googleDrive},
        {"oneDrive", &ServerProfile::Cloud::oneDrive},
        {"box", &ServerProfile::Cloud::box},
    };
    // Set before the loop so that a "caFile" member, when there is one, replaces it.
    out.caFile = profileCaFile;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = QStringLiteral("cloud.") + it.key();
        if (it.key() == QLatin1String("caFile")) {
            if (!it.value().isString() || !it.value().toString().startsWith(QLatin1Char('/'))) {
                reason = name + QStringLiteral(" is not an absolute path");
                return false;
            }
            out.caFile = it.value().toString();
            continue;
        }
        const auto* service = std::find_if(std::begin(services), std::end(services),
                                           [&](const auto& s) { return it.key() == QLatin1String(s.name); });
        if (service == std::end(services)) {
            reason = name + QStringLiteral(" is not a known member");
            return false;
        }
        if (!parseCloudService(it.value(), name, out.*(service->service), reason))
            return false;
    }
    return true;
}

// The profile's members (format 1); false when one is missing or wrong.
bool parseProfile(const QByteArray& bytes, ServerProfile& profile, QString& reason)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        reason = QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject root = document.object();
    const QJsonValue format = root.value(QStringLiteral("format"));
    // Compared as a double, so 1 and 1.0 are accepted, but 1.5 is refused rather than cut down to
    // 1.
    if (!format.isDouble() || format.toDouble() != ServerProfile::Format) {
        reason = QStringLiteral("not format %1").arg(ServerProfile::Format);
        return false;
    }
    if (!isHttpsUrl(root.value(QStringLiteral("accountServiceURL")), profile.accountServiceUrl) ||
        !isHttpsUrl(root.value(QStringLiteral("productApiURL")), profile.productApiUrl)) {
        reason = QStringLiteral("a service URL is not https with a host");
        return false;
    }
    if (!readEndpoint(root.value(QStringLiteral("requestEndpoint")), profile.requestEndpoint) ||
        !readEndpoint(root.value(QStringLiteral("pushEndpoint")), profile.pushEndpoint)) {
        reason = QStringLiteral("an endpoint has no host");
        return false;
    }
    const QJsonValue caFile = root.value(QStringLiteral("caFile"));
    // A relative path would depend on the directory the process was started from.
    if (!caFile.isString() || !caFile.toString().startsWith(QLatin1Char('/'))) {
        reason = QStringLiteral("caFile is not an absolute path");
        return false;
    }
    profile.caFile = caFile.toString();
    const QJsonValue assumeOnline = root.value(QStringLiteral("assumeOnline"));
    // Only an absent member takes the default of false; an explicit null is not undefined and is
    // refused.
    if (!assumeOnline.isUndefined() && !assumeOnline.isBool()) {
        reason = QStringLiteral("assumeOnline is not a boolean");
        return false;
    }
    profile.assumeOnline = assumeOnline.toBool(false);
    const QJsonValue demo = root.value(QStringLiteral("demo"));
    if (!demo.isUndefined()) {
        const QJsonValue login = demo.toObject().value(QStringLiteral("login"));
        const QJsonValue password = demo.toObject().value(QStringLiteral("password"));
        // toObject() gives an empty object for any other type, so the two lookups above do no harm
        // before isObject() is tested here. Both texts are required, though either may be empty.
        if (!demo.isObject() || !login.isString() || !password.isString()) {
            reason = QStringLiteral("demo is not a login and a password");
            return false;
        }
        profile.demoLogin = login.toString();
        profile.demoPassword = password.toString();
    }
    const QJsonValue cloud = root.value(QStringLiteral("cloud"));
    if (!cloud.isUndefined()) {
        // Parsed into a local first, so profile.cloud is set only from an object that was accepted
        // whole. It needs profile.caFile, which is why this step comes after the one that reads
        // it.
        ServerProfile::Cloud values;
        if (!parseCloud(cloud, profile.caFile, values, reason))
            return false;
        profile.cloud = std::move(values);
    }
    return true;
}

// The fixed wording for the refusal warning; the finer detail comes from Loaded::reason. The
// switch has no default label, so a compiler can point out a status added without a text.
QString statusText(ServerProfile::Status status)
{
    switch (status) {
    case ServerProfile::Status::Ok:
        return QStringLiteral("accepted");
    case ServerProfile::Status::Unreadable:
        return QStringLiteral("unreadable");
    case ServerProfile::Status::NotRegularFile:
        return QStringLiteral("not a regular file");
    case ServerProfile::Status::NotOwned:
        return QStringLiteral("not owned by the user");
    case ServerProfile::Status::WritableByOthers:
        return QStringLiteral("writable by others");
    case ServerProfile::Status::Malformed:
        return QStringLiteral("malformed");
    }
    return {};
}

} // namespace

// Every refusal returns before loaded.profile is set, so a present profile means that all checks
// passed. The same `owner` applies to the profile and to each certificate file it names.
ServerProfile::Loaded ServerProfile::load(const QString& path, uid_t owner)
{
    Loaded loaded;
    CQ::FileDescriptor descriptor(-1);
    const Checked checked = openChecked(path, owner, descriptor);
    if (checked.status != Status::Ok) {
        loaded.status = checked.status;
        loaded.reason = checked.reason;
        return loaded;
    }
    QByteArray bytes;
    if (!readUpTo(descriptor.get(), MaxBytes, bytes)) {
        loaded.status = Status::Unreadable;
        loaded.reason = QStringLiteral("cannot be read");
        return loaded;
    }
    if (bytes.size() > MaxBytes) {
        loaded.status = Status::Malformed;
        loaded.reason = QStringLiteral("larger than %1 bytes").arg(MaxBytes);
        return loaded;
    }

    // Built in a local and moved out at the very end, so a half-read profile never reaches the
    // caller. parseProfile() writes its reason straight into the result.
    ServerProfile profile;
    profile.path = path;
    if (!parseProfile(bytes, profile, loaded.reason)) {
        loaded.status = Status::Malformed;
        return loaded;
    }
    // The CA file decides whom the channels trust, as much as the profile.
    const Checked caChecked = readCertificates(profile.caFile, owner, profile.caCertificates);
    // Trouble with a certificate file counts as a malformed profile whatever its own status was;
    // the prefix in the reason tells which file is meant.
    if (caChecked.status != Status::Ok) {
        loaded.status = Status::Malformed;
        loaded.reason = QStringLiteral("caFile: ") + caChecked.reason;
        return loaded;
    }
    // The cloud requests' anchors decide as much, when they are others.
    if (profile.cloud) {
        // Reuses the bytes already read when both paths are the same text. Two spellings of one
        // file differ here, and the file is then checked and read again.
        if (profile.cloud->caFile == profile.caFile) {
            profile.cloud->caCertificates = profile.caCertificates;
        } else {
            const Checked cloudChecked =
                readCertificates(profile.cloud->caFile, owner, profile.cloud->caCertificates);
            if (cloudChecked.status != Status::Ok) {
                loaded.status = Status::Malformed;
                loaded.reason = QStringLiteral("cloud caFile: ") + cloudChecked.reason;
                return loaded;
            }
        }
    }
    loaded.status = Status::Ok;
    loaded.profile = std::move(profile);
    return loaded;
}

// Reads the variable and loads with the default owner, the effective user. The profile is returned
// but not made active; that is left to the caller.
std::optional<ServerProfile> ServerProfile::fromEnvironment()
{
    const QString path = qEnvironmentVariable(EnvironmentVariable);
    if (path.isEmpty())
        return std::nullopt;
    Loaded loaded = load(path);
    if (!loaded.profile) {
        qWarning("[FILE]Refused server profile %s (%s: %s); the settings decide the servers",
                 qUtf8Printable(path), qUtf8Printable(statusText(loaded.status)),
                 qUtf8Printable(loaded.reason));
        return std::nullopt;
    }
    qInfo("[FILE]Server profile: %s", qUtf8Printable(path));
    return loaded.profile;
}

// Replaces the active profile as a whole, or removes it when given nullopt.
void ServerProfile::setActive(std::optional<ServerProfile> profile)
{
    const std::lock_guard lock(activeMutex);
    activeProfile = std::move(profile);
}

// Returns a copy made under the lock, so a caller can go on using it while another thread calls
// setActive(); it does not follow later changes.
std::optional<ServerProfile> ServerProfile::active()
{
    const std::lock_guard lock(activeMutex);
    return activeProfile;
}

// Works on its own copy of the settings, so the caller's object stays as it was. Only the hosts of
// the endpoints are carried over here, not their ports.
CQ::ServiceSettings ServerProfile::applyTo(CQ::ServiceSettings settings) const
{
    settings.accountServiceURL = accountServiceUrl.toStdString();
    settings.productApiURL = productApiUrl.toStdString();
    settings.defaultRequestHost = requestEndpoint.host.toStdString();
    settings.defaultPushHost = pushEndpoint.host.toStdString();
    return settings;
}

// Hands out the bytes load() kept in memory; a profile that did not come from load() has none
// unless its maker filled them in.
CertificateSource ServerProfile::certificateSource() const
{
    return {caCertificates, caCertificates};
}
