#include "Shell/WorkFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QtGlobal>

namespace {

constexpr mode_t kFolderMode = 0700;

// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why `path` cannot be the work folder of `uid`; empty when it can (it is
// then a folder of `uid` with mode 0700). Reads the folder through a
// descriptor opened without following a link, so what was checked is what
// gets its mode changed.
QString checkFolder(const QString& path, uid_t uid)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), kFolderMode) != 0 && errno != EEXIST)
        return QStringLiteral("cannot create it: ") + errorText(errno);
    const Descriptor folder(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return QStringLiteral("a symbolic link or not a folder");
        return QStringLiteral("cannot open it: ") + errorText(errno);
    }
    struct stat status
    {};
    if (::fstat(folder.get(), &status) != 0)
        return QStringLiteral("cannot read it: ") + errorText(errno);
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("not a folder");
    if (status.st_uid != uid)
        return QStringLiteral("owned by user %1").arg(status.st_uid);
    if ((status.st_mode & 07777) != kFolderMode && ::fchmod(folder.get(), kFolderMode) != 0)
        return QStringLiteral("cannot make it private: ") + errorText(errno);
    return {};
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
