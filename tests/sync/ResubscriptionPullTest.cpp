#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "foundation/Listener.h"
#include "protocol/ServerEventType.h"
#include "records/KernelEvents.h"
#include "session/SessionImpl.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TestTime.h"
#include "sync/ProtoEventer.h"
#include "sync/SubscriptionFixture.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

class ResubscriptionPullTest : public SubscriptionFixture
{
protected:
    // A document of the server's, read to the server's end (1000), and the
    // pump subscribed, its stream acknowledged; null when that failed.
    std::shared_ptr<DocumentImpl> subscribedWithDocument()
    {
        const auto document = serverDocument();
        setPosition(1000, true);
        pump()->subscribe();
        const bool subscribed =
            waitForSubscriptions(1) && push().waitUntil([&] { return push().acknowledgementCount() >= 1; });
        return subscribed ? document : nullptr;
    }

    // The document created by the signed-in user on another of their devices.
    static EventInfo createdElsewhere(std::int64_t id, const std::shared_ptr<DocumentImpl>& document)
    {
        EventInfo created = event(id, ServerEventType::DocumentCreated, document->getID());
        created.set_user_id(42);
        return created;
    }
    // The next description of a document is answered 500.
    void failNextDescription()
    {
        peer().queue(corequill::CQ_DOCUMENT_INFO,
                     ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_INFO, 500)));
    }
    // A pull started and held at its first event page (answered `page` once
    // released); false when it did not ask.
    bool pullHeldAtItsPage(std::vector<EventInfo> page)
    {
        queuePage(std::move(page));
        const std::size_t pages = pageRequests().size();
        peer().holdRepliesTo(corequill::CQ_EVENTS_LIST);
        pump()->pullLast();
        return eventually([&] { return pageRequests().size() > pages; });
    }
};

// Another device renames a document while the push stream is down. Once the
// pump has subscribed again it pulls, so the rename arrives without any
// synchronisation pass and the position moves past it.
TEST_F(ResubscriptionPullTest, AResubscriptionAfterADropPullsWhatWasMissed)
{
    const auto document = subscribedWithDocument();
    ASSERT_TRUE(document);
    const std::size_t pulls = pageRequests().size();

    queuePage({rename(1001, document, "Renamed while away")});
    const LogCapture log;
    push().dropConnection();
    ASSERT_TRUE(waitForSubscriptions(2));
    EXPECT_TRUE(eventually([&] { return document->getName() == "Renamed while away"; }));
    ASSERT_TRUE(pullDone());
    EXPECT_GT(pageRequests().size(), pulls);
    EXPECT_EQ(position(), (ProtoEventer::PullPosition{1001, true}));
    EXPECT_TRUE(log.contains("push stream failed; subscribing again in"));
}

// The pull after a resubscription meets a server failing for a moment (its
// event page answered 500). Nothing else happens: no pass, no further drop.
// The pump reads to the server's end again by itself, after a bounded
// pause, and the rename arrives.
TEST_F(ResubscriptionPullTest, APullThatEndedShortIsMadeAgainByItself)
{
    const auto document = subscribedWithDocument();
    ASSERT_TRUE(document);

    queueStatus(500);
    queuePage({rename(1001, document, "Renamed while away")});
    const LogCapture log;
    push().dropConnection();
    ASSERT_TRUE(waitForSubscriptions(2));
    EXPECT_TRUE(eventually([&] { return document->getName() == "Renamed while away"; }));
    EXPECT_TRUE(eventually([&] { return position() == ProtoEventer::PullPosition{1001, true}; }));
    EXPECT_TRUE(log.contains("event page got status 500"));
    // Not brought by a later resubscription (a quiet stream times out).
    EXPECT_EQ(push().subscriptions().size(), 2u);
}

// A pushed event whose document the server does not describe for a moment
// (500) is left unapplied; the pump pulls it again by itself and the
// document arrives, without a pass.
TEST_F(ResubscriptionPullTest, APushedEventLeftWithoutAnAnswerComesWithAPull)
{
    const auto document = serverOnlyDocument();
    ASSERT_TRUE(document);
    setPosition(1000, true);
    pump()->subscribe();
    ASSERT_TRUE(waitForSubscriptions(1));

    const EventInfo created = createdElsewhere(1001, document);
    failNextDescription();
    queuePage({created});
    const LogCapture log;
    push().sendEvent(created);
    EXPECT_TRUE(eventually([&] { return isLocal(document->getID()); }));
    EXPECT_TRUE(eventually([&] { return position() == ProtoEventer::PullPosition{1001, true}; }));
    EXPECT_TRUE(log.contains("got no usable reply from the server"));
    // Not brought by a resubscription (a quiet stream times out).
    EXPECT_EQ(push().subscriptions().size(), 1u);
}

// The same event pushed while a pull runs: parked, it is applied as that
// pull reaches the server's end (before the event) and is left for want of
// an answer. That pull's end does not answer for it: the pump pulls again
// by itself and the document arrives.
TEST_F(ResubscriptionPullTest, APushedEventLeftDuringAPullComesWithTheNextPull)
{
    const auto document = serverOnlyDocument();
    ASSERT_TRUE(document);
    setPosition(1000, true);
    const EventInfo created = createdElsewhere(1001, document);
    failNextDescription();

    ASSERT_TRUE(pullHeldAtItsPage({}));
    queuePage({created});
    pump()->queueEvent(created);
    ASSERT_TRUE(eventually([&] { return pump()->parkedEventCount() == 1; }));
    const LogCapture log;
    peer().releaseReplies();

    EXPECT_TRUE(eventually([&] { return isLocal(document->getID()); }));
    EXPECT_TRUE(eventually([&] { return position() == ProtoEventer::PullPosition{1001, true}; }));
    EXPECT_TRUE(log.contains("got no usable reply from the server"));
}

