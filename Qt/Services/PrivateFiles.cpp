/*
 * Creates, checks and rewrites files and folders so that they belong to the current user and carry
 * owner-only modes. Checks work mostly on an open descriptor rather than on the path, so the
 * object examined is the one read or changed. updateFile() first compares through holdsPrivately()
 * and writes through replaceFile() only on a difference, while makeFolder() first makes the
 * missing levels and then claims the last one. Failures come back as false or, from claimFolder(),
 * as a reason text.
 */
#include "Services/PrivateFiles.h"

#include "Services/FileFailure.h"
#include "foundation/FileDescriptor.h"
#include "foundation/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace Shell::PrivateFiles {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

bool writeAll(int fd, const QByteArray& bytes)
{
    // write() may take only part of the bytes, so data and left move on by what was written, and
    // an interrupted call is repeated.
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// True when reading `fd` to its end yields exactly `bytes`.
bool readsAs(int fd, const QByteArray& bytes)
{
    char buffer[64 * 1024];
    qsizetype at = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return at == bytes.size();
        // The length test comes first: with 10 bytes expected and 8 matched, a read of 5 is
        // refused before memcmp could run past the end of bytes.
        if (got > bytes.size() - at ||
            std::memcmp(buffer, bytes.constData() + at, static_cast<size_t>(got)) != 0)
            return false;
        at += got;
    }
}

} // namespace

QString claimFolder(const QString& path, uid_t owner)
{
    const CQ::FileDescriptor folder(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        // Opening a link with these flags can fail with either error, depending on the system, so
        // both get the same text.
        if (errno == ELOOP || errno == ENOTDIR)
            return QStringLiteral("a symbolic link or not a folder");
        return QStringLiteral("cannot open it: ") + FileFailure::reason(errno);
    }
    struct stat status
    {};
    if (::fstat(folder.get(), &status) != 0)
        return QStringLiteral("cannot read it: ") + FileFailure::reason(errno);
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("not a folder");
    if (status.st_uid != owner)
        return QStringLiteral("owned by user %1").arg(status.st_uid);
    // The mask takes in the setuid, setgid and sticky bits, so a folder with mode 02700 is brought
    // to 0700 too.
    if ((status.st_mode & 07777) != kFolderMode && ::fchmod(folder.get(), kFolderMode) != 0)
        return QStringLiteral("cannot make it private: ") + FileFailure::reason(errno);
    return {};
}

bool makeMissingFolders(const QString& path)
{
    // Cleaned first, "/a//b/../c" gives the levels "a" and "c", tried as "/a" and then "/a/c".
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList levels = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& level : levels) {
        current += QLatin1Char('/') + level;
        // A level made here is synced into its parent, so that the data
        // written below it outlives a power cut.
        const std::string path = QFile::encodeName(current).toStdString();
        if (!CQ::FileSystem::createFolder(path) && !CQ::FileSystem::pathExists(path))
            return false;
    }
    return true;
}

bool makeFolder(const QString& path)
{
    return makeMissingFolders(path) &&
           claimFolder(QDir::cleanPath(QFileInfo(path).absoluteFilePath()), ::geteuid()).isEmpty();
}

bool replaceFile(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    // mkstemp replaces the six X in place, so pattern afterwards names the temporary file; for
    // "/d/a.txt" it starts as "/d/.a.txt.XXXXXX". Lying in the same folder, it can be renamed over
    // the target.
    QByteArray pattern = QFile::encodeName(info.absolutePath() + QLatin1String("/.") + info.fileName() +
                                           QLatin1String(".XXXXXX"));
    CQ::FileDescriptor file(::mkstemp(pattern.data()));
    if (file.get() < 0)
        return false;
    // mkstemp makes 0600; fchmod keeps it so whatever the umask did.
    const bool written = ::fchmod(file.get(), kFileMode) == 0 && writeAll(file.get(), bytes) && file.close();
    // Synced, renamed and the folder synced: a power cut leaves the earlier
    // file or the whole new one.
    if (!written || !CQ::FileSystem::renameFileDurably(
                        pattern.toStdString(), QFile::encodeName(info.absoluteFilePath()).toStdString())) {
        ::unlink(pattern.constData());
        return false;
    }
    return true;
}

bool holdsPrivately(const QString& path, const QByteArray& bytes)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; S_ISREG then refuses it.
    const CQ::FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status
    {};
    // The size is compared before the content, so a file of another length is not read.
    return file.get() >= 0 && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 07777) == kFileMode &&
           status.st_size == static_cast<off_t>(bytes.size()) && readsAs(file.get(), bytes);
}

bool updateFile(const QString& path, const QByteArray& bytes)
{
    return holdsPrivately(path, bytes) || replaceFile(path, bytes);
}

bool createPrivateFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    CQ::FileDescriptor file(
        ::open(name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (file.get() >= 0)
        return file.close();
    if (errno != EEXIST)
        return false;
    struct stat status
    {};
    // lstat judges the entry itself, so a link to a file of ours is refused; an existing file
    // keeps its mode and content.
    return ::lstat(name.constData(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

bool makeFilePrivate(const QString& path)
{
    const CQ::FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status
    {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid())
        return false;
    return (status.st_mode & 07777) == kFileMode || ::fchmod(file.get(), kFileMode) == 0;
}

} // namespace Shell::PrivateFiles
