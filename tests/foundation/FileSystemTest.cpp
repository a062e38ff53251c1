#include "foundation/FileSystem.h"

#include "support/ForkedChild.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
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

// The names in a folder, sorted; a leftover temporary file shows up here.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The user a forked child becomes when the tests run as root, for whom
// folder permissions would not hold ("nobody" on Debian).
constexpr uid_t kUnprivilegedId = 65534;

struct ChildSetting
{
    rlim_t fileSizeLimit = 0;  // 0: no limit
    bool unprivileged = false; // as root, run as kUnprivilegedId
};

// The values are the child's exit codes.
enum class ChildOutcome
{
    False = 0,
    True = 1,
    Unavailable = 2, // the setting or the operation's preconditions could not be met
    Abnormal,
};

// Runs one operation in a forked child that does nothing else, so that a
// lowered file size limit (writes past it fail with EFBIG) or dropped
// privileges never reach the test process. The operation answers nullopt
// when its preconditions do not hold.
ChildOutcome runInChild(const ChildSetting& setting, const std::function<std::optional<bool>()>& operation)
{
    const auto code = [](ChildOutcome outcome) { return static_cast<int>(outcome); };
    const CQ::Test::ChildEnding ending = CQ::Test::runInChild([&] {
        if (setting.unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
             ::setuid(kUnprivilegedId) != 0))
            return code(ChildOutcome::Unavailable);
        if (setting.fileSizeLimit != 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{setting.fileSizeLimit, setting.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return code(ChildOutcome::Unavailable);
        }
        const std::optional<bool> result = operation();
        return code(!result ? ChildOutcome::Unavailable : *result ? ChildOutcome::True : ChildOutcome::False);
    });
    for (const auto outcome : {ChildOutcome::False, ChildOutcome::True, ChildOutcome::Unavailable}) {
        if (ending.exitedWith(code(outcome)))
            return outcome;
    }
    ADD_FAILURE() << ending.describe();
    return ChildOutcome::Abnormal;
}

bool effectiveAccess(const std::string& path, int mode)
{
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// A folder in /dev/shm and one in the usual temporary place, for moves
// from one file system to another.
struct TwoFileSystems
{
    TempFolder from{"/dev/shm"};
    TempFolder to;
};

// Sets `folders`, or leaves it empty after skipping the test (no /dev/shm,
// or it shares the temporary folder's file system) or failing it; the
// caller then returns.
void makeTwoFileSystems(std::unique_ptr<TwoFileSystems>& folders)
{
    struct stat shm
    {};
    if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode))
        GTEST_SKIP() << "no /dev/shm";
    auto made = std::make_unique<TwoFileSystems>();
    ASSERT_TRUE(made->from.valid() && made->to.valid());
    struct stat fromInfo
    {};
    struct stat toInfo
    {};
    ASSERT_EQ(::stat(made->from.path().c_str(), &fromInfo), 0);
    ASSERT_EQ(::stat(made->to.path().c_str(), &toInfo), 0);
    if (fromInfo.st_dev == toInfo.st_dev)
        GTEST_SKIP() << "/dev/shm and the temporary folder share one file system";
    folders = std::move(made);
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

