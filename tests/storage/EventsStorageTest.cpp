#include "storage/EventsStorage.h"

#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "storage/sd/database.h"
#include "storage/sd/query.h"
#include "support/EventText.h"
#include "support/ForkedChild.h"
#include "support/PowerCutFileSystem.h"
#include "support/RawDatabase.h"
#include "support/TempFolder.h"
#include "support/TestIdentifiers.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <sqlcipher/sqlite3.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using CQ::Test::NoDocText;
using CQ::Test::TestDoc;
using CQ::Test::TestDocText;
using namespace CQ;
using CQ::Test::eventText;
using CQ::Test::RawDatabase;
using CQ::Test::TempFolder;
using ID = Object::ID;
using ParticipantID = DocumentParticipant::ID;
using PID = DocumentParticipant::ID;
using Request = EventsStorage::Request;

namespace {

const ID kOther(0xa, 0xb, 0xc, 0xd);
const std::string kOtherText = "0000000d0000000c0000000b0000000a";
const PID kActor = PID::fromUser(7);

Event::Info recorded(std::int32_t kind)
{
    return Event::Info{0, kind};
}

std::vector<std::shared_ptr<Event>> oneOfEveryFamily()
{
    const ContactInfo byUser(PID::fromUser(9'000'000'001), -5, "Zoë", "O'Neil \"Q\"", "Co\\", "z@x.example",
                             "https://a.example/z.png", EventKind::FileUploaded);
    const ContactInfo byEmail(PID::fromEmail("old@x.example"), 12, "E", "", "", "new@x.example", "", 7);
    return {
        std::make_shared<SessionEventImpl>(recorded(EventKind::SyncStarted)),
        std::make_shared<LegalsEventImpl>(recorded(EventKind::InitialsChanged)),
        std::make_shared<LegalsEventImpl>(recorded(EventKind::SignatureChanged)),
        std::make_shared<ContactEventImpl>(recorded(EventKind::ContactsSaved),
                                           std::vector<ContactInfo>{byUser, byEmail}),
        std::make_shared<ContactEventImpl>(
            recorded(EventKind::ContactsRemoved),
            std::vector<PID>{PID::fromUser(1LL << 40), PID::fromEmail("o'brien@x.example")}),
        std::make_shared<DocumentEventImpl>(recorded(EventKind::DocumentAdded), TestDoc, kActor),
        std::make_shared<DocumentRemoveEventImpl>(recorded(EventKind::DocumentRemoved), TestDoc,
                                                  "Vertrag \"final\".pdf", kActor, ContactInfo()),
        std::make_shared<DocumentProgressEventImpl>(recorded(EventKind::DocumentUploadProgress), TestDoc,
                                                    0.1f, kActor),
        std::make_shared<DocumentResultEventImpl>(recorded(EventKind::DocumentDownloadFinished), TestDoc, -1,
                                                  kActor),
        std::make_shared<DocumentAnnotationEventImpl>(recorded(EventKind::FieldChanged), TestDoc, kOther,
                                                      kActor),
        std::make_shared<DocumentParticipantEventImpl>(recorded(EventKind::ParticipantInvited), TestDoc,
                                                       PID::fromUser(-3), kActor),
        std::make_shared<DocumentParticipantEventImpl>(recorded(EventKind::ParticipantRemoved), TestDoc,
                                                       PID::fromEmail("p@x.example"), kActor),
        std::make_shared<DocumentFieldsUpdateEventImpl>(recorded(EventKind::DocumentPropertiesChanged),
                                                        TestDoc, kActor,
                                                        DocumentFieldsUpdateEventImpl::Fields(0b101001)),
        std::make_shared<DocumentChangeParentEventImpl>(recorded(EventKind::DocumentMoved), TestDoc, kOther,
                                                        kActor),
        std::make_shared<FileEventImpl>(recorded(EventKind::FileUploaded), kOther, TestDoc),
        std::make_shared<FileProgressEventImpl>(recorded(EventKind::FileUploadProgress), kOther, TestDoc,
                                                0.3f),
    };
}

class EventsStorageTest : public ::testing::Test
{
protected:
    // The first column of the first row, read on a connection of its own.
    std::string rawText(const std::string& sql) { return RawDatabase(m_path).text(sql, "(no row)"); }

    std::vector<std::string> enumerate(const Request& request = Request::allEvents())
    {
        std::vector<std::string> seen;
        const Result result = m_events.enumEvents(request, [&](const Event& event) {
            seen.push_back(eventText(event));
            return true;
        });
        if (result != Result::Ok)
            seen.push_back("result " + std::to_string(toInt(result)));
        return seen;
    }

    TempFolder m_temp;
    std::string m_path = m_temp / "e";
    EventsStorage m_events{m_path, ""};
};

} // namespace

// Every event family the pump records, contact events included, comes back
// from the queue equal to what was stored, carrying its row number.
TEST_F(EventsStorageTest, EveryFamilyRoundTrips)
{
    const auto events = oneOfEveryFamily();
    std::vector<std::int64_t> rowIDs;
    std::vector<std::string> expected;
    for (const auto& event : events) {
        rowIDs.push_back(m_events.addEvent(*event));
        ASSERT_GT(rowIDs.back(), 0) << eventText(*event);
        expected.push_back(eventText(*event));
    }

    std::vector<std::int64_t> seenIDs;
    std::vector<std::string> seen;
    ASSERT_EQ(m_events.enumEvents([&](const Event& event) {
        seenIDs.push_back(event.info().eventID);
        seen.push_back(eventText(event));
        if (const auto* e = dynamic_cast<const DocumentEvent*>(&event)) {
            EXPECT_TRUE(e->participant().isNone());
        }
        return true;
    }),
              Result::Ok);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seenIDs, rowIDs);
    EXPECT_EQ(m_events.count(), static_cast<std::int64_t>(events.size()));
}

