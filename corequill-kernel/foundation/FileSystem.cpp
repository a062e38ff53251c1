#include "foundation/FileSystem.h"

#include "foundation/FileDescriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace CQ::FileSystem {

namespace {

constexpr char kSeparator = '/';

bool endsWithSeparator(const std::string& path) noexcept
{
    return !path.empty() && path.back() == kSeparator;
}

// stat() of the path without one trailing "/"; the root "/" stays as it is.
bool statWithoutTrailingSeparator(const std::string& path, struct stat& info) noexcept
{
    if (path.size() > 1 && endsWithSeparator(path))
        return ::stat(path.substr(0, path.size() - 1).c_str(), &info) == 0;
    return ::stat(path.c_str(), &info) == 0;
}

bool sameFile(const std::string& a, const std::string& b) noexcept
{
    struct stat infoA
    {};
    struct stat infoB
    {};
    return ::stat(a.c_str(), &infoA) == 0 && ::stat(b.c_str(), &infoB) == 0 && infoA.st_dev == infoB.st_dev &&
           infoA.st_ino == infoB.st_ino;
}

// The folder that holds a path's last component: "." for a bare name, "/"
// for a name in the root. One trailing "/" is ignored, as by the tests.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind(
        kSeparator, path.size() > 1 && endsWithSeparator(path) ? path.size() - 2 : std::string::npos);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string(1, kSeparator) : path.substr(0, slash);
}

bool writeAll(int fd, const char* data, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies until the end of `from`; false on any read or write error.
bool copyContent(int from, int to) noexcept
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || !writeAll(to, buffer, static_cast<std::size_t>(got)))
            return false;
    }
}

// A file system that cannot sync folders answers EINVAL; there is nothing
// more to do there.
bool syncFolder(int folder) noexcept
{
    return ::fsync(folder) == 0 || errno == EINVAL;
}

// Writes into an existing pipe or device as it is: such a target cannot be
// replaced by a rename, and it is never removed.
bool copyInPlace(int from, const std::string& target) noexcept
{
    const int to = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (to < 0)
        return false;
    bool ok = copyContent(from, to);
    ok = ::close(to) == 0 && ok;
    return ok;
}

// Copies into a new private file beside the target, syncs it and renames it
// over the target, then syncs the folder so that the rename survives a
// crash. Until the rename the target is untouched; every failure before it
// removes the temporary file. False after the rename only when the folder
// cannot be synced.
bool copyByRename(int from, const std::string& target) noexcept
{
    const std::string folder = folderOf(target);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    std::string temporary = joinPath(folder, ".partial-XXXXXX");
    // mkostemp() creates the file with mode 0600.
    const int to = ::mkostemp(temporary.data(), O_CLOEXEC);
    bool ok = to >= 0;
    if (ok) {
        ok = copyContent(from, to) && ::fsync(to) == 0;
        ok = ::close(to) == 0 && ok;
        ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
        if (ok)
            ok = syncFolder(folderFd);
        else
            ::unlink(temporary.c_str());
    }
    ::close(folderFd);
    return ok;
}

bool copyOpened(int from, const std::string& target) noexcept
{
    struct stat info
    {};
    if (::stat(target.c_str(), &info) != 0)
        return copyByRename(from, target);
    if (!S_ISREG(info.st_mode))
        return copyInPlace(from, target);
    // A link to a file: replace the file it points to, not the link.
    if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char* resolved = ::realpath(target.c_str(), nullptr);
        if (!resolved)
            return false;
        const std::string linked = resolved;
        std::free(resolved);
        return copyByRename(from, linked);
    }
    return copyByRename(from, target);
}

// Whether this process may remove the file from its folder: write and search
// permission on the folder and, in a sticky folder such as /tmp, ownership
// of the file or the folder (or root).
bool mayRemove(const std::string& path) noexcept
{
    const std::string folder = folderOf(path);
    struct stat folderInfo
    {};
    struct stat fileInfo
    {};
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
        ::stat(folder.c_str(), &folderInfo) != 0 || ::lstat(path.c_str(), &fileInfo) != 0)
        return false;
    if ((folderInfo.st_mode & S_ISVTX) == 0)
        return true;
    const uid_t self = ::geteuid();
    return self == 0 || self == fileInfo.st_uid || self == folderInfo.st_uid;
}

} // namespace

