#include "export/ExportOutputFile.h"

#include "foundation/FileDescriptor.h"
#include "foundation/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace CQ {

namespace {

// The folder that holds `path`: "." for a bare name, "/" for a file at the
// root.
std::string folderOf(const std::string& path)
{
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

std::string systemError(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// Makes a completed rename last across a crash. A failure here changes
// nothing the caller could act on: the target already holds the export.
void syncFolder(const std::string& folder) noexcept
{
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        (void)::fsync(fd.get());
}

} // namespace

std::string exportTemporaryName(std::uint64_t number)
{
    return ".export-" + std::to_string(::getpid()) + "-" + std::to_string(number) + ".part";
}

bool isSameFile(const std::string& first, const std::string& second) noexcept
{
    if (first == second)
        return true;
    struct stat a = {};
    struct stat b = {};
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

ExportOutputFile::ExportOutputFile(std::string targetPath, std::uint64_t number)
    : m_target(std::move(targetPath))
    , m_path(FileSystem::joinPath(folderOf(m_target), exportTemporaryName(number)))
{}

ExportOutputFile::~ExportOutputFile()
{
    discard();
}

bool ExportOutputFile::open(std::string& error)
{
    if (m_file) {
        error = "the export file is already open";
        return false;
    }
    // O_EXCL: a file already at this path is never ours to write or remove.
    FileDescriptor fd(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        error = systemError("cannot create " + m_path, errno);
        return false;
    }
    m_file = ::fdopen(fd.get(), "wb");
    if (!m_file) {
        error = systemError("cannot open a stream on " + m_path, errno);
        static_cast<void>(fd.close());
        ::unlink(m_path.c_str());
        return false;
    }
    static_cast<void>(fd.release()); // the stream owns it now
    return true;
}

bool ExportOutputFile::commit(std::string& error)
{
    if (!m_file) {
        error = "the export file is not open";
        return false;
    }
    if (std::fflush(m_file) != 0) {
        error = systemError("cannot write " + m_path, errno);
        discard();
        return false;
    }
    // A write that failed inside the stdio buffer (EFBIG under a file-size
    // limit, ENOSPC) is visible only here: qpdf's writer returns normally.
    if (std::ferror(m_file)) {
        error = "writing " + m_path + " failed";
        discard();
        return false;
    }
    if (::fsync(::fileno(m_file)) != 0) {
        error = systemError("cannot sync " + m_path, errno);
        discard();
        return false;
    }
    // The stream is gone after fclose whatever it returns.
    std::FILE* file = std::exchange(m_file, nullptr);
    if (std::fclose(file) != 0) {
        error = systemError("cannot close " + m_path, errno);
        ::unlink(m_path.c_str());
        return false;
    }
    if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
        error = systemError("cannot rename " + m_path + " to " + m_target, errno);
        ::unlink(m_path.c_str());
        return false;
    }
    syncFolder(folderOf(m_target));
    return true;
}

// The file is ours exactly while the stream is open: open() created it and
// commit() forgets the stream once it has renamed or removed the file.
void ExportOutputFile::discard() noexcept
{
    if (!m_file)
        return;
    std::fclose(std::exchange(m_file, nullptr));
    ::unlink(m_path.c_str());
}

} // namespace CQ
