// A module for the loader's tests, built under several names
// (tests/foundation/CMakeLists.txt): its constructor adds its name to the
// environment variable CQ_TEST_MODULES_RUN, so a test sees whether any of its
// code ran; its entry hands out a table of version 1.
#include "TestModuleApi.h"

#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void noteThatItRan()
{
    const char* before = std::getenv("CQ_TEST_MODULES_RUN");
    std::string now = before ? std::string(before) + " " : std::string();
    now += CQ_TEST_MODULE_NAME;
    ::setenv("CQ_TEST_MODULES_RUN", now.c_str(), 1);
}

} // namespace

extern "C" __attribute__((visibility("default"))) const CQ::Test::TestModuleTable* cq_test_api()
{
    static const CQ::Test::TestModuleTable table{1};
    return &table;
}
