#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace CQ {

/// Calls a function once after a delay: how the session tries a
/// synchronisation pass again after the server answered it with an error.
/// The session owns one (ThreadPassRetryTimer); tests put in one whose time
/// they drive.
class PassRetryTimer
{
public:
    virtual ~PassRetryTimer() = default;
    /// Calls `fire` once, `delay` from now, on a thread of the timer's; a
    /// call still pending is replaced. Never waits.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    /// Forgets the pending call. Once it returns no call runs: one that had
    /// begun has ended. Never from within `fire`.
    virtual void cancel() = 0;
};

/// The timer of the running program: one thread, made at the first start()
/// and joined by the destructor, that waits on a steady clock.
class ThreadPassRetryTimer final : public PassRetryTimer
{
public:
    ThreadPassRetryTimer() = default;
    ThreadPassRetryTimer(const ThreadPassRetryTimer&) = delete;
    ThreadPassRetryTimer& operator=(const ThreadPassRetryTimer&) = delete;
    ~ThreadPassRetryTimer() override;

    void start(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void cancel() override;

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::thread m_thread;
    std::function<void()> m_fire;
    std::chrono::steady_clock::time_point m_due;
    bool m_running = false;
    bool m_stopping = false;
};

} // namespace CQ