Path parsePath(const std::string& path)
{
    Path parsed;
    std::size_t pos = 0;
    if (!path.empty() && path[0] == kSeparator) {
        parsed.relative = false;
        pos = 1;
    }
    while (pos < path.size()) {
        const std::size_t end = path.find(kSeparator, pos);
        if (end == std::string::npos) {
            parsed.folders.push_back(path.substr(pos));
            break;
        }
        parsed.folders.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parsed;
}

std::string buildPath(const Path& path)
{
    std::string text;
    if (!path.relative)
        text += kSeparator;
    else if (path.folders.empty())
        text += '.';
    for (std::size_t i = 0; i < path.folders.size(); ++i) {
        if (i > 0)
            text += kSeparator;
        text += path.folders[i];
    }
    if (!endsWithSeparator(text))
        text += kSeparator;
    text += path.fileName;
    return text;
}

bool pathExists(const std::string& path) noexcept
{
    struct stat info
    {};
    return statWithoutTrailingSeparator(path, info);
}

bool isFolder(const std::string& path) noexcept
{
    struct stat info
    {};
    return statWithoutTrailingSeparator(path, info) && S_ISDIR(info.st_mode);
}

bool folderExists(const std::string& path) noexcept
{
    return isFolder(path);
}

bool fileExists(const std::string& path) noexcept
{
    struct stat info
    {};
    return statWithoutTrailingSeparator(path, info) && (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode));
}

bool isFileReadable(const std::string& path) noexcept
{
    return fileExists(path) && ::access(path.c_str(), R_OK) == 0;
}

bool isFolderWritable(const std::string& path) noexcept
{
    const std::string folder = path.empty() ? std::string(".") : path;
    return isFolder(folder) && ::access(folder.c_str(), W_OK) == 0;
}

std::uint64_t fileSize(const std::string& path) noexcept
{
    struct stat info
    {};
    if (::stat(path.c_str(), &info) != 0 || info.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::string> readWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return std::nullopt;
    return bytes;
}

bool createFolder(const std::string& path) noexcept
{
    if (::mkdir(path.c_str(), 0700) != 0)
        return false;
    // The new name is on the disk once the folder holding it is synced.
    const int parent = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    const bool synced = syncFolder(parent);
    ::close(parent);
    return synced;
}

bool deleteFile(const std::string& path) noexcept
{
    return fileExists(path) && std::remove(path.c_str()) == 0;
}

bool renameFile(const std::string& source, const std::string& target) noexcept
{
    return fileExists(source) && std::rename(source.c_str(), target.c_str()) == 0;
}

bool renameFileDurably(const std::string& source, const std::string& target) noexcept
{
    std::error_code error;
    return renameFileDurably(source, target, error);
}

bool renameFileDurably(const std::string& source, const std::string& target, std::error_code& error) noexcept
{
    // Each step's errno is kept before a descriptor's close may change it.
    const auto fail = [&error](int number) {
        error.assign(number, std::generic_category());
        return false;
    };
    error.clear();
    const FileDescriptor folder(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return fail(errno);
    FileDescriptor file(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid())
        return fail(errno);
    struct stat info
    {};
    if (::fstat(file.get(), &info) != 0)
        return fail(errno);
    if (!S_ISREG(info.st_mode))
        return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    if (::fsync(file.get()) != 0 || !file.close())
        return fail(errno);
    if (::rename(source.c_str(), target.c_str()) != 0)
        return fail(errno);
    // The folder is synced after the rename, or the rename may not survive
    // a crash even though the file's bytes do.
    if (!syncFolder(folder.get()))
        return fail(errno);
    return true;
}

bool copyFile(const std::string& source, const std::string& target) noexcept
{
    // Never onto itself: a pipe or device would be written while it is read.
    if (!fileExists(source) || sameFile(source, target))
        return false;
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return false;
    const bool ok = copyOpened(from, target);
    ::close(from);
    return ok;
}

bool moveFile(const std::string& source, const std::string& target) noexcept
{
    if (renameFile(source, target))
        return true;
    // Copy and delete. A source that cannot be deleted is found out before
    // anything is written, so that a refused move changes nothing; the
    // source goes only once the copy is on disk.
    if (!fileExists(source) || !mayRemove(source))
        return false;
    return copyFile(source, target) && deleteFile(source);
}

bool setCurrentFolder(const std::string& path) noexcept
{
    return isFolder(path) && ::chdir(path.c_str()) == 0;
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    if (!path.empty() && !endsWithSeparator(path))
        path += kSeparator;
    path += name;
    return path;
}

std::string withTrailingSeparator(const std::string& path)
{
    return endsWithSeparator(path) ? path : path + kSeparator;
}

std::string appendFolder(const std::string& path, const std::string& folder)
{
    Path parsed = parsePath(path);
    parsed.folders.push_back(folder);
    return buildPath(parsed);
}

std::string replaceFileName(const std::string& path, const std::string& name)
{
    Path parsed = parsePath(path);
    parsed.fileName = name;
    return buildPath(parsed);
}

} // namespace CQ::FileSystem
