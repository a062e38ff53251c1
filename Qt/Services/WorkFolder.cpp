#include "Services/WorkFolder.h"

#include "Services/PrivateFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QtGlobal>

namespace {

constexpr mode_t kFolderMode = 0700;

// Why `path` cannot be the work folder of `uid`; empty when it can (it is
// then a folder of `uid` with mode 0700).
QString checkFolder(const QString& path, uid_t uid)
{
    if (::mkdir(QFile::encodeName(path).constData(), kFolderMode) != 0 && errno != EEXIST)
        return QStringLiteral("cannot create it: ") + QString::fromLocal8Bit(std::strerror(errno));
    return Shell::PrivateFiles::claimFolder(path, uid);
}

} // namespace

QString WorkFolder::defaultBase()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir::cleanPath(runtime);
    return QDir::tempPath();
}

QString WorkFolder::preferredPath(const QString& base, const QString& applicationName, uid_t uid)
{
    return base + QLatin1Char('/') + applicationName + QLatin1Char('-') + QString::number(uid);
}

WorkFolder::Result WorkFolder::resolve(const QString& base, const QString& applicationName, uid_t uid)
{
    const QString preferred = preferredPath(base, applicationName, uid);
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
