#include "foundation/FileSystem.h"

#include <cstdio>
#include <fcntl.h>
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

// Opens with open(2) so that the mode of a new file and close-on-exec are
// ours to choose, then hands the descriptor to stdio.
std::FILE* openFile(const std::string& path, int flags, const char* mode) noexcept
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (!file)
        ::close(fd);
    return file;
}

bool copyContent(std::FILE* from, std::FILE* to) noexcept
{
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, from);
        if (got > 0 && std::fwrite(buffer, 1, got, to) != got)
            return false;
        if (got < sizeof buffer)
            return std::ferror(from) == 0;
    }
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

bool createFolder(const std::string& path) noexcept
{
    return ::mkdir(path.c_str(), 0700) == 0;
}

bool deleteFile(const std::string& path) noexcept
{
    return fileExists(path) && std::remove(path.c_str()) == 0;
}

bool renameFile(const std::string& source, const std::string& target) noexcept
{
    return fileExists(source) && std::rename(source.c_str(), target.c_str()) == 0;
}

bool copyFile(const std::string& source, const std::string& target) noexcept
{
    // Copying a file onto itself would empty it before reading it.
    if (!fileExists(source) || sameFile(source, target))
        return false;
    std::FILE* from = openFile(source, O_RDONLY, "rb");
    if (!from)
        return false;
    std::FILE* to = openFile(target, O_WRONLY | O_CREAT | O_TRUNC, "wb");
    if (!to) {
        std::fclose(from);
        return false;
    }
    struct stat targetInfo
    {};
    const bool regularTarget = ::fstat(::fileno(to), &targetInfo) == 0 && S_ISREG(targetInfo.st_mode);

    bool ok = copyContent(from, to);
    ok = std::fflush(to) == 0 && ok;
    ok = std::fclose(to) == 0 && ok;
    std::fclose(from);
    // Leave no partial copy behind; a device or pipe is never removed.
    if (!ok && regularTarget)
        std::remove(target.c_str());
    return ok;
}

bool moveFile(const std::string& source, const std::string& target) noexcept
{
    if (renameFile(source, target))
        return true;
    if (!copyFile(source, target))
        return false;
    if (deleteFile(source))
        return true;
    deleteFile(target);
    return false;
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
