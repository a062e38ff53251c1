#include "documents/DocumentImpl.h"
#include "foundation/Listener.h"
#include "protocol/NotificationReceiver.h"
#include "session/SessionImpl.h"
#include "support/Eventually.h"
#include "sync/EventPumpFixture.h"
#include "sync/ProtoEventer.h"
#include "sync/SubscriptionFixture.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

using namespace std::chrono_literals;

namespace {

constexpr int kRenamed = EventKind::DocumentRenamed;
constexpr std::int64_t kSignedInUser = 42;
constexpr const char* kThisDevice = "test-device-id";

std::size_t renames(RecordingListener& listener)
{
    const auto kinds = listener.received();
    return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kRenamed));
}

} // namespace

using SubscriptionTest = SubscriptionFixture;

// Pushed renames whose device and user are this device and the signed-in
// user are dropped; any difference (absent fields read as "" and 0, the
// configured device possibly empty) lets them through. A rename from another
// device after each case shows the case has had its turn. The last row goes
// through a real stream.
TEST_F(SubscriptionTest, OwnDeviceFramesAreDropped)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> device; // none: absent
        std::optional<std::int64_t> user;  // none: absent
        std::string configuredDevice;
        bool applied;
    };
    const Case cases[] = {
        {"this device, this user", kThisDevice, kSignedInUser, kThisDevice, false},
        {"this device, another user", kThisDevice, 43, kThisDevice, true},
        {"this device, no user", kThisDevice, std::nullopt, kThisDevice, true},
        {"another device, this user", std::string(OtherDevice), kSignedInUser, kThisDevice, true},
        {"no device, this user", std::nullopt, kSignedInUser, kThisDevice, true},
        {"no device, this user, none configured", std::nullopt, kSignedInUser, "", false},
        {"a device, this user, none configured", kThisDevice, kSignedInUser, "", true},
    };
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    const auto session = SessionImpl::getInstance();
    std::int64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionConfig config = kernel().config();
        config.deviceID = c.configuredDevice;
        ASSERT_EQ(session->init(config), Result::Ok);
        pumpEvents().clear();

        EventInfo event = rename(++id, document, std::string("Case ") + c.name);
        event.clear_device_id();
        event.clear_user_id();
        if (c.device)
            event.set_device_id(*c.device);
        if (c.user)
            event.set_user_id(*c.user);
        pump()->onPushFrame(event.SerializeAsString());
        const std::string sentinel = "Sentinel " + std::to_string(id);
        pump()->onPushFrame(rename(++id, document, sentinel).SerializeAsString());
        ASSERT_TRUE(pullDone());

        EXPECT_EQ(document->getName(), sentinel);
        EXPECT_EQ(renames(pumpEvents()), c.applied ? 2U : 1U);
    }
    ASSERT_EQ(session->init(kernel().config()), Result::Ok);

    SCOPED_TRACE("this device and user on a real stream");
    pump()->subscribe();
    ASSERT_TRUE(pump()->isSubscribed());
    pumpEvents().clear();
    EventInfo own = rename(++id, document, "Own change");
    own.set_device_id(kThisDevice);
    own.set_user_id(kSignedInUser);
    push().sendEvent(own);
    push().sendEvent(rename(++id, document, "Streamed sentinel"));
    ASSERT_TRUE(eventually([&] { return document->getName() == "Streamed sentinel"; }));
    ASSERT_TRUE(pullDone());
    EXPECT_EQ(renames(pumpEvents()), 1U);
}

