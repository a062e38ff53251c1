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
/// and joined by the destructor, that waits on a steady clock. The timer may
/// lose its last owner within the call it makes: its destructor then runs on
/// that thread, which ends as the call returns, touching nothing of the timer.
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
    // While a call runs: where the destructor, run by that call on the
    // timer's own thread, says that the timer is gone. Used on that thread
    // only.
    bool* m_firing = nullptr;
    bool m_stopping = false;
};

} // namespace CQ