// The stored rows hold the exact document texts and compact, key-sorted JSON
// payloads; a name with bytes that are not UTF-8 is stored with U+FFFD.
TEST_F(EventsStorageTest, StoresExactPayloadTexts)
{
    const struct
    {
        std::shared_ptr<Event> event;
        std::string documentText;
        std::string data;
    } cases[] = {
        {std::make_shared<DocumentEventImpl>(recorded(EventKind::DocumentAdded), TestDoc, kActor),
         TestDocText, "null"},
        {std::make_shared<FileProgressEventImpl>(recorded(EventKind::FileDownloadProgress), kOther, TestDoc,
                                                 0.5f),
         TestDocText, "{\"file\":\"" + kOtherText + "\",\"progress\":0.5}"},
        {std::make_shared<DocumentFieldsUpdateEventImpl>(recorded(EventKind::DocumentPropertiesChanged),
                                                         TestDoc, kActor,
                                                         DocumentFieldsUpdateEventImpl::Fields(0b100001)),
         TestDocText, R"({"fields":"100001"})"},
        {std::make_shared<DocumentParticipantEventImpl>(recorded(EventKind::ParticipantChanged), TestDoc,
                                                        PID::fromUser(42), kActor),
         TestDocText, R"({"user":42})"},
        {std::make_shared<DocumentParticipantEventImpl>(recorded(EventKind::ParticipantFieldsChanged),
                                                        TestDoc, PID::fromEmail("a@b.example"), kActor),
         TestDocText, R"({"user_email":"a@b.example"})"},
        {std::make_shared<DocumentResultEventImpl>(recorded(EventKind::DocumentDownloadFinished), TestDoc, -1,
                                                   kActor),
         TestDocText, R"({"result":4294967295})"},
        {std::make_shared<DocumentRemoveEventImpl>(recorded(EventKind::DocumentRemoved), TestDoc, "Q\"1\xff",
                                                   kActor, ContactInfo()),
         TestDocText, "{\"name\":\"Q\\\"1\xEF\xBF\xBD\"}"},
        {std::make_shared<FileEventImpl>(recorded(EventKind::FileDeleted), kOther), NoDocText,
         "{\"file\":\"" + kOtherText + "\"}"},
        {std::make_shared<SessionEventImpl>(recorded(EventKind::SyncStarted)), NoDocText, "null"},
        {std::make_shared<ContactEventImpl>(
             recorded(EventKind::ContactsRemoved),
             std::vector<PID>{PID::fromUser(42), PID::fromEmail("a@b.example")}),
         NoDocText, R"({"participants":[42,"a@b.example"]})"},
        {std::make_shared<ContactEventImpl>(recorded(EventKind::ContactsSaved),
                                            std::vector<ContactInfo>{ContactInfo(
                                                PID::fromUser(42), 7, "A", "B", "Co", "a@b.example", "", 3)}),
         NoDocText,
         R"({"contacts":[{"avatar":"","company":"Co","email":"a@b.example","firstname":"A","id":7,)"
         R"("lastname":"B","type":3,"user":42}]})"},
    };
    for (const auto& c : cases) {
        const std::int64_t id = m_events.addEvent(*c.event);
        ASSERT_GT(id, 0);
        const std::string where = " FROM Events WHERE eventID=" + std::to_string(id);
        EXPECT_EQ(rawText("SELECT eventType" + where), std::to_string(c.event->info().eventType));
        EXPECT_EQ(rawText("SELECT documentID" + where), c.documentText) << eventText(*c.event);
        EXPECT_EQ(rawText("SELECT eventData" + where), c.data) << eventText(*c.event);
    }
    // The replaced name still rebuilds, so one bad name blocks nothing.
    EXPECT_EQ(enumerate(Request::byEventType(EventKind::DocumentRemoved)),
              std::vector<std::string>{"kind 65 doc " + TestDocText + " name Q\"1\xEF\xBF\xBD"});
}

// A marked row keeps its mark once, is found by its marked type, and comes
// back with its plain kind; the reserved row cannot be marked or removed.
TEST_F(EventsStorageTest, MarkedRowComesBackWithPlainKind)
{
    const std::int64_t id =
        m_events.addEvent(DocumentEventImpl(recorded(EventKind::DocumentAdded), TestDoc, kActor));
    ASSERT_EQ(m_events.markEvent(id), Result::Ok);
    ASSERT_EQ(m_events.markEvent(id), Result::Ok);
    EXPECT_EQ(rawText("SELECT eventType FROM Events WHERE eventID=" + std::to_string(id)), "32832");

    EXPECT_EQ(enumerate(Request::byEventType(0x8040) && Request::byDocumentID(TestDoc)),
              std::vector<std::string>{"kind 64 doc " + TestDocText});
    EXPECT_EQ(enumerate(Request::byEventType(EventKind::DocumentAdded)),
              std::vector<std::string>{"result 3"});

    EXPECT_EQ(m_events.markEvent(0), Result::Failed);
    EXPECT_EQ(m_events.removeEvent(0), Result::Failed);
    EXPECT_EQ(m_events.removeEvents(std::string()), Result::Failed);
    EXPECT_EQ(m_events.removeEvents(Request()), Result::Failed);
    EXPECT_EQ(rawText("SELECT eventType || ' ' || eventData FROM Events WHERE eventID=0"), "0 0 0");
    EXPECT_EQ(m_events.count(), 1);
}

