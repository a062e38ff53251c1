// The main of every GoogleTest binary. ctest runs each suite of a binary as
// one process (tests/CMakeLists.txt, cmake/GTestSuites.cmake), so that the
// cases share the cost of a sanitized start; --case-time-limit=<seconds>
// keeps the time-out per case: a case still running when its time is up is
// named and the process stopped, as ctest stopped a case run on its own.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr const char* kLimitFlag = "--case-time-limit=";

// What the alarm's handler reads: the process that set the alarm and the
// message naming its case, both written while no alarm is set.
pid_t g_limitedProcess = 0;
char g_limitMessage[1024];
std::size_t g_limitMessageLength = 0;

extern "C" void onCaseTimeLimit(int signal)
{
    // A forked child keeps the handler but not the alarm: an alarm there is
    // the child's own, and ends it as it would without this handler.
    if (::getpid() != g_limitedProcess) {
        std::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    (void)!::write(STDERR_FILENO, g_limitMessage, g_limitMessageLength);
    ::_exit(EXIT_FAILURE);
}

// The limit is the process's alarm, set when a case starts and cleared when
// it ends. No thread of its own: a case may fork, and a child made while
// another thread held a lock (the allocator's, say) could wait on it forever.
class CaseTimeLimit : public testing::EmptyTestEventListener
{
public:
    explicit CaseTimeLimit(unsigned seconds)
        : m_seconds(seconds)
    {
        g_limitedProcess = ::getpid();
        struct sigaction action = {};
        action.sa_handler = onCaseTimeLimit;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, nullptr);
    }

    ~CaseTimeLimit() override
    {
        ::alarm(0);
        std::signal(SIGALRM, SIG_DFL);
    }

    CaseTimeLimit(const CaseTimeLimit&) = delete;
    CaseTimeLimit& operator=(const CaseTimeLimit&) = delete;

    void OnTestStart(const testing::TestInfo& info) override
    {
        const int written = std::snprintf(g_limitMessage, sizeof g_limitMessage,
                                          "\n%s.%s ran past its time limit of %u s; stopping the run.\n",
                                          info.test_suite_name(), info.name(), m_seconds);
        g_limitMessageLength = written < 0 ? 0 : std::min<std::size_t>(written, sizeof g_limitMessage - 1);
        ::alarm(m_seconds);
    }

    void OnTestEnd(const testing::TestInfo&) override { ::alarm(0); }

private:
    const unsigned m_seconds;
};

// Takes --case-time-limit=<seconds> out of the arguments; 0 when absent.
long takeLimit(int& argc, char** argv)
{
    long seconds = 0;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kLimitFlag, std::strlen(kLimitFlag)) == 0)
            seconds = std::strtol(argv[i] + std::strlen(kLimitFlag), nullptr, 10);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const long limit = takeLimit(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    if (limit <= 0)
        return RUN_ALL_TESTS();
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    auto* watch = new CaseTimeLimit(static_cast<unsigned>(limit));
    listeners.Append(watch);
    const int result = RUN_ALL_TESTS();
    delete listeners.Release(watch);
    return result;
}
