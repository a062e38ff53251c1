#include "foundation/SharedModule.h"

#include "support/LogCapture.h"

#include <string>

#include <gtest/gtest.h>

namespace CQ {
namespace {

TEST(SharedModuleTest, AMissingModuleIsNamedWithTheLoadersReasonAndLoggedOnce)
{
    CQ::Test::LogCapture log;
    std::string failure;
    EXPECT_EQ(SharedModule::entry("libcq_no_such_module.so", "cq_no_such_entry", &failure), nullptr);
    EXPECT_NE(failure.find("libcq_no_such_module.so"), std::string::npos) << failure;
    // The loader's own reason follows.
    EXPECT_NE(failure.find("cannot open shared object file"), std::string::npos) << failure;

    // The outcome holds for the run: asked again, the same answer, no new line.
    std::string again;
    EXPECT_EQ(SharedModule::entry("libcq_no_such_module.so", "cq_no_such_entry", &again), nullptr);
    EXPECT_EQ(again, failure);
    EXPECT_EQ(log.count("libcq_no_such_module.so"), 1) << log.text();
    EXPECT_EQ(log.count("ERROR [modules]"), 1) << log.text();
}

} // namespace
} // namespace CQ
