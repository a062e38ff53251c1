// The main of every GoogleTest binary. ctest runs each suite of a binary as
// one process (tests/CMakeLists.txt, cmake/GTestSuites.cmake), so that the
// cases share the cost of a sanitized start; --case-time-limit=<seconds>
// keeps the time-out per case: a case still running when its time is up is
// named and the process stopped, as ctest stopped a case run on its own.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

constexpr const char* kLimitFlag = "--case-time-limit=";

class CaseTimeLimit : public testing::EmptyTestEventListener
{
public:
    explicit CaseTimeLimit(std::chrono::seconds limit)
        : m_limit(limit)
        , m_watch([this] { watch(); })
    {}

    ~CaseTimeLimit() override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_one();
        m_watch.join();
    }

    CaseTimeLimit(const CaseTimeLimit&) = delete;
    CaseTimeLimit& operator=(const CaseTimeLimit&) = delete;

    void OnTestStart(const testing::TestInfo& info) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_case = std::string(info.test_suite_name()) + '.' + info.name();
            m_deadline = std::chrono::steady_clock::now() + m_limit;
            m_running = true;
        }
        m_changed.notify_one();
    }

    void OnTestEnd(const testing::TestInfo&) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_running = false;
        }
        m_changed.notify_one();
    }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (!m_running) {
                m_changed.wait(lock);
                continue;
            }
            // A case that starts meanwhile moves the deadline.
            const auto deadline = m_deadline;
            m_changed.wait_until(lock, deadline,
                                 [&] { return m_stopping || !m_running || m_deadline != deadline; });
            if (m_running && std::chrono::steady_clock::now() >= m_deadline) {
                std::fprintf(stderr, "\n%s ran past its time limit of %lld s; stopping the run.\n",
                             m_case.c_str(), static_cast<long long>(m_limit.count()));
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        }
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_case;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_watch;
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
    auto* watch = new CaseTimeLimit(std::chrono::seconds(limit));
    listeners.Append(watch);
    const int result = RUN_ALL_TESTS();
    delete listeners.Release(watch);
    return result;
}
