/*
 * Runs a local push peer beside the server-event fixture and points the session and the
 * credentials provider at it, so that the pump's subscriptions arrive where a test can count them.
 */
#include "sync/SubscriptionFixture.h"

#include "protocol/NotificationTimeouts.h"
#include "session/SessionImpl.h"
#include "sync/ProtoEventer.h"

#include <string>

namespace CQ::Test {

using namespace std::chrono_literals;

void SubscriptionFixture::SetUp()
{
    ServerEventFixture::SetUp();
    // A fatal assertion in the base only returns from the base's SetUp, so without this check the
    // peer would start on a half-built fixture.
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_push.start());
    // Comes after start() because the endpoint text carries the peer's port.
    setPushInfo({pushEndpoint()});

    ProtoEventer::SubscriptionTimings timings;
    // A long frame deadline: a quiet stream outlives every test, so no
    // time-out adds a subscription of its own.
    timings.channel = NotificationTimeouts{2s, 10s, 20ms};
    timings.firstDelay = Delay;
    timings.maxDelay = MaxDelay;
    timings.stableStream = StableStream;
    pump()->setSubscriptionTimings(timings);
}

void SubscriptionFixture::TearDown()
{
    pump()->reset();
    m_push.stop();
    ServerEventFixture::TearDown();
}

Endpoint SubscriptionFixture::pushEndpoint(const std::string& host) const
{
    return {host, std::to_string(m_push.port())};
}

void SubscriptionFixture::setPushInfo(const std::vector<Endpoint>& pushEndpoints,
                                      const std::string& eventToken)
{
    // Starting from the kernel's info keeps its other fields.
    ServerInfo info = kernel().serverInfo();
    info.eventSessionToken = eventToken;
    info.notificationServers = pushEndpoints;
    kernel().provider().setAnswer(false, info);
    kernel().provider().setAnswer(true, info);
    SessionImpl::getInstance()->setServerInfo(info);
}

bool SubscriptionFixture::waitForSubscriptions(std::size_t count)
{
    // The count is a running total: with one subscription already recorded, waiting for the next
    // takes 2.
    return m_push.waitUntil([&] { return m_push.subscriptions().size() >= count; });
}

} // namespace CQ::Test
