// A document's rows reach the server in the order they were recorded, also
// when a change is made while older rows of its document still wait in the
// queue (left by an earlier run, or behind a failed push): the change's row
// waits for them, and follows by itself once they are gone.
#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "protocol/ProtoConversions.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "sync/ServerEventFixture.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

using Request = EventsStorage::Request;

// Whether `request` is about `fieldID`: a field update carrying it, or a
// field deletion naming it.
bool names(const corequill::CoreQuillRequest& request, const Object::ID& fieldID)
{
    if (request.has_document_field_update()) {
        for (const auto& field : request.document_field_update().fields())
            if (idFromProto(field.field_id()) == fieldID)
                return true;
    }
    if (request.has_document_field_delete()) {
        for (const auto& id : request.document_field_delete().fields())
            if (idFromProto(id) == fieldID)
                return true;
    }
    return false;
}

class DocumentRowOrderTest : public ServerEventFixture
{
protected:
    static std::shared_ptr<EventsStorage> queue() { return Storage::getInstance()->eventsStorage(); }

    // Positions (in arrival order) of the requests of `type`, and of those
    // naming `fieldID` when one is given.
    std::vector<std::size_t> positionsOf(int type, const std::optional<Object::ID>& fieldID = std::nullopt)
    {
        std::vector<std::size_t> found;
        const auto received = peer().received();
        for (std::size_t i = 0; i < received.size(); ++i) {
            const auto& request = received[i].request;
            if (request.message_type() == type && (!fieldID || names(request, *fieldID)))
                found.push_back(i);
        }
        return found;
    }

    bool queued(std::int64_t rowID)
    {
        return !queue()->getEventRows(Request::byEventIDs({static_cast<std::uint64_t>(rowID)})).empty();
    }
};

} // namespace

// The earlier row stands in the queue as an earlier run left it; the change
// is made here and goes through the push stage at once. While the earlier
// row waits, nothing of the change reaches the server: a field placed on a
// document whose creation is still queued would be refused (the server
// knows no such document) and lost. A pass that takes only the earlier row
// (as a pass that read the queue before the change was made) delivers it,
// and the change follows without another pass.
TEST_F(DocumentRowOrderTest, AChangeWaitsForTheRowsQueuedBeforeItOfItsDocument)
{
    struct Case
    {
        const char* scenario;
        int earlierKind;           // the row left queued
        int earlierRequest;        // what it sends
        int laterRequest;          // what the change sends
        bool deletesTheFirstField; // the change: a deletion of the document's first field, else a new field
        int earlierRows;           // how many such rows are left queued
    };
    for (const Case& c : {
             Case{"the document's creation, then a field placed", EventKind::DocumentAdded,
                  corequill::CQ_DOCUMENT_CREATE, corequill::CQ_DOCUMENT_FIELD_UPDATE, false, 1},
             Case{"a field's change, then its deletion", EventKind::FieldChanged,
                  corequill::CQ_DOCUMENT_FIELD_UPDATE, corequill::CQ_DOCUMENT_FIELD_DELETE, true, 1},
             Case{"three changes of a field, then its deletion", EventKind::FieldChanged,
                  corequill::CQ_DOCUMENT_FIELD_UPDATE, corequill::CQ_DOCUMENT_FIELD_DELETE, true, 3},
         }) {
        SCOPED_TRACE(c.scenario);
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        const auto store = document->getContentImpl()->getAnnotationStoreImpl();
        const Object::ID first = fieldsOf(document).front()->getID();
        std::vector<std::uint64_t> earlierRows;
        for (int i = 0; i < c.earlierRows; ++i) {
            const std::int64_t row =
                c.earlierKind == EventKind::DocumentAdded
                    ? queue()->addEvent(DocumentEventImpl(Event::Info{0, EventKind::DocumentAdded},
                                                          document->getID(),
                                                          DocumentParticipant::noParticipant()))
                    : queue()->addEvent(DocumentAnnotationEventImpl(Event::Info{0, EventKind::FieldChanged},
                                                                    document->getID(), first,
                                                                    DocumentParticipant::noParticipant()));
            ASSERT_GT(row, 0);
            earlierRows.push_back(static_cast<std::uint64_t>(row));
        }
        const auto isEarlier = [&earlierRows](std::int64_t row) {
            return std::find(earlierRows.begin(), earlierRows.end(), static_cast<std::uint64_t>(row)) !=
                   earlierRows.end();
        };

        // Two fields placed: the second waits for the first as well, and is
        // handed on once the first is delivered.
        std::vector<Object::ID> changed;
        if (c.deletesTheFirstField) {
            ASSERT_EQ(store->deleteAnnotation(first), Result::Ok);
            changed.push_back(first);
        } else {
            for (const double y : {0.4, 0.6}) {
                Object::ID placed;
                ASSERT_EQ(store->createAnnotation(AnnotationData::TypeText, 0, DocumentParticipant::ID(),
                                                  Rect{0.4, y, 0.2, 0.05}, placed),
                          Result::Ok);
                changed.push_back(placed);
            }
        }
        ASSERT_TRUE(drain());
        for (const Object::ID& field : changed)
            EXPECT_TRUE(positionsOf(c.laterRequest, field).empty()) << "sent while an earlier row waits";
        std::vector<std::int64_t> changeRows;
        for (const auto& row : queue()->getEventRows(Request::allEvents()))
            if (!isEarlier(std::get<0>(row).eventID))
                changeRows.push_back(std::get<0>(row).eventID);
        EXPECT_EQ(changeRows.size(), changed.size());

        pump()->pushBy(Request::byEventIDs(earlierRows), 1, {});
        ASSERT_TRUE(drain());
        for (const std::uint64_t row : earlierRows)
            EXPECT_FALSE(queued(static_cast<std::int64_t>(row)));
        for (const std::int64_t row : changeRows)
            EXPECT_FALSE(queued(row)) << "the change did not follow the earlier row";
        const std::vector<std::size_t> before = positionsOf(c.earlierRequest);
        for (const Object::ID& field : changed) {
            const std::vector<std::size_t> later = positionsOf(c.laterRequest, field);
            ASSERT_FALSE(later.empty());
            if (c.earlierKind == EventKind::DocumentAdded) {
                ASSERT_FALSE(before.empty());
                EXPECT_GT(later.front(), before.back());
            }
        }
    }
}

} // namespace CQ::Test
