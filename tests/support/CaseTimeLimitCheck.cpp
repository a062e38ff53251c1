// Runs under the GoogleTest main with --case-time-limit=1 (ctest test
// "CaseTimeLimit"): the quick cases pass, and the case that never ends is
// named and the run stopped, rather than holding the suite until ctest's
// time-out.

#include "ForkedChild.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(CaseTimeLimit, AQuickCasePasses)
{
    SUCCEED();
}

// The limit runs no thread beside the case's, so that a case may fork: a
// child gets the locks of every thread of its parent, held or not.
TEST(CaseTimeLimit, LeavesTheCaseItsProcessAlone)
{
    EXPECT_EQ(CQ::Test::threadsRunning(), 1u);
}

// A forked child inherits how the limit ends the run, not the limit: its own
// alarm ends it by that signal, as the cases that fork rely on.
TEST(CaseTimeLimit, AForkedChildsAlarmIsItsOwn)
{
    const CQ::Test::ChildEnding ending = CQ::Test::runInChild([] {
        const itimerval soon{{0, 0}, {0, 50000}}; // the child's own alarm, well inside the limit
        ::setitimer(ITIMER_REAL, &soon, nullptr);
        for (;;)
            ::pause();
        return 0;
    });
    EXPECT_TRUE(ending.endedBy(SIGALRM)) << ending.describe();
}

TEST(CaseTimeLimit, ACaseThatNeverEnds)
{
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    never.wait(lock, [] { return false; });
}
