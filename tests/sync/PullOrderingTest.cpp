#include "documents/DocumentImpl.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/Eventually.h"
#include "sync/ServerEventFixture.h"

#include <gtest/gtest.h>

namespace CQ::Test {

using PullOrderingTest = ServerEventFixture;

// The server holds back the page that renames a document (older event)
// while a newer rename of it arrives through the push channel: once the
// page is released and the pull ends, the document has the newer name, in
// memory and as stored.
TEST_F(PullOrderingTest, PushedNewerChangeWinsOverHeldPage)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    setPosition(1000, true);
    queuePage({rename(1500, document, "Older")});
    const std::size_t before = peer().requestCount();

    peer().holdReplies();
    pump()->pullLast();
    ASSERT_TRUE(peer().waitForRequests(before + 1));
    pump()->queueEvent(rename(2000, document, "Newer"));
    // Handled by the incoming worker while the page is held: parked.
    ASSERT_TRUE(eventually([&] { return pump()->incomingTaskCount() == 0; }));
    EXPECT_EQ(pump()->parkedEventCount(), 1u);
    peer().releaseReplies();
    ASSERT_TRUE(pullDone());

    EXPECT_EQ(pump()->parkedEventCount(), 0u);
    EXPECT_EQ(document->getName(), "Newer");
    DocumentsStorage::Records records;
    ASSERT_EQ(Storage::getInstance()->documentsStorage()->loadDocument(document->getID(), records),
              Result::Ok);
    EXPECT_EQ(records.document.name, "Newer");
    EXPECT_EQ(position(), (ProtoEventer::PullPosition{1500, true}));
}

} // namespace CQ::Test
