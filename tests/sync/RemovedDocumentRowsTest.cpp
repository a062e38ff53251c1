// Upload rows that outlive their document: a document removed on this device
// while its creation was still being answered leaves the content (DocumentUploaded) and
// preview (PreviewUploaded) upload rows the answer queued behind the removal.
#include "records/DocumentEvents.h"
#include "session/Session.h"
#include "storage/EventFilters.h"
#include "support/TestIdentifiers.h"
#include "sync/EventPumpFixture.h"
#include "sync/ProtoEventer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace CQ;
using CQ::Test::EventPumpFixture;
using CQ::Test::TestDoc;

using RemovedDocumentRowsTest = EventPumpFixture;

// Neither row can ever be pushed (there is no content or preview left to
// upload): they must not stay queued for good, where they keep the device
// from ever being idle (pendingEvents() true after every pass) and are
// pushed again by every pass.
TEST_F(RemovedDocumentRowsTest, UploadRowsOfADocumentNoLongerHereDoNotStayQueued)
{
    const auto storage = events();
    ASSERT_TRUE(storage);
    for (const int kind : {EventKind::DocumentUploaded, EventKind::PreviewUploaded})
        ASSERT_NE(
            storage->addEvent(DocumentEventImpl(Event::Info{0, kind}, TestDoc, DocumentParticipant::ID())),
            0);

    for (int pass = 0; pass <= ProtoEventer::MaxFailedPushes; ++pass) {
        pump()->pushAll();
        pump()->waitUntilIdle();
    }
    EXPECT_TRUE(storage->getEventRows(EventsStorage::Request::allEvents()).empty());
    EXPECT_FALSE(Session::pendingEvents());
}

} // namespace
