// Runs under the GoogleTest main with --case-time-limit=1 (ctest test
// "CaseTimeLimit"): the quick case passes, and the case that never ends is
// named and the run stopped, rather than holding the suite until ctest's
// time-out.

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

TEST(CaseTimeLimit, AQuickCasePasses)
{
    SUCCEED();
}

TEST(CaseTimeLimit, ACaseThatNeverEnds)
{
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    never.wait(lock, [] { return false; });
}
