#include "session/PassRetryTimer.h"

#include <system_error>
#include <utility>

namespace CQ {

ThreadPassRetryTimer::~ThreadPassRetryTimer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_fire = {};
    }
    m_condition.notify_all();
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
        return;
    }
    // The last owner let go within the call this thread makes (a session
    // whose last reference the call held): the thread cannot join itself.
    // Told so, it touches nothing of the timer after the call and ends at
    // once (run()), as the session's pass thread does in the same case.
    if (m_firing)
        *m_firing = true;
    m_thread.detach();
}

void ThreadPassRetryTimer::start(std::chrono::milliseconds delay, std::function<void()> fire)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_fire = std::move(fire);
        m_due = std::chrono::steady_clock::now() + delay;
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread(&ThreadPassRetryTimer::run, this);
            } catch (const std::system_error&) {
                // No thread: nothing is tried again before the next pass.
                m_fire = {};
            }
        }
    }
    m_condition.notify_all();
}

void ThreadPassRetryTimer::cancel()
{
    std::unique_lock lock(m_mutex);
    m_fire = {};
    m_condition.notify_all();
    m_condition.wait(lock, [this] { return !m_running; });
}

void ThreadPassRetryTimer::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_condition.wait(lock, [this] { return m_stopping || m_fire; });
        if (m_stopping)
            return;
        // A start() or cancel() meanwhile sets another due time or none.
        const auto due = m_due;
        if (m_condition.wait_until(lock, due, [this, due] { return m_stopping || !m_fire || m_due != due; }))
            continue;
        std::function<void()> fire = std::exchange(m_fire, {});
        m_running = true;
        bool destroyed = false;
        m_firing = &destroyed;
        lock.unlock();
        try {
            fire();
        } catch (...) {
            // Nothing leaves the thread; the next pass runs anyway.
        }
        // Its captures go before the lock is taken again: the timer's last
        // owner may be among them.
        fire = nullptr;
        if (destroyed)
            return;
        lock.lock();
        m_firing = nullptr;
        m_running = false;
        m_condition.notify_all();
    }
}

} // namespace CQ