// The receiver follows the session's push endpoint list: never made
// without a token, made with one, kept while the list stays (its running
// stream left alone; subscribed again after stopAll(), whatever the
// token), replaced when the list changed and a token is there (the old one
// goes), deleted when it changed without one.
TEST_F(SubscriptionTest, ReceiverIsKeptReplacedOrDeletedByEndpointList)
{
    std::weak_ptr<NotificationReceiver> previous;
    {
        SCOPED_TRACE("no token, no receiver yet: none made");
        setPushInfo({pushEndpoint()}, "");
        pump()->subscribe();
        EXPECT_EQ(pump()->currentReceiver().get(), nullptr);
        EXPECT_EQ(push().server().connectionsAccepted(), 0U);
    }
    {
        SCOPED_TRACE("a token: made and subscribed");
        setPushInfo({pushEndpoint()});
        pump()->subscribe();
        previous = pump()->currentReceiver();
        ASSERT_NE(previous.lock(), nullptr);
        ASSERT_TRUE(waitForSubscriptions(1));
        EXPECT_TRUE(pump()->isSubscribed());
    }
    {
        SCOPED_TRACE("a running stream: left alone");
        pump()->subscribe();
        EXPECT_EQ(pump()->currentReceiver().get(), previous.lock().get());
        EXPECT_TRUE(pump()->isSubscribed());
        EXPECT_EQ(push().server().connectionsAccepted(), 1U);
    }
    {
        SCOPED_TRACE("same list after stopAll: kept, subscribed again");
        pump()->stopAll();
        EXPECT_FALSE(pump()->isSubscribed());
        const auto kept = previous.lock();
        pump()->subscribe();
        EXPECT_EQ(pump()->currentReceiver().get(), kept.get());
        ASSERT_TRUE(waitForSubscriptions(2));
        EXPECT_TRUE(pump()->isSubscribed());
    }
    {
        SCOPED_TRACE("same list, no token: kept, subscribed with none");
        pump()->stopAll();
        setPushInfo({pushEndpoint()}, "");
        const auto kept = previous.lock();
        pump()->subscribe();
        EXPECT_EQ(pump()->currentReceiver().get(), kept.get());
        ASSERT_TRUE(waitForSubscriptions(3));
        EXPECT_EQ(push().subscriptions()[2].sessionId, "");
    }
    {
        SCOPED_TRACE("another list and a token: replaced");
        setPushInfo({pushEndpoint("localhost")});
        pump()->subscribe();
        EXPECT_TRUE(previous.expired());
        previous = pump()->currentReceiver();
        ASSERT_NE(previous.lock(), nullptr);
        ASSERT_TRUE(waitForSubscriptions(4));
        EXPECT_EQ(push().subscriptions()[3].sessionId, EventToken);
        EXPECT_TRUE(pump()->isSubscribed());
    }
    {
        SCOPED_TRACE("another list, no token: deleted");
        setPushInfo({pushEndpoint()}, "");
        pump()->subscribe();
        EXPECT_EQ(pump()->currentReceiver().get(), nullptr);
        EXPECT_TRUE(previous.expired());
        EXPECT_FALSE(pump()->isSubscribed());
        EXPECT_EQ(push().subscriptions().size(), 4U);
        EXPECT_TRUE(push().waitUntil([&] { return push().server().connectionsOpen() == 0; }));
    }
}

// A push host that drops six subscriptions in a row is asked again after
// pauses of at least 50, 100 and then 200 ms (the maximum), one connection
// at a time; the seventh subscription holds, and the pause stays at the
// maximum instead of doubling on.
TEST_F(SubscriptionTest, ResubscriptionBacksOffOneConnectionAtATime)
{
    for (int i = 0; i < 6; ++i)
        push().queueAnswer(PushPeer::Answer::Drop);
    pump()->subscribe();
    ASSERT_TRUE(waitForSubscriptions(7));
    // The one reply, the acceptance, has been read.
    ASSERT_TRUE(push().waitUntil([&] { return push().acknowledgementCount() >= 1; }));
    EXPECT_TRUE(pump()->isSubscribed());

    const auto subscriptions = push().subscriptions();
    ASSERT_EQ(subscriptions.size(), 7U);
    const std::chrono::milliseconds pauses[] = {Delay, 2 * Delay, MaxDelay, MaxDelay, MaxDelay, MaxDelay};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto gap = subscriptions[i + 1].at - subscriptions[i].at;
        // A pause is never shorter than asked, however busy the machine.
        EXPECT_GE(gap, pauses[i]);
    }
    EXPECT_EQ(pump()->nextResubscriptionDelay(), MaxDelay);
    for (const auto& subscription : subscriptions)
        EXPECT_EQ(subscription.connectionsOpen, 1U);
}

// While the pump stops (a push hangs at the request peer), stream failures
// and time-outs start nothing: no subscription for two maximum pauses.
TEST_F(SubscriptionTest, ReportsWhileStoppingStartNothing)
{
    peer().holdReplies();
    const std::size_t before = peer().requestCount();
    pump()->queueContactsSaved({annContact()});
    ASSERT_TRUE(peer().waitForRequests(before + 1));
    auto stopping = std::async(std::launch::async, [] { pump()->stop(); });
    ASSERT_TRUE(eventually([] { return pump()->isStopping(); }));

    pump()->onPushError(OperationStatus::Failed, false);
    pump()->onPushError(OperationStatus::TimedOut, false);
    EXPECT_FALSE(push().waitUntil([&] { return !push().subscriptions().empty(); }, 2 * MaxDelay));

    peer().releaseReplies();
    EXPECT_EQ(stopping.wait_for(CQ::Test::scaled(60s)), std::future_status::ready);
}

