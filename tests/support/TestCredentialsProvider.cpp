/*
 * Gives prepared server answers and records each request, with a gate that lets a test stop
 * callers midway. While m_holding is set, getServerInfo() waits inside the call and counts itself
 * in m_held, which waitUntilHeld() watches. One mutex guards the shared state, and one condition
 * variable serves both directions.
 */
#include "support/TestCredentialsProvider.h"

#include "support/TestTime.h"

#include <utility>

namespace CQ::Test {

ServerInfo TestCredentialsProvider::getServerInfo(std::int64_t userID, bool refresh)
{
    std::function<void(bool)> inside;
    ServerInfo answer;
    {
        std::unique_lock lock(m_mutex);
        m_calls.push_back(Call{userID, refresh});
        ++m_held;
        // Wakes waitUntilHeld(), since the count has just grown.
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_holding; });
        --m_held;
        // Read after the wait, so an answer or step set while the call was held still applies to
        // it.
        inside = m_inside;
        answer = m_answers[refresh ? 1 : 0];
    }
    // Runs without the lock, so the step may call this provider's other methods without a
    // deadlock.
    if (inside)
        inside(refresh);
    return answer;
}

void TestCredentialsProvider::setAnswer(bool refresh, ServerInfo info)
{
    const std::lock_guard lock(m_mutex);
    m_answers[refresh ? 1 : 0] = std::move(info);
}

void TestCredentialsProvider::setInsideCall(std::function<void(bool)> step)
{
    const std::lock_guard lock(m_mutex);
    m_inside = std::move(step);
}

void TestCredentialsProvider::hold()
{
    const std::lock_guard lock(m_mutex);
    m_holding = true;
}

void TestCredentialsProvider::release()
{
    {
        const std::lock_guard lock(m_mutex);
        m_holding = false;
    }
    m_changed.notify_all();
}

bool TestCredentialsProvider::waitUntilHeld(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, scaled(timeout), [&] { return m_held >= count; });
}

std::vector<TestCredentialsProvider::Call> TestCredentialsProvider::calls() const
{
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

std::size_t TestCredentialsProvider::callCount(bool refresh) const
{
    const std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const Call& call : m_calls)
        count += call.refresh == refresh ? 1 : 0;
    return count;
}

} // namespace CQ::Test
