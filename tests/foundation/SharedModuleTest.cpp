#include "foundation/SharedModule.h"

#include "modules/TestModuleApi.h"
#include "support/LogCapture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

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

} // namespace
} // namespace CQ
