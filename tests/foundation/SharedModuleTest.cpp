#include "foundation/SharedModule.h"

#include "modules/TestModuleApi.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace CQ {
namespace {

// The names of the fixture modules whose code ran in this process (their
// constructors note it).
std::string modulesRun()
{
    const char* run = std::getenv("CQ_TEST_MODULES_RUN");
    return run ? run : "";
}

TEST(SharedModuleTest, AMissingModuleIsNamedWithItsPathAndTheLoadersReasonAndLoggedOnce)
{
    CQ::Test::LogCapture log;
    std::string failure;
    EXPECT_EQ(SharedModule::entry("libcq_no_such_module.so", "cq_no_such_entry", &failure), nullptr);
    EXPECT_NE(failure.find("libcq_no_such_module.so"), std::string::npos) << failure;
    // Looked for beside the program only, and the loader's reason follows.
    EXPECT_NE(failure.find(SharedModule::programFolder() +
                           "/libcq_no_such_module.so: cannot open shared object file"),
              std::string::npos)
        << failure;

    // The outcome holds for the run: asked again, the same answer, no new line.
    std::string again;
    EXPECT_EQ(SharedModule::entry("libcq_no_such_module.so", "cq_no_such_entry", &again), nullptr);
    EXPECT_EQ(again, failure);
    EXPECT_EQ(log.count("libcq_no_such_module.so"), 1) << log.text();
    EXPECT_EQ(log.count("ERROR [modules]"), 1) << log.text();
}

struct Case
{
    const char* file;
    // Empty: the module loads.
    const char* reason;
};

void PrintTo(const Case& module, std::ostream* out)
{
    *out << module.file;
}

class SharedModuleLoadTest : public testing::TestWithParam<Case>
{};

TEST_P(SharedModuleLoadTest, OnlyAModuleOfThisBuildBesideTheProgramIsLoadedAndRun)
{
    // A module of this build beside the program loads and runs. One whose
    // note names another build, or that has none, is refused before any of
    // its code runs; one in a folder on the program's run path only is never
    // looked for there.
    const Case& module = GetParam();
    CQ::Test::LogCapture log;
    std::string failure;
    void* found = SharedModule::entry(module.file, "cq_test_api", &failure);
    // "libcq_test_<name>.so": the name its constructor notes.
    const std::string name = std::string(module.file).substr(11, std::strlen(module.file) - 14);
    const bool ran = (" " + modulesRun() + " ").find(" " + name + " ") != std::string::npos;
    if (*module.reason == '\0') {
        ASSERT_NE(found, nullptr) << failure;
        EXPECT_TRUE(ran) << modulesRun();
        EXPECT_EQ(reinterpret_cast<CQ::Test::TestModuleEntry>(found)()->version, 1U);
        return;
    }
    EXPECT_EQ(found, nullptr);
    EXPECT_FALSE(ran) << modulesRun();
    EXPECT_NE(failure.find(std::string("the module ") + module.file), std::string::npos) << failure;
    EXPECT_NE(failure.find(module.reason), std::string::npos) << failure;
    EXPECT_EQ(log.count(module.file), 1) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SharedModuleLoadTest,
                         testing::Values(Case{"libcq_test_good.so", ""},
                                         Case{"libcq_test_planted.so", "is of another build of the program"},
                                         Case{"libcq_test_unnoted.so", "is of another build of the program"},
                                         Case{"libcq_test_elsewhere.so", "cannot open shared object file"}),
                         [](const testing::TestParamInfo<Case>& info) {
                             const std::string file = info.param.file;
                             return file.substr(11, file.size() - 14);
                         });

TEST(SharedModuleTest, ATableOfAnotherShapeIsRefusedByName)
{
    // The build note matches, the table's version does not.
    CQ::Test::LogCapture log;
    std::string failure;
    EXPECT_EQ(
        SharedModule::table<CQ::Test::TestModuleTable>({"libcq_test_good.so", "cq_test_api", 2}, &failure),
        nullptr);
    EXPECT_EQ(failure, "the module libcq_test_good.so is of another build of the program");
}

// The inode of the file mapped at `address` in this process, 0 when none is.
ino_t inodeMappedAt(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device;
        unsigned long long inode = 0;
        fields >> range >> permissions >> offset >> device >> inode;
        const std::string::size_type dash = range.find('-');
        const std::uintptr_t from = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t to = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (at >= from && at < to)
            return static_cast<ino_t>(inode);
    }
    return 0;
}

// Copies the fixture "libcq_test_<fixture>.so" to `name` in `folder`.
std::string place(const std::string& folder, const char* fixture, const std::string& name)
{
    const std::string to = folder + "/" + name;
    std::filesystem::copy_file(SharedModule::programFolder() + "/libcq_test_" + fixture + ".so", to,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(::chmod(to.c_str(), 0755), 0);
    return to;
}

// A folder of the test's own holding copies of the fixture modules beside
// the test program, so that files and folders can be swapped, linked and
// given away.
class SharedModuleFolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.valid());
        ASSERT_EQ(::chmod(m_folder.path().c_str(), 0700), 0);
    }

    CQ::Test::TempFolder m_folder;
};

