/*
 * Collects a print's bytes in memory and writes them in large pieces to a descriptor, which leads
 * to a temporary file or directly to a device. The order is create(), the writes, then commit().
 * An error at any of these steps passes through fail(), which keeps the reason and drops the
 * descriptor, the temporary file and the buffer. From then on a descriptor of -1 makes writes and
 * commit() fail.
 */
#include "Editor/Printing/PrintFile.h"

#include "Services/FileFailure.h"
#include "foundation/FileSystem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include <QFile>
#include <QFileInfo>

namespace {

// Written out in pieces of this size: the writer hands over many small strings.
constexpr int BufferBytes = 256 * 1024;

} // namespace

PrintFile::PrintFile(QString target)
    : m_target(std::move(target))
{}

PrintFile::~PrintFile()
{
    // After a successful commit() the descriptor is -1 and the temporary name empty, so this
    // touches no file.
    discard();
    if (isOpen())
        QIODevice::close();
}

bool PrintFile::create()
{
    const QByteArray target = QFile::encodeName(m_target);
    const QByteArray folder = QFile::encodeName(QFileInfo(m_target).absolutePath());
    struct stat status
    {};
    if (::stat(target.constData(), &status) == 0 && S_ISDIR(status.st_mode)) {
        fail(EISDIR);
        return false;
    }
    if (::stat(target.constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
        m_fd = ::open(target.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0) {
            fail(errno);
            return false;
        }
    } else {
        // The name is checked now: a rename refused at the end would lose the whole print.
        const long nameMax = ::pathconf(folder.constData(), _PC_NAME_MAX);
        if (nameMax > 0 && QFile::encodeName(QFileInfo(m_target).fileName()).size() > nameMax) {
            fail(ENAMETOOLONG);
            return false;
        }
        // Sharing the target's folder keeps both names on one file system, which rename needs.
        // mkostemp() replaces the X's in place, so the pattern then holds the real path.
        QByteArray pattern = folder + "/.print-XXXXXX";
        m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (m_fd < 0) {
            fail(errno);
            return false;
        }
        m_temporary = pattern;
    }
    m_buffer.reserve(BufferBytes);
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool PrintFile::commit()
{
    if (m_fd < 0 || !drain())
        return false;
    // A device such as a terminal or a pipe has nothing to sync; a temporary file is synced as it
    // is renamed.
    if (m_temporary.isEmpty() && ::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        fail(errno);
        return false;
    }
    // The member becomes -1 before the result is checked, so discard(), reached through fail(),
    // cannot close the same descriptor twice.
    if (::close(std::exchange(m_fd, -1)) != 0 && errno != EINTR) {
        fail(errno);
        return false;
    }
    QIODevice::close();
    if (m_temporary.isEmpty())
        return true;
    std::error_code error;
    if (!CQ::FileSystem::renameFileDurably(m_temporary.toStdString(),
                                           QFile::encodeName(m_target).toStdString(), error)) {
        // The temporary name is still set here, so fail() also unlinks that file.
        fail(error.value());
        return false;
    }
    m_temporary.clear();
    return true;
}

QString PrintFile::failure() const
{
    return Shell::FileFailure::notWritten(m_target, m_error);
}

qint64 PrintFile::readData(char*, qint64)
{
    return -1;
}

qint64 PrintFile::writeData(const char* data, qint64 size)
{
    if (m_fd < 0)
        return -1;
    // Success may mean only that the bytes are buffered; an error in writing them out shows at a
    // later write or in commit().
    m_buffer.append(data, static_cast<int>(size));
    if (m_buffer.size() >= BufferBytes && !drain())
        return -1;
    return size;
}

bool PrintFile::drain()
{
    qsizetype at = 0;
    while (at < m_buffer.size()) {
        const ssize_t wrote =
            ::write(m_fd, m_buffer.constData() + at, static_cast<size_t>(m_buffer.size() - at));
        // An interrupted call is repeated from the same offset. A short write only advances it:
        // 100000 of 300000 bytes taken leaves 200000 for the next round.
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // A write of zero bytes sets no errno, so it is reported as a full disk.
            fail(wrote < 0 ? errno : ENOSPC);
            return false;
        }
        at += wrote;
    }
    m_buffer.clear();
    return true;
}

void PrintFile::fail(int error)
{
    if (m_error == 0)
        m_error = error;
    discard();
}

void PrintFile::discard() noexcept
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_temporary.isEmpty())
        ::unlink(std::exchange(m_temporary, QByteArray()).constData());
    m_buffer.clear();
}
