#pragma once

#include "session/SessionCredentialsProvider.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace CQ::Test {

/// Plays the account-service session for the kernel session: answers every
/// renewal with the ServerInfo scripted for its refresh flag, and records the
/// calls. It can hold calls until released (to stage races) and run a step
/// inside the call (as the real provider stores its answer through
/// SessionImpl::setServerInfo() on the caller's thread).
///
///     auto provider = std::make_shared<TestCredentialsProvider>();
///     provider->setAnswer(false, info);
///     provider->setAnswer(true, renewed);
///     SessionImpl::getInstance()->setCredentialsProvider(provider);
///
/// Thread-safety: every member may be called from any thread.
class TestCredentialsProvider : public SessionCredentialsProvider
{
public:
    struct Call
    {
        std::int64_t userID = 0;
        bool refresh = false;
    };

    ServerInfo getServerInfo(std::int64_t userID, bool refresh) override;

    /// What a call with `refresh` answers from now on.
    void setAnswer(bool refresh, ServerInfo info);
    /// Runs `step` inside every call, before answering, on the calling thread
    /// (with the session's server mutex held); empty: nothing.
    void setInsideCall(std::function<void(bool refresh)> step);

    /// Calls wait inside getServerInfo() until release().
    void hold();
    void release();
    /// Waits until `count` calls are held; false after `timeout`, scaled by
    /// CQ_TEST_TIME_SCALE (TestTime.h).
    bool waitUntilHeld(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    [[nodiscard]] std::vector<Call> calls() const;
    [[nodiscard]] std::size_t callCount(bool refresh) const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    ServerInfo m_answers[2];
    std::function<void(bool)> m_inside;
    std::vector<Call> m_calls;
    bool m_holding = false;
    std::size_t m_held = 0;
};

} // namespace CQ::Test
