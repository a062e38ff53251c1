#include "Services/WorkFolder.h"

#include "Services/FileFailure.h"
#include "Services/PrivateFiles.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtGlobal>

namespace {

constexpr mode_t kFolderMode = 0700;

// True when `path` is a folder of ours, not a link, that no one else can
// write: a place where no other user can have made anything.
bool isPrivateBase(const QString& path)
{
    struct stat status
    {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Why `path` cannot be the work folder of `uid`; empty when it can (it is
// then a folder of `uid` with mode 0700).
QString checkFolder(const QString& path, uid_t uid)
{
    if (::mkdir(QFile::encodeName(path).constData(), kFolderMode) != 0 && errno != EEXIST)
        return QStringLiteral("cannot create it: ") + Shell::FileFailure::reason(errno);
    return Shell::PrivateFiles::claimFolder(path, uid);
}

} // namespace

QString WorkFolder::defaultBase()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateBase(runtime))
        return QDir::cleanPath(runtime);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QDir::tempPath() : cache;
}

QString WorkFolder::preferredPath(const QString& base, const QString& applicationName, uid_t uid,
                                  const QString& profilePath)
{
    QString path = base + QLatin1Char('/') + applicationName + QLatin1Char('-') + QString::number(uid);
    if (!profilePath.isEmpty()) {
        const QByteArray absolute = QDir::cleanPath(QFileInfo(profilePath).absoluteFilePath()).toUtf8();
        path += QLatin1Char('-') +
                QString::fromLatin1(
                    QCryptographicHash::hash(absolute, QCryptographicHash::Sha256).toHex().left(16));
    }
    return path;
}

WorkFolder::Result WorkFolder::resolve(const QString& base, const QString& applicationName, uid_t uid,
                                       const QString& profilePath)
{
    const QString preferred = preferredPath(base, applicationName, uid, profilePath);
    // The base's missing levels (a cache folder never used yet); levels
    // already there are not changed.
    Shell::PrivateFiles::makeMissingFolders(base);
    Result result;
    result.refusal = checkFolder(preferred, uid);
    if (result.refusal.isEmpty()) {
        result.path = preferred;
        return result;
    }

    // Someone else's folder, or a link planted to redirect our files: never
    // touched. This run works in a folder nobody could have prepared.
    result.fallback = true;
    QByteArray pattern = QFile::encodeName(preferred + QStringLiteral("-XXXXXX"));
    if (::mkdtemp(pattern.data()) != nullptr)
        result.path = QFile::decodeName(pattern);
    qWarning("[FILE]Work folder %s refused (%s); this run uses %s", qUtf8Printable(preferred),
             qUtf8Printable(result.refusal),
             result.path.isEmpty() ? "nothing (no fresh folder could be made)" : qUtf8Printable(result.path));
    return result;
}