// The position starts at (0, false), keeps the largest 64-bit value, and
// reads a damaged text as far as it goes.
TEST_F(EventsStorageTest, SyncPositionRoundTrips)
{
    EXPECT_EQ(rawText("SELECT eventData FROM Events WHERE eventID=0"), "0 0");
    EXPECT_EQ(m_events.getSyncPosition(), EventsStorage::SyncPosition{});

    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(m_events.setSyncPosition(largest, true), Result::Ok);
    EXPECT_EQ(rawText("SELECT eventData FROM Events WHERE eventID=0"), "18446744073709551615 1");
    EXPECT_EQ(m_events.getSyncPosition(), (EventsStorage::SyncPosition{largest, true}));
    EXPECT_EQ(m_events.setSyncPosition(5, false), Result::Ok);
    EXPECT_EQ(m_events.getSyncPosition(), (EventsStorage::SyncPosition{5, false}));
    // Lists still to load follow as a third number, only when there are any.
    EXPECT_EQ(m_events.setSyncPosition(6, true, 6), Result::Ok);
    EXPECT_EQ(rawText("SELECT eventData FROM Events WHERE eventID=0"), "6 1 6");
    EXPECT_EQ(m_events.getSyncPosition(), (EventsStorage::SyncPosition{6, true, 6}));
    EXPECT_EQ(m_events.setSyncPosition(6, true), Result::Ok);
    EXPECT_EQ(rawText("SELECT eventData FROM Events WHERE eventID=0"), "6 1");

    const struct
    {
        const char* stored;
        EventsStorage::SyncPosition expected;
    } damaged[] = {{"77", {77, false}},
                   {"77 x", {77, false}},
                   {"x 1", {0, false}},
                   {"77 1 x", {77, true}},
                   {"", {0, false}}};
    for (const auto& d : damaged) {
        RawDatabase(m_path).exec(std::string("UPDATE Events SET eventData='") + d.stored +
                                 "' WHERE eventID=0");
        EXPECT_EQ(m_events.getSyncPosition(), d.expected) << d.stored;
    }
    RawDatabase(m_path).exec("DELETE FROM Events WHERE eventID=0");
    EXPECT_EQ(m_events.setSyncPosition(9, true), Result::Failed) << "the reserved row is gone";
    EXPECT_EQ(m_events.getSyncPosition(), EventsStorage::SyncPosition{});

    // Reopening the file keeps an existing reserved row.
    RawDatabase(m_path).exec(
        "INSERT INTO Events (eventID, eventType, documentID, eventData) VALUES (0, 0, '0', '12 1')");
    EventsStorage reopened(m_path, "");
    EXPECT_EQ(reopened.getSyncPosition(), (EventsStorage::SyncPosition{12, true}));
}

// Rows that cannot be rebuilt are passed over, not an end to the queue; the
// function may call back into the storage, and its false ends the walk.
TEST_F(EventsStorageTest, UnrebuildableRowsArePassedOver)
{
    const auto row = [](std::int32_t kind, const std::string& data) {
        return EventsStorage::EventRow{recorded(kind), TestDoc, data};
    };
    ASSERT_GT(m_events.insertEvent(row(EventKind::DocumentAdded, "null")), 0);
    ASSERT_GT(m_events.insertEvent(row(EventKind::DocumentRemoved, "{\"name\"")), 0); // not JSON
    ASSERT_GT(m_events.insertEvent(row(EventKind::DocumentPropertiesChanged, R"({"fields":"10x"})")),
              0);                                                                             // not bits
    ASSERT_GT(m_events.insertEvent(row(EventKind::FieldChanged, R"({"annotation":42})")), 0); // wrong type
    ASSERT_GT(m_events.insertEvent(row(EventKind::FileUploaded, R"({"file":"abc"})")),
              0);                                         // not an identifier
    ASSERT_GT(m_events.insertEvent(row(15, "null")), 0);  // contacts not stored
    ASSERT_GT(m_events.insertEvent(row(999, "null")), 0); // unknown kind
    // Numbers the payload's integer cannot hold.
    ASSERT_GT(m_events.insertEvent(row(EventKind::DocumentDownloadFinished, R"({"result":1e20})")), 0);
    ASSERT_GT(m_events.insertEvent(row(EventKind::ParticipantInvited, R"({"user":-1e300})")), 0);
    ASSERT_GT(m_events.insertEvent(row(16, R"({"participants":[1,9.3e18]})")), 0);
    ASSERT_GT(m_events.insertEvent(row(15, R"({"contacts":[{"avatar":"","company":"","email":"",)"
                                           R"("firstname":"","id":1,"lastname":"","type":-1.0,"user":1}]})")),
              0);
    RawDatabase(m_path).exec(
        "INSERT INTO Events (eventType, documentID, eventData) VALUES (64, 'doc', 'null')");
    ASSERT_GT(m_events.insertEvent(row(EventKind::DocumentPropertiesChanged, R"({"fields":"1001"})")),
              0); // short: low bits
    ASSERT_GT(m_events.insertEvent(row(EventKind::DocumentRead, "null")), 0);

    std::vector<std::string> delivered;
    ASSERT_EQ(m_events.enumEvents([&](const Event& event) {
        delivered.push_back(eventText(event));
        EXPECT_EQ(m_events.removeEvent(event.info().eventID), Result::Ok);
        return true;
    }),
              Result::Ok);
    EXPECT_EQ(delivered, (std::vector<std::string>{"kind 64 doc " + TestDocText,
                                                   "kind 91 doc " + TestDocText + " fields 001001",
                                                   "kind 89 doc " + TestDocText}));
    EXPECT_EQ(m_events.count(), 11);

    int calls = 0;
    EXPECT_EQ(
        m_events.enumEvents(Request::byEventType(EventKind::DocumentRemoved) || Request::byEventType(999),
                            [&](const Event&) {
                                ++calls;
                                return false;
                            }),
        Result::Ok);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(m_events.enumEvents(Request::byEventIDs({}),
                                  [&](const Event&) {
                                      ++calls;
                                      return true;
                                  }),
              Result::Failed);
    EXPECT_EQ(calls, 0);
}