// A durable rename puts the source's bytes in place of an earlier target or
// under a new name, and clears the error it was given. One that cannot be
// done (the source is missing, a folder or a link, the target's folder is
// missing or write-protected, the target's name too long) changes nothing and
// says why with the system's error number.
TEST(FileSystem, DurableRenameReplacesTargetOrChangesNothing)
{
    TempFolder temp;
    ASSERT_TRUE(temp.valid());
    const std::string content = blockContent(70 * 1024 + 3);
    writeFile(temp / "written", content);
    writeFile(temp / "target", "earlier");
    EXPECT_TRUE(FS::renameFileDurably(temp / "written", temp / "target"));
    EXPECT_TRUE(hasContent(temp / "target", content));
    writeFile(temp / "written", "again");
    std::error_code error = std::make_error_code(std::errc::io_error);
    EXPECT_TRUE(FS::renameFileDurably(temp / "written", temp / "new", error));
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(hasContent(temp / "new", "again"));

    ASSERT_EQ(::mkdir((temp / "folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((temp / "locked").c_str(), 0500), 0);
    ASSERT_EQ(::symlink("new", (temp / "link").c_str()), 0);
    const std::vector<std::string> names = namesIn(temp.path());
    struct Case
    {
        const char* name;
        std::string source;
        std::string target;
        int error;
    };
    std::vector<Case> cases = {
        {"missing source", temp / "missing", temp / "target", ENOENT},
        {"source is a folder", temp / "folder", temp / "target", EISDIR},
        {"source is a link", temp / "link", temp / "target", ELOOP},
        {"target folder missing", temp / "new", temp / "none/target", ENOENT},
        {"target folder is a file", temp / "new", temp / "target/target", ENOTDIR},
        {"target name too long", temp / "new", temp / std::string(300, 'n'), ENAMETOOLONG},
    };
    // Root writes into a write-protected folder all the same.
    if (::geteuid() != 0)
        cases.push_back({"target folder write-protected", temp / "new", temp / "locked/target", EACCES});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(FS::renameFileDurably(c.source, c.target));
        error.clear();
        EXPECT_FALSE(FS::renameFileDurably(c.source, c.target, error));
        EXPECT_EQ(error, std::error_code(c.error, std::generic_category())) << error.message();
        EXPECT_EQ(namesIn(temp.path()), names);
        EXPECT_TRUE(hasContent(temp / "target", content));
        EXPECT_TRUE(hasContent(temp / "new", "again"));
    }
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
    std::unique_ptr<TwoFileSystems> folders;
    makeTwoFileSystems(folders);
    if (!folders)
        return;
    const auto& [from, to] = *folders;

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

// A copy that fails part-way onto an existing file (the file size limit
// is reached, or the source cannot be read) returns false, leaves the
// earlier target byte-identical and leaves no temporary file beside it.
TEST(FileSystem, FailedCopyKeepsEarlierTarget)
{
    const std::string content = blockContent(100 * 1024 + 5);
    const std::string earlier = std::string(10 * 1024, 'e') + "earlier";
    struct Case
    {
        const char* name;
        bool fromProcMem; // else from the source beside the target
        rlim_t fileSizeLimit;
    };
    const Case cases[] = {
        {"writes beyond the file size limit", false, 4096},
        {"read error", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        ASSERT_TRUE(temp.valid());
        writeFile(temp / "source", content);
        writeFile(temp / "target", earlier);
        const std::string from = c.fromProcMem ? std::string("/proc/self/mem") : temp / "source";
        const std::string to = temp / "target";

        EXPECT_EQ(runInChild({c.fileSizeLimit, false}, [&] { return FS::copyFile(from, to); }),
                  ChildOutcome::False);
        EXPECT_TRUE(hasContent(temp / "target", earlier));
        EXPECT_TRUE(hasContent(temp / "source", content));
        EXPECT_EQ(namesIn(temp.path()), (std::vector<std::string>{"source", "target"}));
    }
}

// A move to another file system onto an earlier target: it either ends
// with the target complete and the source gone, or (the copy fails
// part-way, or the source cannot be deleted) with the earlier target
// byte-identical and the source in place. No temporary file is left.
TEST(FileSystem, MoveAcrossFileSystemsOntoEarlierTarget)
{
    std::unique_ptr<TwoFileSystems> folders;
    makeTwoFileSystems(folders);
    if (!folders)
        return;
    const auto& [from, to] = *folders;

    const std::string content = blockContent(150 * 1024 + 7);
    const std::string earlier = std::string(200 * 1024, 'e') + "earlier";
    struct Case
    {
        const char* name;
        rlim_t fileSizeLimit;
        bool lockSourceFolder; // read-only (0500) source folder, as an unprivileged user
        bool moved;
    };
    // The locked case comes last: it may skip the rest of the test.
    const Case cases[] = {
        {"earlier target replaced", 0, false, true},
        {"copy fails part-way", 8192, false, false},
        {"source cannot be deleted", 0, true, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string sourceFolder = from / std::to_string(i);
        const std::string targetFolder = to / std::to_string(i);
        const std::string source = sourceFolder + "/source";
        const std::string target = targetFolder + "/target";
        ASSERT_EQ(::mkdir(sourceFolder.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(targetFolder.c_str(), 0700), 0);
        writeFile(source, content);
        writeFile(target, earlier);
        if (c.lockSourceFolder && ::geteuid() == 0) {
            for (const std::string& path :
                 {from.path(), to.path(), sourceFolder, targetFolder, source, target}) {
                ASSERT_EQ(::chown(path.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
            }
        }
        if (c.lockSourceFolder) {
            ASSERT_EQ(::chmod(sourceFolder.c_str(), 0500), 0);
        }

        const ChildOutcome outcome =
            runInChild({c.fileSizeLimit, c.lockSourceFolder}, [&]() -> std::optional<bool> {
                const bool arranged = !c.lockSourceFolder || (effectiveAccess(source, R_OK) &&
                                                              effectiveAccess(targetFolder, W_OK | X_OK) &&
                                                              !effectiveAccess(sourceFolder, W_OK));
                if (!arranged)
                    return std::nullopt;
                return FS::moveFile(source, target);
            });
        ::chmod(sourceFolder.c_str(), 0700);
        if (outcome == ChildOutcome::Unavailable)
            GTEST_SKIP() << "cannot make a source that this process may read but not delete";

        EXPECT_EQ(outcome, c.moved ? ChildOutcome::True : ChildOutcome::False);
        EXPECT_TRUE(hasContent(target, c.moved ? content : earlier));
        EXPECT_EQ(FS::pathExists(source), !c.moved);
        if (!c.moved) {
            EXPECT_TRUE(hasContent(source, content));
        }
        EXPECT_EQ(namesIn(targetFolder), std::vector<std::string>{"target"});
    }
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
