#pragma once

#include "session/PassRetryTimer.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace CQ::Test {

/// A PassRetryTimer whose time the test drives: start() records the delay
/// and keeps the call, fire() runs it on the test's thread.
///
///     auto timer = std::make_shared<ManualPassRetryTimer>();
///     SessionImpl::getInstance()->setPassRetryTimerForTests(timer);
///     ... a pass fails ...
///     EXPECT_EQ(timer->delays().back(), SessionImpl::RetryFirstDelay);
///     ASSERT_TRUE(timer->fire());
class ManualPassRetryTimer final : public PassRetryTimer
{
public:
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        const std::lock_guard lock(m_mutex);
        m_delays.push_back(delay);
        m_pending = std::move(fire);
    }

    void cancel() override
    {
        const std::lock_guard lock(m_mutex);
        m_pending = {};
    }

    /// Runs the pending call as if its time had come; false without one.
    bool fire()
    {
        std::function<void()> call;
        {
            const std::lock_guard lock(m_mutex);
            call = std::exchange(m_pending, {});
        }
        if (!call)
            return false;
        call();
        return true;
    }

    [[nodiscard]] bool pending() const
    {
        const std::lock_guard lock(m_mutex);
        return static_cast<bool>(m_pending);
    }

    /// The delay of every start() so far, in order.
    [[nodiscard]] std::vector<std::chrono::milliseconds> delays() const
    {
        const std::lock_guard lock(m_mutex);
        return m_delays;
    }

private:
    mutable std::mutex m_mutex;
    std::function<void()> m_pending;
    std::vector<std::chrono::milliseconds> m_delays;
};

} // namespace CQ::Test