TEST_F(SharedModuleFolderTest, AFileSwappedInAfterTheCheckIsNeverLoaded)
{
    // The module passes its checks; then, before the loader maps it, another
    // file (one of no build, whose constructor would note "unnoted") is
    // renamed over its name. The loader maps the file it checked.
    const std::string path = place(m_folder.path(), "good", "libcq_test_swapped.so");
    const std::string intruder = place(m_folder.path(), "unnoted", "intruder.so");
    struct stat checked
    {};
    ASSERT_EQ(::stat(path.c_str(), &checked), 0);
    std::string failure;
    void* found = SharedModule::entryFrom(m_folder.path(), "libcq_test_swapped.so", "cq_test_api", &failure,
                                          [&] { ASSERT_EQ(::rename(intruder.c_str(), path.c_str()), 0); });
    EXPECT_EQ((" " + modulesRun() + " ").find(" unnoted "), std::string::npos) << modulesRun();
    ASSERT_NE(found, nullptr) << failure;
    EXPECT_EQ(inodeMappedAt(found), checked.st_ino);
    EXPECT_EQ(reinterpret_cast<CQ::Test::TestModuleEntry>(found)()->version, 1U);
}

struct TrustCase
{
    const char* name;
    // Puts "libcq_test_case.so" into `folder` (a folder of mode 0700 owned by
    // the user) and changes what the case is about.
    void (*arrange)(const std::string& folder);
    // Empty: the module loads.
    const char* reason;
    bool needsRoot = false;
};

void PrintTo(const TrustCase& trust, std::ostream* out)
{
    *out << trust.name;
}

class SharedModuleTrustTest : public SharedModuleFolderTest, public testing::WithParamInterface<TrustCase>
{};

TEST_P(SharedModuleTrustTest, OnlyAModuleNobodyElseCanWriteIsLoaded)
{
    // A module, and the folder it is in, must belong to the user or root and
    // be writable by their owner alone; a link is followed only to a file of
    // the same folder. What is refused is refused before any of its code
    // runs, with the reason.
    const TrustCase& trust = GetParam();
    if (trust.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    trust.arrange(m_folder.path());
    std::string failure;
    void* found = SharedModule::entryFrom(m_folder.path(), "libcq_test_case.so", "cq_test_api", &failure);
    if (*trust.reason == '\0') {
        ASSERT_NE(found, nullptr) << failure;
        EXPECT_EQ(reinterpret_cast<CQ::Test::TestModuleEntry>(found)()->version, 1U);
        return;
    }
    EXPECT_EQ(found, nullptr);
    EXPECT_NE(failure.find("the module libcq_test_case.so could not be loaded"), std::string::npos)
        << failure;
    EXPECT_NE(failure.find(trust.reason), std::string::npos) << failure;
}

// Nobody's user (and group) number on Debian.
constexpr uid_t Nobody = 65534;

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedModuleTrustTest,
    testing::Values(
        TrustCase{"OwnFileInOwnFolder",
                  [](const std::string& folder) { place(folder, "good", "libcq_test_case.so"); }, ""},
        TrustCase{"LinkToAFileOfTheFolder",
                  [](const std::string& folder) {
                      place(folder, "good", "real.so");
                      ASSERT_EQ(::symlink("real.so", (folder + "/libcq_test_case.so").c_str()), 0);
                  },
                  ""},
        TrustCase{"LinkOutOfTheFolder",
                  [](const std::string& folder) {
                      const std::string target = SharedModule::programFolder() + "/libcq_test_good.so";
                      ASSERT_EQ(::symlink(target.c_str(), (folder + "/libcq_test_case.so").c_str()), 0);
                  },
                  "is a link leading out of the program's folder"},
        TrustCase{"LinkUpAndBackIn",
                  [](const std::string& folder) {
                      place(folder, "good", "real.so");
                      const std::string name = std::filesystem::path(folder).filename().string();
                      ASSERT_EQ(::symlink(("../" + name + "/real.so").c_str(),
                                          (folder + "/libcq_test_case.so").c_str()),
                                0);
                  },
                  "is a link leading out of the program's folder"},
        TrustCase{"GroupWritableModule",
                  [](const std::string& folder) {
                      const std::string path = place(folder, "good", "libcq_test_case.so");
                      ASSERT_EQ(::chmod(path.c_str(), 0775), 0);
                  },
                  "libcq_test_case.so is writable by others than its owner"},
        TrustCase{"WorldWritableModule",
                  [](const std::string& folder) {
                      const std::string path = place(folder, "good", "libcq_test_case.so");
                      ASSERT_EQ(::chmod(path.c_str(), 0757), 0);
                  },
                  "libcq_test_case.so is writable by others than its owner"},
        TrustCase{"GroupWritableFolder",
                  [](const std::string& folder) {
                      place(folder, "good", "libcq_test_case.so");
                      ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
                  },
                  "is writable by others than its owner"},
        TrustCase{"WorldWritableStickyFolder",
                  [](const std::string& folder) {
                      place(folder, "good", "libcq_test_case.so");
                      ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
                  },
                  "is writable by others than its owner"},
        TrustCase{"ModuleOfAnotherUser",
                  [](const std::string& folder) {
                      const std::string path = place(folder, "good", "libcq_test_case.so");
                      ASSERT_EQ(::chown(path.c_str(), Nobody, Nobody), 0);
                  },
                  "libcq_test_case.so belongs to another user", true},
        TrustCase{"FolderOfAnotherUser",
                  [](const std::string& folder) {
                      place(folder, "good", "libcq_test_case.so");
                      ASSERT_EQ(::chown(folder.c_str(), Nobody, Nobody), 0);
                  },
                  "belongs to another user", true}),
    [](const testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace CQ