// Notes, at every end of synchronisation the session announces, why the
// session said it was not connected then (empty: connected).
class ConnectionAtEnds : public Listener
{
public:
    std::vector<int> kinds() const override { return {EventKind::SyncFinished}; }
    void onEvent(const Event&) override
    {
        std::string why = SessionImpl::getInstance()->connectionFailure();
        const std::lock_guard lock(m_mutex);
        m_told.push_back(std::move(why));
    }
    [[nodiscard]] std::vector<std::string> told() const
    {
        const std::lock_guard lock(m_mutex);
        return m_told;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_told;
};

// The push stream drops and the server takes no subscription for a while,
// nothing else going on (no pass, no local change): the pump announces an
// end of synchronisation at once, the session then saying why it is not
// connected, the server still counting as reachable. Once a subscription is
// taken again the reason is gone, and the pull that follows announces its
// end with nothing said.
TEST_F(SubscriptionTest, ALostPushChannelIsAnnouncedWithItsReason)
{
    pump()->subscribe();
    ASSERT_TRUE(waitForSubscriptions(1));
    ASSERT_TRUE(eventually([] { return pump()->isSubscribed(); }));
    EXPECT_EQ(SessionImpl::getInstance()->connectionFailure(), "");
    const auto ends = std::make_shared<ConnectionAtEnds>();
    ASSERT_EQ(SessionImpl::getInstance()->addListener(ends), Result::Ok);

    for (int i = 0; i < 3; ++i)
        push().queueAnswer(PushPeer::Answer::Drop);
    push().dropConnection();
    const auto toldDown = [&] {
        const auto told = ends->told();
        return !told.empty() && (told.front() == "the push stream failed" ||
                                 told.front() == "no push endpoint answered the subscription");
    };
    EXPECT_TRUE(eventually(toldDown)) << (ends->told().empty() ? "nothing told" : ends->told().front());
    EXPECT_TRUE(SessionImpl::getInstance()->isServerReachable());

    ASSERT_TRUE(waitForSubscriptions(5));
    EXPECT_TRUE(eventually([&] { return !ends->told().empty() && ends->told().back().empty(); }));
    EXPECT_TRUE(pump()->isSubscribed());
    EXPECT_EQ(SessionImpl::getInstance()->connectionFailure(), "");
    (void)SessionImpl::getInstance()->removeListener(ends);
}

// A subscription refused with 401 renews the tokens once; after the pause
// the pump subscribes again with the new event-session token.
TEST_F(SubscriptionTest, ARefusedTokenIsRenewedOnce)
{
    ServerInfo renewed = kernel().serverInfo();
    renewed.eventSessionToken = "renewed-event-token";
    renewed.notificationServers = {pushEndpoint()};
    kernel().provider().setAnswer(true, renewed);
    const std::size_t renewalsBefore = kernel().provider().callCount(true);
    push().queueAnswer(PushPeer::Answer::Reply, 401);

    pump()->subscribe();
    // Both replies read (the refusal and the acceptance).
    ASSERT_TRUE(push().waitUntil([&] { return push().acknowledgementCount() >= 2; }));
    EXPECT_TRUE(pump()->isSubscribed());

    EXPECT_EQ(kernel().provider().callCount(true), renewalsBefore + 1);
    const auto subscriptions = push().subscriptions();
    ASSERT_EQ(subscriptions.size(), 2U);
    EXPECT_EQ(subscriptions[0].sessionId, EventToken);
    EXPECT_EQ(subscriptions[1].sessionId, "renewed-event-token");
}

// 200 rounds of a subscribe() that replaces the receiver (the list
// alternates between two texts for the peer) racing a stopAll(): both
// return, and after a last stopAll() nothing is subscribed and every
// connection is closed.
TEST_F(SubscriptionTest, StopAllRacingAReplacingSubscribe)
{
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        setPushInfo({pushEndpoint(round % 2 == 0 ? "127.0.0.1" : "localhost")});
        std::promise<void> start;
        const std::shared_future<void> gate = start.get_future().share();
        auto subscribing = std::async(std::launch::async, [gate] {
            gate.wait();
            pump()->subscribe();
        });
        auto stopping = std::async(std::launch::async, [gate] {
            gate.wait();
            pump()->stopAll();
        });
        start.set_value();
        ASSERT_EQ(subscribing.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
        ASSERT_EQ(stopping.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    }
    pump()->stopAll();
    EXPECT_FALSE(pump()->isSubscribed());
    EXPECT_TRUE(push().waitUntil([&] { return push().server().connectionsOpen() == 0; }));
}

} // namespace CQ::Test