// Delivered rows are removed by identifier lists of any length, leaving the
// others and the reserved row; trim removes up to an identifier.
TEST_F(EventsStorageTest, RemovesDeliveredRowsByIdentifier)
{
    ASSERT_EQ(m_events.setSyncPosition(31, true), Result::Ok);
    RawDatabase(m_path).exec(
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3020) "
        "INSERT INTO Events (eventType, documentID, eventData) SELECT 64, '" +
        TestDocText + "', 'null' FROM n; COMMIT;");
    ASSERT_EQ(m_events.count(), 3020);

    std::vector<std::uint64_t> asRequest;
    std::vector<std::int64_t> asList{0};
    for (std::int64_t id = 1; id <= 1500; ++id) {
        asRequest.push_back(static_cast<std::uint64_t>(id));
        asList.push_back(id + 1500);
    }
    EXPECT_EQ(m_events.removeEvents(Request::byEventIDs(asRequest)), Result::Ok);
    EXPECT_EQ(m_events.count(), 1520);
    EXPECT_EQ(m_events.removeEvents(asList), Result::Ok);
    EXPECT_EQ(m_events.count(), 20);
    EXPECT_EQ(m_events.removeEvents(Request::byEventIDs({})), Result::Ok);
    EXPECT_EQ(m_events.count(), 20);

    EXPECT_EQ(m_events.trim(3010), Result::Ok);
    EXPECT_EQ(m_events.count(), 10);
    EXPECT_EQ(m_events.getEventRows(Request::allEvents()).size(), 10u);
    EXPECT_EQ(m_events.trim(0), Result::Ok);
    EXPECT_EQ(m_events.count(), 0);
    EXPECT_EQ(m_events.getSyncPosition(), (EventsStorage::SyncPosition{31, true}));
}

// A stored field row (placed, changed, deleted) holds its field, across a
// reopening, until no queued row names it any more, failed rows included;
// other rows hold nothing.
TEST_F(EventsStorageTest, FieldRowsHoldTheirFieldUntilSettled)
{
    const ID deleted(21, 22, 23, 24);
    const ID moved(25, 26, 27, 28);
    const ID untouched(29, 30, 31, 32);
    const auto fieldRow = [](std::int32_t kind, const ID& field) {
        return std::make_shared<DocumentAnnotationEventImpl>(recorded(kind), TestDoc, field, kActor);
    };
    const std::int64_t deletion = m_events.addEvent(*fieldRow(EventKind::FieldRemoved, deleted));
    const std::vector<std::int64_t> rows = m_events.addEvents(
        {fieldRow(EventKind::FieldChanged, moved),
         std::make_shared<DocumentEventImpl>(recorded(EventKind::DocumentAdded), TestDoc, kActor)});
    ASSERT_GT(deletion, 0);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(m_events.markEvent(rows[0]), Result::Ok);

    EventsStorage reopened(m_path, "");
    EXPECT_TRUE(reopened.isFieldHeld(deleted));
    EXPECT_TRUE(reopened.isFieldHeld(moved));
    EXPECT_FALSE(reopened.isFieldHeld(untouched));
    EXPECT_FALSE(reopened.isFieldHeld(TestDoc));

    EXPECT_EQ(reopened.releaseSettledFields(), Result::Ok);
    EXPECT_TRUE(reopened.isFieldHeld(deleted)) << "its row is queued";
    EXPECT_TRUE(reopened.isFieldHeld(moved)) << "its failed row is queued";
    EXPECT_TRUE(reopened.settledHolds().empty());

    ASSERT_EQ(reopened.removeEvents(std::vector<std::int64_t>{deletion, rows[0]}), Result::Ok);
    std::vector<std::string> settled = reopened.settledHolds();
    std::sort(settled.begin(), settled.end());
    EXPECT_EQ(settled, (std::vector<std::string>{deleted.toString(), moved.toString()}));
    EXPECT_EQ(reopened.releaseSettledFields({moved, untouched}), Result::Ok);
    EXPECT_FALSE(reopened.isFieldHeld(moved));
    EXPECT_TRUE(reopened.isFieldHeld(deleted)) << "not among those released";
    EXPECT_EQ(reopened.releaseSettledFields(), Result::Ok);
    EXPECT_FALSE(reopened.isFieldHeld(deleted));

    // A rename holds the document's name the same way; a note holds nothing.
    using Fields = DocumentFieldsUpdateEventImpl::Fields;
    const std::int64_t rename = reopened.addEvent(
        DocumentFieldsUpdateEventImpl(recorded(EventKind::DocumentPropertiesChanged), TestDoc, kActor,
                                      Fields().set(DocumentFieldsUpdateEventImpl::NameField)));
    ASSERT_GT(reopened.addEvent(DocumentFieldsUpdateEventImpl(
                  recorded(EventKind::DocumentPropertiesChanged), kOther, kActor,
                  Fields().set(DocumentFieldsUpdateEventImpl::NoteField))),
              0);
    EXPECT_TRUE(reopened.isNameHeld(TestDoc));
    EXPECT_FALSE(reopened.isNameHeld(kOther));
    EXPECT_EQ(reopened.releaseSettledName(TestDoc), Result::Ok);
    EXPECT_TRUE(reopened.isNameHeld(TestDoc)) << "its row is queued";
    ASSERT_EQ(reopened.removeEvent(rename), Result::Ok);
    EXPECT_EQ(reopened.releaseSettledName(TestDoc), Result::Ok);
    EXPECT_FALSE(reopened.isNameHeld(TestDoc));
}

