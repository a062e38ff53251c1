/*
 * Collects a download in a temporary file and renames it over the target, so the target never
 * shows a partial download. open() comes first, then write() for each chunk, with restart() before
 * a repeated request, and commit() last. The descriptor is valid only in between, and the other
 * steps fail without it; discard() cleans up and may be called repeatedly.
 */
#include "Cloud/CloudDownloadFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include <QFile>
#include <QFileInfo>

CloudDownloadFile::CloudDownloadFile(QString target, qint64 limit)
    : m_target(std::move(target))
    , m_limit(limit)
{}

CloudDownloadFile::~CloudDownloadFile()
{
    discard();
}

bool CloudDownloadFile::open()
{
    discard();
    const QFileInfo info(m_target);
    if (info.fileName().isEmpty())
        return false;
    // Hidden, beside the target, so the final rename stays on one file system.
    QByteArray path = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                        QStringLiteral(".XXXXXX"));
    // mkostemp creates the file 0600 with O_EXCL: never through an existing name or link.
    CQ::FileDescriptor file(::mkostemp(path.data(), O_CLOEXEC));
    if (!file.valid())
        return false;
    m_file = std::move(file);
    // mkostemp() has replaced the X's in `path`, so the real name is known only now.
    m_temporary = QFile::decodeName(path);
    return true;
}

bool CloudDownloadFile::restart()
{
    if (!m_file.valid())
        return false;
    m_written = 0;
    m_overLimit = false;
    // Truncating does not move the write position; without the seek the next write would leave a
    // gap of zeros.
    return ::ftruncate(m_file.get(), 0) == 0 && ::lseek(m_file.get(), 0, SEEK_SET) == 0;
}

bool CloudDownloadFile::write(const QByteArray& bytes)
{
    if (!m_file.valid())
        return false;
    // With a limit of 100 and 90 bytes written, 10 more fit and 11 are refused.
    if (m_limit >= 0 && bytes.size() > m_limit - m_written) {
        m_overLimit = true;
        return false;
    }
    m_written += bytes.size();
    const char* data = bytes.constData();
    auto left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(m_file.get(), data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

bool CloudDownloadFile::commit()
{
    if (!m_file.valid())
        return false;
    // Syncing before the rename keeps a crash from leaving the target's name on incomplete data.
    const bool written = ::fsync(m_file.get()) == 0 && m_file.close();
    if (!written ||
        ::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_target).constData()) != 0) {
        discard();
        return false;
    }
    m_temporary.clear();
    return true;
}

void CloudDownloadFile::discard()
{
    static_cast<void>(m_file.close());
    if (!m_temporary.isEmpty()) {
        ::unlink(QFile::encodeName(m_temporary).constData());
        m_temporary.clear();
    }
}
