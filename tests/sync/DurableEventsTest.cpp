// A recorded change is in the events queue when its recording returns, not
// only once the store stage gets to it: a process killed right after the
// change was reported done still sends it at its next start.
#include "records/DocumentEvents.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "support/TestIdentifiers.h"
#include "sync/EventPumpFixture.h"
#include "sync/ProtoEventer.h"

#include <future>
#include <memory>
#include <tuple>

#include <gtest/gtest.h>

namespace {

using namespace CQ;
using CQ::Test::EventPumpFixture;
using CQ::Test::TestDoc;

using DurableEventsTest = EventPumpFixture;

TEST_F(DurableEventsTest, ARecordedEventIsStoredBeforeTheRecordingReturns)
{
    const auto storage = events();
    ASSERT_TRUE(storage);
    // The store stage is held until the end of the test.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pump()->setStoreHookForTests([released] { released.wait(); });

    pump()->queueEvent(std::make_shared<DocumentEventImpl>(Event::Info{0, EventKind::DocumentRead}, TestDoc,
                                                           DocumentParticipant::ID()));
    const auto rows = storage->getEventRows(EventsStorage::Request::allEvents());

    release.set_value();
    pump()->setStoreHookForTests({});
    pump()->waitUntilIdle();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<0>(rows.front()).eventType & ~EventsStorage::FailedMark, EventKind::DocumentRead);
}

} // namespace