// A field row holds its field by the field's identifier, not by the text of
// its payload: a prepared row spelled otherwise, and a row of a file written
// before the queue kept the field apart, hold until their row goes.
TEST_F(EventsStorageTest, AFieldIsHeldByItsRowWhateverThePayloadsSpelling)
{
    const ID spelled(41, 42, 43, 44);
    const ID older(45, 46, 47, 48);
    const std::int64_t prepared = m_events.insertEvent(EventsStorage::EventRow{
        recorded(EventKind::FieldChanged), TestDoc, "{ \"annotation\": \"" + spelled.toString() + "\" }"});
    ASSERT_GT(prepared, 0);
    EXPECT_TRUE(m_events.isFieldHeld(spelled));
    EXPECT_EQ(m_events.releaseSettledFields(), Result::Ok);
    EXPECT_TRUE(m_events.isFieldHeld(spelled)) << "its row is queued";

    // The file as an earlier version left it: the queue without the field
    // column, a field row and its hold.
    TempFolder earlier;
    const std::string path = earlier / "e";
    RawDatabase(path).exec(
        "CREATE TABLE Events (eventID INTEGER PRIMARY KEY AUTOINCREMENT, eventType INTEGER, documentID TEXT, "
        "eventData TEXT);"
        "CREATE TABLE HeldFields (fieldID TEXT PRIMARY KEY, documentID TEXT);"
        "INSERT INTO Events VALUES (0, 0, '0', '7 1');"
        "INSERT INTO Events VALUES (5, 32852, '" +
        TestDocText + "', '{\"annotation\":\"" + older.toString() +
        "\"}');"
        "INSERT INTO HeldFields VALUES ('" +
        older.toString() + "', '" + TestDocText + "');");
    EventsStorage reopened(path, "");
    EXPECT_EQ(reopened.getSyncPosition(), (EventsStorage::SyncPosition{7, true}));
    EXPECT_TRUE(reopened.settledHolds().empty());
    EXPECT_EQ(reopened.releaseSettledFields(), Result::Ok);
    EXPECT_TRUE(reopened.isFieldHeld(older)) << "its failed row is queued";
    ASSERT_EQ(reopened.removeEvent(5), Result::Ok);
    EXPECT_EQ(reopened.settledHolds(), std::vector<std::string>{older.toString()});
}

// Only rows that hold a key are in the index of hold keys, also in a file
// whose earlier version put every row there: a removal of any other row
// writes no page of that index.
TEST_F(EventsStorageTest, OnlyRowsHoldingAKeyAreIndexedByIt)
{
    TempFolder earlier;
    const std::string path = earlier / "e";
    {
        EventsStorage made(path, "");
    }
    RawDatabase(path).exec("DROP INDEX EventsByHoldKey; CREATE INDEX EventsByHold ON Events (fieldID)");
    EventsStorage reopened(path, "");
    const std::int64_t field = reopened.addEvent(
        DocumentAnnotationEventImpl(recorded(EventKind::FieldChanged), TestDoc, kOther, kActor));
    ASSERT_GT(field, 0);
    EXPECT_EQ(RawDatabase(path).column("SELECT name FROM sqlite_master WHERE type = 'index' AND sql LIKE "
                                       "'%(fieldID)%'",
                                       ""),
              std::vector<std::string>{"EventsByHoldKey"});
    EXPECT_EQ(RawDatabase(path).text("SELECT sql FROM sqlite_master WHERE name = 'EventsByHoldKey'", ""),
              "CREATE INDEX EventsByHoldKey ON Events (fieldID) WHERE fieldID IS NOT NULL");
    EXPECT_EQ(reopened.rowsHolding(kOther.toString()), std::vector<std::int64_t>{field});
    EXPECT_TRUE(reopened.hasEvent(field));
    ASSERT_EQ(reopened.removeEvent(field), Result::Ok);
    EXPECT_FALSE(reopened.hasEvent(field));
    EXPECT_FALSE(reopened.hasEvent(0)) << "the reserved row is no event";
}

