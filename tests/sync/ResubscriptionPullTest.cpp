#include "documents/DocumentImpl.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "sync/ProtoEventer.h"
#include "sync/SubscriptionFixture.h"

#include <string>

#include <gtest/gtest.h>

namespace CQ::Test {

using ResubscriptionPullTest = SubscriptionFixture;

// Another device renames a document while the push stream is down. Once the
// pump has subscribed again it pulls, so the rename arrives without any
// synchronisation pass and the position moves past it.
TEST_F(ResubscriptionPullTest, AResubscriptionAfterADropPullsWhatWasMissed)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    setPosition(1000, true);
    pump()->subscribe();
    ASSERT_TRUE(waitForSubscriptions(1));
    ASSERT_TRUE(push().waitUntil([&] { return push().acknowledgementCount() >= 1; }));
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

} // namespace CQ::Test
