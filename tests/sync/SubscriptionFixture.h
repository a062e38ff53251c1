#pragma once

#include "protocol/Endpoint.h"
#include "support/PushPeer.h"
#include "sync/ServerEventFixture.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace CQ::Test {

/// ServerEventFixture with a PushPeer as the session's push endpoint: the
/// session and the credentials provider hold the peer's session token, the
/// event-session token EventToken and the push endpoint on 127.0.0.1. The
/// pump's subscription timings are scaled down: pauses of Delay, doubling
/// up to MaxDelay, a stream counts as stable after StableStream, and the
/// channel gives up a connection within 2 s (a quiet stream lasts 10 s).
///
///     pump()->subscribe();
///     ASSERT_TRUE(waitForSubscriptions(1));
///     EXPECT_EQ(push().subscriptions().front().sessionId, EventToken);
///
/// TearDown resets the pump first (receiver and resubscription thread go),
/// then the push peer stops, then the bases tear down.
class SubscriptionFixture : public ServerEventFixture
{
protected:
    static constexpr const char* EventToken = "peer-event-session-token";
    static constexpr std::chrono::milliseconds Delay{50};
    static constexpr std::chrono::milliseconds MaxDelay{200};
    static constexpr std::chrono::milliseconds StableStream{1000};

    void SetUp() override;
    void TearDown() override;

    PushPeer& push() { return m_push; }
    /// The push peer's endpoint under `host` ("localhost" reaches the same
    /// peer under another endpoint text).
    [[nodiscard]] Endpoint pushEndpoint(const std::string& host = "127.0.0.1") const;
    /// The session and the provider (both refresh answers) hold the peer's
    /// session token and request endpoint, `eventToken` and `pushEndpoints`.
    void setPushInfo(const std::vector<Endpoint>& pushEndpoints, const std::string& eventToken = EventToken);
    /// Waits until the push peer has recorded `count` subscriptions; false
    /// after 10 s.
    [[nodiscard]] bool waitForSubscriptions(std::size_t count);

private:
    PushPeer m_push;
};

} // namespace CQ::Test