namespace {

// An events file of an earlier version: the queue, at position (7, true), and
// the holds, without the later tables.
void writeEarlierVersion(const std::string& path)
{
    RawDatabase(path).exec(
        "CREATE TABLE Events (eventID INTEGER PRIMARY KEY AUTOINCREMENT, eventType INTEGER, documentID TEXT, "
        "eventData TEXT, fieldID TEXT);"
        "CREATE TABLE HeldFields (fieldID TEXT PRIMARY KEY, documentID TEXT);"
        "INSERT INTO Events VALUES (0, 0, '0', '7 1', NULL);");
}

} // namespace

// The image a change made here gave a held field stays noted on the hold,
// across later rows of the field and a reopening, and goes with the hold; a
// field not held takes no note. A file of an earlier version takes the note.
TEST_F(EventsStorageTest, AHeldFieldKeepsTheImageNotedOnItUntilItsHoldGoes)
{
    TempFolder earlier;
    const std::string path = earlier / "e";
    writeEarlierVersion(path);
    const ID field(51, 52, 53, 54);
    const ID notHeld(55, 56, 57, 58);
    const ID image(61, 62, 63, 64);
    const auto change = [&field] {
        return DocumentAnnotationEventImpl(recorded(EventKind::FieldChanged), TestDoc, field, kActor);
    };
    std::vector<std::int64_t> rows;
    {
        EventsStorage events(path, "");
        rows.push_back(events.addEvent(change()));
        EXPECT_TRUE(events.heldImage(field).isZero());
        ASSERT_EQ(events.noteHeldImage(field, image), Result::Ok);
        ASSERT_EQ(events.noteHeldImage(notHeld, image), Result::Ok);
        rows.push_back(events.addEvent(change()));
        EXPECT_EQ(events.heldImage(field), image) << "a later row of the field keeps the note";
        EXPECT_TRUE(events.heldImage(notHeld).isZero());
        EXPECT_FALSE(events.isFieldHeld(notHeld));
    }
    EventsStorage reopened(path, "");
    EXPECT_EQ(reopened.heldImage(field), image);
    ASSERT_EQ(reopened.removeEvents(rows), Result::Ok);
    EXPECT_EQ(reopened.heldImage(field), image) << "settled, the hold stands until released";
    ASSERT_EQ(reopened.releaseSettledFields(), Result::Ok);
    EXPECT_TRUE(reopened.heldImage(field).isZero());
    ASSERT_GT(reopened.addEvent(change()), 0);
    EXPECT_TRUE(reopened.isFieldHeld(field));
    EXPECT_TRUE(reopened.heldImage(field).isZero()) << "a new hold starts without a note";
}

// The documents to ask the server for again outlive the connection, oldest
// first and at most the limit (the oldest go, and are named); one added again
// keeps its place. A file of an earlier version, without them, takes them.
TEST_F(EventsStorageTest, DocumentsToDescribeOutliveTheFileBoundedOldestFirst)
{
    TempFolder earlier;
    const std::string path = earlier / "e";
    writeEarlierVersion(path);
    const ID first(1, 2, 3, 4);
    const ID second(5, 6, 7, 8);
    const ID third(9, 10, 11, 12);
    {
        EventsStorage events(path, "");
        EXPECT_TRUE(events.documentsToDescribe().empty());
        struct Step
        {
            ID document;
            bool added;
            std::vector<ID> dropped;
        };
        const std::vector<Step> steps = {
            {first, true, {}}, {second, true, {}}, {first, false, {}}, {third, true, {first}}};
        for (const Step& step : steps) {
            SCOPED_TRACE(step.document.toString());
            EventsStorage::DescribeAdded outcome;
            ASSERT_EQ(events.addDocumentToDescribe(step.document, 2, &outcome), Result::Ok);
            EXPECT_EQ(outcome.added, step.added);
            EXPECT_EQ(outcome.dropped, step.dropped);
        }
    }
    EventsStorage reopened(path, "");
    EXPECT_EQ(reopened.getSyncPosition(), (EventsStorage::SyncPosition{7, true}));
    EXPECT_EQ(reopened.documentsToDescribe(), (std::vector<ID>{second, third}));
    EXPECT_TRUE(reopened.isDocumentToDescribe(third));
    EXPECT_FALSE(reopened.isDocumentToDescribe(first));
    EXPECT_EQ(reopened.removeDocumentToDescribe(second), Result::Ok);
    EXPECT_EQ(reopened.removeDocumentToDescribe(second), Result::Ok) << "gone already";
    EXPECT_EQ(reopened.documentsToDescribe(), std::vector<ID>{third});
}

