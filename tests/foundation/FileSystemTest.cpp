#include "foundation/FileSystem.h"

#include "TempFolder.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace FS = CQ::FileSystem;
using CQ::Test::TempFolder;

namespace {

// Lowers the process's file size limit while it lives, so writes past it
// fail with EFBIG (root included) instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares as a flag: a mismatch of large contents would flood the log.
bool hasContent(const std::string& path, const std::string& content)
{
    return readFile(path) == content;
}

// Content spanning several copy blocks, ending in a partial one.
std::string blockContent(std::size_t size)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return content;
}

unsigned modeOf(const std::string& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777u) : 0u;
}

} // namespace

// Path texts use "/" and never double it; a folder path with or without a
// trailing "/" gets the new name inside it.
TEST(FileSystem, PathTexts)
{
    struct Case
    {
        const char* call;
        std::string actual;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"joinPath empty folder", FS::joinPath("", "b"), "b"},
        {"joinPath with slash", FS::joinPath("/a/", "b"), "/a/b"},
        {"joinPath without slash", FS::joinPath("/a", "b"), "/a/b"},
        {"joinPath relative", FS::joinPath("a", "b"), "a/b"},
        {"withTrailingSeparator empty", FS::withTrailingSeparator(""), "/"},
        {"withTrailingSeparator without", FS::withTrailingSeparator("/a"), "/a/"},
        {"withTrailingSeparator with", FS::withTrailingSeparator("/a/"), "/a/"},
        {"replaceFileName folder", FS::replaceFileName("/data/user", "fs"), "/data/user/fs"},
        {"replaceFileName folder with slash", FS::replaceFileName("/data/user/", "fs"), "/data/user/fs"},
        {"replaceFileName relative", FS::replaceFileName("data", "fs"), "data/fs"},
        {"replaceFileName empty", FS::replaceFileName("", "fs"), "./fs"},
        {"replaceFileName root", FS::replaceFileName("/", "fs"), "/fs"},
        {"appendFolder absolute", FS::appendFolder("/data/user", "db"), "/data/user/db/"},
        {"appendFolder relative", FS::appendFolder("data", "db"), "data/db/"},
        {"appendFolder root", FS::appendFolder("/", "x"), "/x/"},
        {"appendFolder keeps empty components", FS::appendFolder("a//b/", "c"), "a//b/c/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.call;
}

// Tests on a real file and folder, with and without one trailing "/"; a
// folder is never taken for a file, and deleting it fails and keeps it.
TEST(FileSystem, TestsAndSimpleChanges)
{
    TempFolder temp;
    ASSERT_TRUE(temp.valid());
    const std::string file = temp / "f";
    const std::string folder = temp / "d";
    writeFile(file, "x");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

    struct Case
    {
        const char* test;
        bool actual;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"isFolder folder", FS::isFolder(folder), true},
        {"isFolder folder/", FS::isFolder(folder + "/"), true},
        {"isFolder root", FS::isFolder("/"), true},
        {"isFolder file", FS::isFolder(file), false},
        {"folderExists folder/", FS::folderExists(folder + "/"), true},
        {"fileExists file", FS::fileExists(file), true},
        {"fileExists file/", FS::fileExists(file + "/"), true},
        {"fileExists file//", FS::fileExists(file + "//"), false},
        {"fileExists folder", FS::fileExists(folder), false},
        {"pathExists folder/", FS::pathExists(folder + "/"), true},
        {"pathExists root", FS::pathExists("/"), true},
        {"pathExists missing", FS::pathExists(temp / "missing"), false},
        {"isFileReadable file", FS::isFileReadable(file), true},
        {"isFileReadable folder", FS::isFileReadable(folder), false},
        {"isFolderWritable folder", FS::isFolderWritable(folder), true},
        {"isFolderWritable file", FS::isFolderWritable(file), false},
        {"isFolderWritable current", FS::isFolderWritable(""), true},
        {"deleteFile folder", FS::deleteFile(folder), false},
        {"folder kept", FS::isFolder(folder), true},
        {"createFolder existing", FS::createFolder(folder), false},
        {"createFolder missing parent", FS::createFolder(temp / "none/new"), false},
        {"createFolder new", FS::createFolder(temp / "new"), true},
        {"deleteFile file", FS::deleteFile(file), true},
        {"file gone", FS::pathExists(file), false},
        {"deleteFile missing", FS::deleteFile(file), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.test;
    EXPECT_EQ(modeOf(temp / "new"), 0700u);
}

// setCurrentFolder changes the process's folder only for an existing folder.
TEST(FileSystem, SetCurrentFolder)
{
    TempFolder temp;
    ASSERT_TRUE(temp.valid());
    writeFile(temp / "f", "x");
    const std::filesystem::path before = std::filesystem::current_path();

    EXPECT_FALSE(FS::setCurrentFolder(temp / "f"));
    EXPECT_FALSE(FS::setCurrentFolder(temp / "missing"));
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_TRUE(FS::setCurrentFolder(temp.path() + "/"));
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(temp.path()));
    EXPECT_TRUE(FS::fileExists("f"));

    std::filesystem::current_path(before);
}

// A copy reproduces content of several blocks, replaces a longer existing
// target, and makes a new target private to the user.
TEST(FileSystem, CopyReplacesTarget)
{
    TempFolder temp;
    ASSERT_TRUE(temp.valid());
    const std::string content = blockContent(200 * 1024 + 123);
    writeFile(temp / "source", content);
    writeFile(temp / "existing", std::string(300 * 1024, 'x'));

    EXPECT_TRUE(FS::copyFile(temp / "source", temp / "existing"));
    EXPECT_TRUE(hasContent(temp / "existing", content));
    EXPECT_TRUE(FS::copyFile(temp / "source", temp / "new"));
    EXPECT_TRUE(hasContent(temp / "new", content));
    EXPECT_EQ(modeOf(temp / "new"), 0600u);
    EXPECT_EQ(FS::fileSize(temp / "new"), content.size());
}

// Every failing copy returns false, keeps the source as it was and leaves
// no partial target; a failing move keeps its source.
TEST(FileSystem, FailedCopyAndMoveKeepSource)
{
    TempFolder temp;
    ASSERT_TRUE(temp.valid());
    const std::string content = blockContent(100 * 1024);
    const std::string source = temp / "source";
    writeFile(source, content);
    ASSERT_EQ(::mkdir((temp / "folder").c_str(), 0700), 0);

    struct Case
    {
        const char* name;
        std::string from;
        std::string to;
        rlim_t sizeLimit; // 0: none
    };
    const std::vector<Case> cases = {
        {"device that is always full", source, "/dev/full", 0},
        {"writes beyond the file size limit", source, temp / "limited", 4096},
        {"read error", "/proc/self/mem", temp / "unreadable", 0},
        {"source is a folder", temp / "folder", temp / "from-folder", 0},
        {"missing source", temp / "missing", temp / "from-missing", 0},
        {"target folder missing", source, temp / "none/target", 0},
        {"onto itself", source, source, 0},
        {"onto itself by another name", source, temp / "folder/../source", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FileSizeLimit> limit;
        if (c.sizeLimit != 0)
            limit.emplace(c.sizeLimit);
        const bool copied = FS::copyFile(c.from, c.to);
        limit.reset();
        EXPECT_FALSE(copied);
        EXPECT_TRUE(hasContent(source, content));
        if (c.to != "/dev/full" && c.to.find("source") == std::string::npos) {
            EXPECT_FALSE(FS::pathExists(c.to));
        }
    }
    struct stat device
    {};
    EXPECT_TRUE(::stat("/dev/full", &device) == 0 && S_ISCHR(device.st_mode));

    EXPECT_FALSE(FS::moveFile(source, temp / "none/target"));
    EXPECT_TRUE(hasContent(source, content));
    EXPECT_FALSE(FS::moveFile(temp / "folder", temp / "moved-folder"));
    EXPECT_TRUE(FS::isFolder(temp / "folder"));
}

// A move to another file system copies and deletes the source; when that
// copy fails part-way, the source stays and no partial target is left.
TEST(FileSystem, MoveAcrossFileSystems)
{
    struct stat shm
    {};
    if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode))
        GTEST_SKIP() << "no /dev/shm";
    TempFolder from("/dev/shm");
    TempFolder to;
    ASSERT_TRUE(from.valid() && to.valid());
    struct stat fromInfo
    {};
    struct stat toInfo
    {};
    ASSERT_EQ(::stat(from.path().c_str(), &fromInfo), 0);
    ASSERT_EQ(::stat(to.path().c_str(), &toInfo), 0);
    if (fromInfo.st_dev == toInfo.st_dev)
        GTEST_SKIP() << "/dev/shm and the temporary folder share one file system";

    const std::string content = blockContent(150 * 1024 + 7);
    writeFile(from / "a", content);
    EXPECT_TRUE(FS::moveFile(from / "a", to / "a"));
    EXPECT_FALSE(FS::pathExists(from / "a"));
    EXPECT_TRUE(hasContent(to / "a", content));

    writeFile(from / "b", content);
    bool moved = true;
    {
        FileSizeLimit limit(8192);
        moved = FS::moveFile(from / "b", to / "b");
    }
    EXPECT_FALSE(moved);
    EXPECT_TRUE(hasContent(from / "b", content));
    EXPECT_FALSE(FS::pathExists(to / "b"));
}

// Sizes are 64-bit: a sparse 5 GiB file reports its full size; a missing
// path reports 0.
TEST(FileSystem, FileSizeBeyondFourGiB)
{
    TempFolder temp;
    ASSERT_TRUE(temp.valid());
    const std::string path = temp / "sparse";
    constexpr std::uint64_t kSize = 5ull << 30;
    writeFile(path, "");
    if (::truncate(path.c_str(), static_cast<off_t>(kSize)) != 0)
        GTEST_SKIP() << "the temporary folder's file system refuses a 5 GiB sparse file";
    EXPECT_EQ(FS::fileSize(path), kSize);
    EXPECT_EQ(FS::fileSize(temp / "missing"), 0u);
}
