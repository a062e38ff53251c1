#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "protocol/ServerEventType.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "sync/ProtoEventer.h"
#include "sync/SubscriptionFixture.h"

#include <algorithm>
#include <string>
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
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    serveDocumentByID(document);
    ASSERT_EQ(DocumentManagerImpl::getInstance()->removeDocument(document->getID()), Result::Ok);
    const auto isLocal = [&] {
        std::vector<Object::ID> ids;
        return DocumentManagerImpl::getInstance()->getDocumentIDs(ids) == Result::Ok &&
               std::find(ids.begin(), ids.end(), document->getID()) != ids.end();
    };
    setPosition(1000, true);
    pump()->subscribe();
    ASSERT_TRUE(waitForSubscriptions(1));

    // Made by the signed-in user on another of their devices.
    EventInfo created = event(1001, ServerEventType::DocumentCreated, document->getID());
    created.set_user_id(42);
    peer().queue(corequill::CQ_DOCUMENT_INFO,
                 ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_INFO, 500)));
    queuePage({created});
    const LogCapture log;
    push().sendEvent(created);
    EXPECT_TRUE(eventually([&] { return isLocal(); }));
    EXPECT_TRUE(eventually([&] { return position() == ProtoEventer::PullPosition{1001, true}; }));
    EXPECT_TRUE(log.contains("got no usable reply from the server"));
    // Not brought by a resubscription (a quiet stream times out).
    EXPECT_EQ(push().subscriptions().size(), 1u);
}

} // namespace CQ::Test