// The refused changes still to read outlive the file, each kind with its
// document, once each however often added; those removed go, the others
// stay. A file of an earlier version, without them, takes them.
TEST_F(EventsStorageTest, RefusedChangesOutliveTheFile)
{
    TempFolder earlier;
    const std::string path = earlier / "e";
    writeEarlierVersion(path);
    const ID document(1, 2, 3, 4);
    const ID other(5, 6, 7, 8);
    const ID field(9, 10, 11, 12);
    RefusedChanges changes;
    changes.fields = {{document, field}, {other, field}};
    changes.properties = {{document, DocumentHold::Name}, {document, DocumentHold::SignOrder}};
    changes.participants = {{document, ParticipantID::fromUser(77)},
                            {other, ParticipantID::fromEmail("someone@example.test")}};
    {
        EventsStorage events(path, "");
        EXPECT_TRUE(events.refusedChanges().fields.empty());
        ASSERT_EQ(events.addRefusedChanges(changes), Result::Ok);
        ASSERT_EQ(events.addRefusedChanges(changes), Result::Ok) << "added again";
    }
    EventsStorage reopened(path, "");
    const RefusedChanges stored = reopened.refusedChanges();
    EXPECT_EQ(stored.fields, changes.fields);
    EXPECT_EQ(stored.properties, changes.properties);
    EXPECT_EQ(stored.participants, changes.participants);

    RefusedChanges read;
    read.fields = {{document, field}};
    read.properties = {{document, DocumentHold::Name}};
    read.participants = {{document, ParticipantID::fromUser(77)}, {document, ParticipantID::fromUser(78)}};
    ASSERT_EQ(reopened.removeRefusedChanges(read), Result::Ok);
    const RefusedChanges left = reopened.refusedChanges();
    EXPECT_EQ(left.fields, (std::vector<std::pair<ID, ID>>{{other, field}}));
    EXPECT_EQ(left.properties,
              (std::vector<std::pair<ID, DocumentHold>>{{document, DocumentHold::SignOrder}}));
    EXPECT_EQ(left.participants, (std::vector<std::pair<ID, ParticipantID>>{
                                     {other, ParticipantID::fromEmail("someone@example.test")}}));

    // A read leaves those refused again while it ran.
    RefusedChanges again;
    again.fields = {{other, field}};
    again.participants = {{other, ParticipantID::fromEmail("someone@example.test")}};
    ASSERT_EQ(reopened.removeRefusedChanges(left, again), Result::Ok);
    const RefusedChanges kept = reopened.refusedChanges();
    EXPECT_EQ(kept.fields, again.fields);
    EXPECT_TRUE(kept.properties.empty());
    EXPECT_EQ(kept.participants, again.participants);
}

// The images removed here outlive the file (one of an earlier version gets
// the table); noted again, an image counts as the newest; the oldest beyond
// the bound go.
TEST_F(EventsStorageTest, RemovedImagesOutliveTheFileNewestKept)
{
    TempFolder earlier;
    const std::string path = earlier / "e";
    writeEarlierVersion(path);
    const auto image = [](int n) { return ID(4, 3, 2, static_cast<std::uint32_t>(n)); };
    const int kept = EventsStorage::kRemovedImagesKept;
    {
        EventsStorage events(path, "");
        EXPECT_FALSE(events.isRemovedImage(image(0)));
        for (int n = 0; n < kept; ++n)
            ASSERT_EQ(events.addRemovedImage(image(n)), Result::Ok);
        ASSERT_EQ(events.addRemovedImage(image(0)), Result::Ok) << "noted again";
    }
    EventsStorage reopened(path, "");
    ASSERT_EQ(reopened.addRemovedImage(image(kept)), Result::Ok);
    EXPECT_TRUE(reopened.isRemovedImage(image(0)));
    EXPECT_FALSE(reopened.isRemovedImage(image(1))) << "the oldest";
    EXPECT_TRUE(reopened.isRemovedImage(image(2)));
    EXPECT_TRUE(reopened.isRemovedImage(image(kept)));
}

