#include "documents/DocumentImpl.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/Eventually.h"
#include "sync/ServerEventFixture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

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

// A newer rename comes through the push channel and is applied as it comes
// while the stored position is more than a page below it (the last pull ended
// short, or the stream was down): the next pull's first page is full and
// brings another device's older rename, and the pushed one comes in a later
// page, where it is not applied again. The document keeps the newer name.
TEST_F(PullOrderingTest, PushedNewerChangeHoldsAgainstAnOlderOneInAnEarlierPage)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    setPosition(1000, true);
    const std::int64_t pushed = 1000 + 2 * ProtoEventer::PageSize;
    pump()->queueEvent(rename(pushed, document, "Newer"));
    ASSERT_TRUE(eventually([&] { return document->getName() == "Newer"; }));
    ASSERT_TRUE(pullDone());

    std::vector<EventInfo> first{rename(1001, document, "Older")};
    while (first.size() < static_cast<std::size_t>(ProtoEventer::PageSize))
        first.push_back(event(first.back().event_id() + 1, 0, document->getID()));
    queuePage(std::move(first));
    queuePage({rename(pushed, document, "Newer")});
    pump()->pullLast();
    ASSERT_TRUE(pullDone());

    EXPECT_EQ(document->getName(), "Newer");
    DocumentsStorage::Records records;
    ASSERT_EQ(Storage::getInstance()->documentsStorage()->loadDocument(document->getID(), records),
              Result::Ok);
    EXPECT_EQ(records.document.name, "Newer");
    EXPECT_EQ(position(), (ProtoEventer::PullPosition{static_cast<std::uint64_t>(pushed), true}));
}

} // namespace CQ::Test