// The pump's own pull to the server's end is refused (the session holds no
// token for a while, as during its renewal): it is owed still, and tried
// again after the next pause; once the token is back, the document arrives.
TEST_F(ResubscriptionPullTest, APullRefusedForAMomentIsMadeAgain)
{
    const auto document = serverOnlyDocument();
    ASSERT_TRUE(document);
    setPosition(1000, true);
    const EventInfo created = createdElsewhere(1001, document);
    failNextDescription();
    queuePage({created});
    // Pauses long enough for the token to go before the first try.
    ProtoEventer::SubscriptionTimings timings = KernelSessionFixture::shortSubscriptionTimings();
    timings.retryFirstDelay = scaled(std::chrono::milliseconds{500});
    timings.retryMaxDelay = timings.retryFirstDelay;
    pump()->setSubscriptionTimings(timings);

    const LogCapture log;
    pump()->queueEvent(created);
    ASSERT_TRUE(eventually([&] { return log.contains("got no usable reply from the server"); }));
    kernel().dropSessionToken();
    constexpr const char* again = "pull: reading to the server's end again by itself";
    EXPECT_TRUE(eventually([&] { return log.count(again) >= 2; }));
    EXPECT_FALSE(isLocal(document->getID()));

    SessionImpl::getInstance()->setServerInfo(kernel().serverInfo());
    EXPECT_TRUE(eventually([&] { return isLocal(document->getID()); }));
    EXPECT_TRUE(eventually([&] { return position() == ProtoEventer::PullPosition{1001, true}; }));
}

// More pushed events come during a pull than are parked (its page was read
// before them); the last renames a document. The one beyond the bound is
// left to the next pull, which the pump makes by itself: the rename shows.
TEST_F(ResubscriptionPullTest, PushedEventsBeyondTheParkingBoundComeWithAPull)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    setPosition(1000, true);
    std::vector<EventInfo> pushed;
    for (std::size_t i = 1; i <= ProtoEventer::MaxParkedEvents; ++i)
        pushed.push_back(event(1000 + static_cast<std::int64_t>(i), 0, document->getID()));
    const std::int64_t last = 1000 + static_cast<std::int64_t>(ProtoEventer::MaxParkedEvents) + 1;
    pushed.push_back(rename(last, document, "Renamed beyond the bound"));

    ASSERT_TRUE(pullHeldAtItsPage({}));
    queuePage(pushed);
    for (const EventInfo& event : pushed)
        pump()->queueEvent(event);
    ASSERT_TRUE(eventually([&] { return pump()->incomingTaskCount() == 0; }));
    ASSERT_EQ(pump()->parkedEventCount(), ProtoEventer::MaxParkedEvents);
    peer().releaseReplies();

    EXPECT_TRUE(eventually([&] { return document->getName() == "Renamed beyond the bound"; }));
    EXPECT_TRUE(eventually([&] {
        return position() == ProtoEventer::PullPosition{static_cast<std::uint64_t>(last), true};
    }));
}

// Session events as they came, each with whether the session read as failed
// then (what the window shows when it hears SyncFinished).
class OutcomeListener : public Listener
{
public:
    std::vector<int> kinds() const override { return {EventKind::SyncStarted, EventKind::SyncFinished}; }
    void onEvent(const Event& event) override
    {
        const bool failed = SessionImpl::getInstance()->syncFailed();
        const std::lock_guard lock(m_mutex);
        m_heard.emplace_back(event.info().eventType, failed);
    }
    [[nodiscard]] bool heard(int kind, bool failed) const
    {
        const std::lock_guard lock(m_mutex);
        return std::find(m_heard.begin(), m_heard.end(), std::make_pair(kind, failed)) != m_heard.end();
    }
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_heard.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, bool>> m_heard;
};

// A pushed event left for want of an answer makes the pump pull by itself,
// and that pull and every one after it fail (the event page answers 500):
// the session hears the end of such a pull with the failure showing. Once
// the server answers, a pull's end shows it recovered, and the session is
// signed in, not synchronising.
TEST_F(ResubscriptionPullTest, APullThePumpMakesByItselfAnnouncesItsEndWithItsOutcome)
{
    const auto document = serverOnlyDocument();
    ASSERT_TRUE(document);
    setPosition(1000, true);
    const auto listener = std::make_shared<OutcomeListener>();
    ASSERT_EQ(SessionImpl::getInstance()->addListener(listener), Result::Ok);
    peer().setHandler(corequill::CQ_EVENTS_LIST, [](const ProtocolPeer::Request& request) {
        return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request, 500));
    });
    failNextDescription();

    pump()->queueEvent(createdElsewhere(1001, document));
    EXPECT_TRUE(eventually([&] { return listener->heard(EventKind::SyncFinished, true); }));

    listener->clear();
    queuePage({createdElsewhere(1001, document)});
    peer().answer(corequill::CQ_EVENTS_LIST, [](const ProtocolPeer::Request&, ProtocolPeer::Response& reply) {
        reply.mutable_events_list()->set_error_code(0);
    });
    EXPECT_TRUE(eventually([&] { return isLocal(document->getID()); }));
    EXPECT_TRUE(eventually([&] { return listener->heard(EventKind::SyncFinished, false); }));
    ASSERT_TRUE(pullDone());
    EXPECT_TRUE(eventually([] { return SessionImpl::getInstance()->state() == SessionImpl::SignedIn; }));
    EXPECT_EQ(SessionImpl::getInstance()->removeListener(listener), Result::Ok);
}

} // namespace CQ::Test