// A batch is stored in one transaction: row numbers in order, 0 for an
// event of the wrong class; when one insert fails nothing of it stays.
TEST_F(EventsStorageTest, AddsABatchWhollyOrNotAtAll)
{
    const std::vector<std::shared_ptr<Event>> batch{
        std::make_shared<DocumentEventImpl>(recorded(EventKind::DocumentAdded), TestDoc, kActor),
        std::make_shared<LegalsEventImpl>(recorded(EventKind::ContactsSaved)),
        std::make_shared<DocumentEventImpl>(recorded(EventKind::DocumentSaved), kOther, kActor),
    };
    const std::vector<std::int64_t> rowIDs = m_events.addEvents(batch);
    ASSERT_EQ(rowIDs.size(), 3u);
    EXPECT_GT(rowIDs[0], 0);
    EXPECT_EQ(rowIDs[1], 0);
    EXPECT_EQ(rowIDs[2], rowIDs[0] + 1);
    EXPECT_EQ(enumerate(), (std::vector<std::string>{eventText(*batch[0]), eventText(*batch[2])}));

    RawDatabase(m_path).exec("CREATE TRIGGER refuse BEFORE INSERT ON Events WHEN NEW.eventType = 93 "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(m_events.addEvents(batch), (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(m_events.count(), 2);
}

// Row numbers beyond 32 bits are handed out, read, marked and removed
// unchanged.
TEST_F(EventsStorageTest, RowIdentifiersAre64Bit)
{
    const std::int64_t base = 5'000'000'000;
    RawDatabase(m_path).exec(
        "DELETE FROM sqlite_sequence WHERE name='Events'; INSERT INTO sqlite_sequence (name, seq) VALUES "
        "('Events', " +
        std::to_string(base) + ")");

    const std::int64_t id =
        m_events.addEvent(DocumentEventImpl(recorded(EventKind::SignOrderChanged), TestDoc, kActor));
    EXPECT_EQ(id, base + 1);
    EXPECT_EQ(m_events.lastEventID(), base + 1);
    ASSERT_EQ(m_events.markEvent(id), Result::Ok);
    std::int64_t seen = 0;
    EXPECT_EQ(m_events.enumEvents([&](const Event& event) {
        seen = event.info().eventID;
        return true;
    }),
              Result::Ok);
    EXPECT_EQ(seen, id);
    EXPECT_EQ(rawText("SELECT eventType FROM Events WHERE eventID=" + std::to_string(id)), "32860");
    EXPECT_EQ(m_events.removeEvents(std::vector<std::int64_t>{id}), Result::Ok);
    EXPECT_EQ(m_events.count(), 0);

    // The wrapper's own row number, on any table.
    sd::database db;
    db.open(m_temp / "t", "");
    EXPECT_EQ(db.lastInsertRowID(), 0);
    db.exec("CREATE TABLE T (id INTEGER PRIMARY KEY); INSERT INTO T (id) VALUES (1099511627776)");
    EXPECT_EQ(db.lastInsertRowID(), 1099511627776);
}

namespace {

// The events storage with a short busy time-out, so a locked file fails a
// write in a moment instead of after five seconds; on a rollback journal (as
// a file stays that another connection held open when the storage opened
// it), where a reader holds a commit back.
class QuickBusyEvents : public EventsStorage
{
public:
    QuickBusyEvents(const std::string& path)
        : EventsStorage(path, "")
    {
        m_db.exec("PRAGMA journal_mode=DELETE");
        sqlite3_busy_timeout(m_db.handle(), 50);
    }
};

} // namespace

// A COMMIT refused because another connection is reading reports failure
// and leaves nothing behind: the row is not there once the reader has gone,
// the next write is kept, and the file is not left locked for others.
TEST(EventsStorageBusyTest, FailedCommitIsRolledBack)
{
    TempFolder temp;
    const std::string path = temp / "e";
    QuickBusyEvents events(path);

    {
        sd::database reader;
        reader.open(path, "");
        sd::query reading(reader);
        reading << "SELECT eventID FROM Events";
        ASSERT_TRUE(reading.step()) << "the reader holds its lock while on a row";
        EXPECT_EQ(events.addEvent(SessionEventImpl(Event::Info{0, EventKind::SyncStarted})), 0);
    }

    EXPECT_EQ(events.count(), 0);
    ASSERT_EQ(events.setSyncPosition(42, true), Result::Ok);
    EXPECT_EQ(events.getSyncPosition(), (EventsStorage::SyncPosition{42, true}));

    sd::database other;
    other.open(path, "");
    other.exec("UPDATE Events SET eventData='7 0' WHERE eventID = 0");
    EXPECT_EQ(events.getSyncPosition(), (EventsStorage::SyncPosition{7, false}));
}

// The queue's file keeps a write-ahead log: a row removed once delivered
// stays removed, and a row added stays, when the process is killed right
// after, with the keyed file never closed.
TEST_F(EventsStorageTest, ACommitOutlivesAKilledProcess)
{
    const std::string path = m_temp / "killed";
    const std::string key = CQ::Test::rawStorageKey();
    ASSERT_EQ(CQ::Test::runThenKill([&] {
                  auto* events = new EventsStorage(path, key);
                  const ContactEventImpl saved(recorded(EventKind::ContactsSaved),
                                               std::vector<ContactInfo>{});
                  const std::int64_t first = events->addEvent(saved);
                  const std::int64_t second = events->addEvent(saved);
                  return first > 0 && second > 0 && events->removeEvent(first) == Result::Ok;
              }),
              "");

    RawDatabase raw(path, key);
    EXPECT_EQ(raw.text("PRAGMA journal_mode", ""), "wal");
    EXPECT_EQ(raw.column("SELECT eventID FROM Events WHERE eventID > 0", ""), std::vector<std::string>{"2"});
}

// A power cut is not a kill: each file keeps only what it synced. A row added
// and a delivered row's removal are there after one all the same, in a keyed
// file as in a plain one (the pages are enciphered above the file system).
TEST_F(EventsStorageTest, ACommitOutlivesAPowerCut)
{
    for (const std::string& key : {std::string(), CQ::Test::rawStorageKey()}) {
        SCOPED_TRACE(key.empty() ? "plain" : "keyed");
        const std::string path = m_temp / (key.empty() ? "plain" : "keyed");
        CQ::Test::PowerCutFileSystem disk;
        std::int64_t second = 0;
        {
            EventsStorage events(path, key);
            const ContactEventImpl saved(recorded(EventKind::ContactsSaved), std::vector<ContactInfo>{});
            const std::int64_t first = events.addEvent(saved);
            ASSERT_GT(first, 0);
            disk.writeBack(); // long since written back
            second = events.addEvent(saved);
            ASSERT_GT(second, 0);
            ASSERT_EQ(events.removeEvent(first), Result::Ok);
            disk.cutPower();
        }
        ASSERT_TRUE(disk.restorePower());
        EXPECT_EQ(RawDatabase(path, key).column("SELECT eventID FROM Events WHERE eventID > 0", ""),
                  std::vector<std::string>{std::to_string(second)});
    }
}
