#include "sync/RemoteEventer.h"

#include "records/DocumentEvents.h"
#include "support/RecordingListener.h"
#include "sync/ProtoEventer.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

using namespace CQ;
using CQ::Test::RecordingListener;

// Listeners registered with the remote eventer hear what the event pump
// broadcasts; one that lists no kinds is refused, and one whose owner let it
// go hears nothing more.
TEST(RemoteEventer, ForwardsToThePumpsBroadcaster)
{
    const auto eventer = RemoteEventer::getInstance();
    auto silent = std::make_shared<RecordingListener>(std::vector<int>{});
    EXPECT_EQ(eventer->addListener(silent), Result::Rejected);
    EXPECT_EQ(eventer->removeListener(silent), Result::Failed);

    auto kept = std::make_shared<RecordingListener>(std::vector<int>{EventKind::DocumentAdded});
    auto dropped = std::make_shared<RecordingListener>(std::vector<int>{EventKind::DocumentAdded});
    ASSERT_EQ(eventer->addListener(kept), Result::Ok);
    ASSERT_EQ(eventer->addListener(dropped), Result::Ok);
    const std::weak_ptr<RecordingListener> droppedWatch = dropped;
    dropped.reset();
    EXPECT_TRUE(droppedWatch.expired());

    const Document::ID document(1, 2, 3, 4);
    ProtoEventer::getInstance()->broadcast(
        DocumentEventImpl(Event::Info{7, EventKind::DocumentAdded}, document, DocumentParticipant::ID()));
    EXPECT_EQ(kept->received(), std::vector<int>{EventKind::DocumentAdded});
    EXPECT_EQ(eventer->removeListener(kept), Result::Ok);
}
