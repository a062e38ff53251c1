/*
 * Runs the operations of an event recorder one after another and compares two results of each: the
 * events it builds, as text, and the rows that reach the events storage. A table pairs each
 * operation with both expectations, and a recorder that takes its notes just before storing
 * supplies the first of them. The fixture signs in the user and opens the storage that the rows
 * are read back from. Further tests cover the name carried by a removal, a closed storage, and the
 * replaceable recorder and contact directory, both of which stay installed only while their owner
 * holds them.
 */
#include "documents/EventRecorder.h"

#include "documents/ContactDirectory.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/StoringEventRecorder.h"
#include "protocol/HttpRequestSettings.h"
#include "session/ServiceSettings.h"
#include "session/SessionImpl.h"
#include "storage/ContactsStorage.h"
#include "storage/Storage.h"
#include "support/DocumentFixture.h"
#include "support/EventText.h"
#include "support/JsonActionPeer.h"
#include "support/TestIdentifiers.h"

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Test::TestDoc;
using CQ::Test::TestDocText;
using CQ::Test::TestField;
using CQ::Test::TestFieldText;
using CQ::Test::TestFile;
using CQ::Test::TestFileText;
using CQ::Test::TestParent;
using CQ::Test::TestParentText;
using namespace CQ;
using CQ::Test::DocumentFixture;
using CQ::Test::eventText;
using CQ::Test::EventTextParts;
using ID = Object::ID;
using PID = DocumentParticipant::ID;

/// A recorder that builds like the default one, notes each built event as
/// text (identifier, acting user and flag included), then stores it.
class NotingRecorder : public StoringEventRecorder
{
public:
    // The text is taken before the base class gets the event, so it shows the event as built,
    // whatever storing it does afterwards.
    void queueEvent(const std::shared_ptr<Event>& event) override
    {
        {
            // The inner block releases the lock before the base class is called, so the storage
            // work never runs under this mutex.
            const std::lock_guard lock(m_mutex);
            // No expected text in the table ends in " flagged", so an event built with its flag
            // set fails the comparison.
            m_built.push_back(eventText(*event, EventTextParts::All) + (event->flag() ? " flagged" : ""));
        }
        StoringEventRecorder::queueEvent(event);
    }

    // Returns a copy made under the lock, so the caller can compare it while other events are
    // still being noted.
    std::vector<std::string> built() const
    {
        const std::lock_guard lock(m_mutex);
        return m_built;
    }

private:
    // Mutable because the const built() has to lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_built;
};

/// One stored row: kind, document column and payload text.
using Row = std::tuple<int, std::string, std::string>;

// One table entry: an operation and what it must leave behind. Empty `built` and `stored` lists
// mean that the operation must do nothing at all, not that the result is left unchecked.
struct Recording
{
    const char* name;
    std::function<void(EventRecorder&)> record;
    std::vector<std::string> built;
    std::vector<Row> stored;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Recording. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Recording& recording, std::ostream* out)
{
    *out << recording.name;
}

// Starts with a space because it is appended directly to the kind number: "kind 64" + kDocBy reads
// "kind 64 id 0 doc ... by user 42". It has to be defined above the table, whose initialisers use
// it.
const std::string kDocBy = " id 0 doc " + TestDocText + " by user 42";

// The texts of the two file events name no acting user, so they are written out instead of using
// kDocBy. An event with nothing to tell beyond its document stores the payload "null". Field bits
// become six digits with the lowest bit on the right: 1 gives "000001", and 2 | 16 sets the second
// and fifth digits from the right, "010010". The value 64 is the seventh bit, so no digit is left
// for it and no event is built.
const Recording kRecordings[] = {
    {"file gone from the server",
     [](EventRecorder& r) { r.queueFileEvent(TestDoc, TestFile); },
     {"kind 262 id 0 file " + TestFileText + " of " + TestDocText},
     {{EventKind::FileDeleted, TestDocText, R"({"file":")" + TestFileText + R"("})"}}},
    {"file event of a zero file", [](EventRecorder& r) { r.queueFileEvent(TestDoc, ID()); }, {}, {}},
    {"image field's file to upload",
     [](EventRecorder& r) { r.queueAnnotationFileEvent(TestDoc, TestFile); },
     {"kind 259 id 0 file " + TestFileText + " of " + TestDocText},
     {{EventKind::FileUploaded, TestDocText, R"({"file":")" + TestFileText + R"("})"}}},
    {"image field's zero file", [](EventRecorder& r) { r.queueAnnotationFileEvent(TestDoc, ID()); }, {}, {}},
    {"document created",
     [](EventRecorder& r) { r.queueDocumentCreated(TestDoc); },
     {"kind 64" + kDocBy},
     {{EventKind::DocumentAdded, TestDocText, "null"}}},
    {"document removed, not in the cache",
     [](EventRecorder& r) { r.queueDocumentRemoved(TestDoc); },
     {"kind 65" + kDocBy + " name "},
     {{EventKind::DocumentRemoved, TestDocText, R"({"name":""})"}}},
    {"next state",
     [](EventRecorder& r) { r.queueDocumentEvent90(TestDoc); },
     {"kind 90" + kDocBy},
     {{EventKind::DocumentStateChanged, TestDocText, "null"}}},
    {"read",
     [](EventRecorder& r) { r.queueDocumentEvent89(TestDoc); },
     {"kind 89" + kDocBy},
     {{EventKind::DocumentRead, TestDocText, "null"}}},
    {"saved",
     [](EventRecorder& r) { r.queueDocumentEvent93(TestDoc); },
     {"kind 93" + kDocBy},
     {{EventKind::DocumentSaved, TestDocText, "null"}}},
    {"sign order",
     [](EventRecorder& r) { r.queueDocumentEvent92(TestDoc); },
     {"kind 92" + kDocBy},
     {{EventKind::SignOrderChanged, TestDocText, "null"}}},
    {"preview to upload",
     [](EventRecorder& r) { r.queueDocumentEvent79(TestDoc); },
     {"kind 79" + kDocBy},
     {{EventKind::PreviewUploaded, TestDocText, "null"}}},
    {"name field",
     [](EventRecorder& r) { r.queueDocumentFieldsUpdated(TestDoc, 1); },
     {"kind 91" + kDocBy + " fields 000001"},
     {{EventKind::DocumentPropertiesChanged, TestDocText, R"({"fields":"000001"})"}}},
    {"note and preview fields",
     [](EventRecorder& r) { r.queueDocumentFieldsUpdated(TestDoc, 2 | 16); },
     {"kind 91" + kDocBy + " fields 010010"},
     {{EventKind::DocumentPropertiesChanged, TestDocText, R"({"fields":"010010"})"}}},
    {"no field bits", [](EventRecorder& r) { r.queueDocumentFieldsUpdated(TestDoc, 0); }, {}, {}},
    {"only bits beyond the six fields",
     [](EventRecorder& r) { r.queueDocumentFieldsUpdated(TestDoc, 64); },
     {},
     {}},
    {"moved into a folder",
     [](EventRecorder& r) { r.queueDocumentParentChanged(TestDoc, TestParent); },
     {"kind 94" + kDocBy + " parent " + TestParentText},
     {{EventKind::DocumentMoved, TestDocText, R"({"parentID":")" + TestParentText + R"("})"}}},
    {"participant invited: 86, then 87",
     [](EventRecorder& r) { r.queueParticipantEvents(TestDoc, PID::fromUser(7)); },
     {"kind 86" + kDocBy + " concerned user 7", "kind 87" + kDocBy + " concerned user 7"},
     {{EventKind::ParticipantInvited, TestDocText, R"({"user":7})"},
      {EventKind::ParticipantChanged, TestDocText, R"({"user":7})"}}},
    {"participant changed",
     [](EventRecorder& r) { r.queueParticipantEvent87(TestDoc, PID::fromEmail("ann@x.example")); },
     {"kind 87" + kDocBy + " concerned email ann@x.example"},
     {{EventKind::ParticipantChanged, TestDocText, R"({"user_email":"ann@x.example"})"}}},
    {"participant's own fields",
     [](EventRecorder& r) { r.queueParticipantEvent95(TestDoc, PID::fromEmail("ann@x.example")); },
     {"kind 95" + kDocBy + " concerned email ann@x.example"},
     {{EventKind::ParticipantFieldsChanged, TestDocText, R"({"user_email":"ann@x.example"})"}}},
    {"participant removed",
     [](EventRecorder& r) { r.queueParticipantEvent88(TestDoc, PID::fromUser(9)); },
     {"kind 88" + kDocBy + " concerned user 9"},
     {{EventKind::ParticipantRemoved, TestDocText, R"({"user":9})"}}},
    {"field placed or changed",
     [](EventRecorder& r) { r.queueAnnotationEvent84(TestDoc, TestField); },
     {"kind 84" + kDocBy + " annotation " + TestFieldText},
     {{EventKind::FieldChanged, TestDocText, R"({"annotation":")" + TestFieldText + R"("})"}}},
    {"field removed",
     [](EventRecorder& r) { r.queueAnnotationEvent85(TestDoc, TestField); },
     {"kind 85" + kDocBy + " annotation " + TestFieldText},
     {{EventKind::FieldRemoved, TestDocText, R"({"annotation":")" + TestFieldText + R"("})"}}},
};

class EventRecorderTest : public DocumentFixture
{
protected:
    // Reduces each stored row to the kind, the document and the payload, the parts the tables can
    // state in advance, and keeps the order in which eventRows() gives them.
    std::vector<Row> storedRows()
    {
        std::vector<Row> rows;
        for (const EventsStorage::EventRow& row : eventRows())
            rows.emplace_back(std::get<0>(row).eventType, std::get<1>(row).toString(), std::get<2>(row));
        return rows;
    }
};

// A class of its own, so that the plain EventRecorderTest cases below run once and not once per
// table entry.
class EventRecordingTest : public EventRecorderTest, public ::testing::WithParamInterface<Recording>
{};

TEST_P(EventRecordingTest, BuildsAndStoresTheEvents)
{
    // Signed in as user 42 with the events storage open: the operation builds
    // its event(s) (identifier 0, the user as acting participant, flag clear)
    // and stores each as its row, in order; zero files and zero bits store
    // nothing.
    const Recording& recording = GetParam();
    NotingRecorder recorder;
    recording.record(recorder);
    // Checking both lists tells an event built wrongly from one that was built well but stored
    // wrongly. The order counts in both: an invitation must give 86 before 87.
    EXPECT_EQ(recorder.built(), recording.built);
    EXPECT_EQ(storedRows(), recording.stored);
}

INSTANTIATE_TEST_SUITE_P(Operations, EventRecordingTest, ::testing::ValuesIn(kRecordings),
                         [](const ::testing::TestParamInfo<Recording>& info) {
                             // The entry names hold spaces and commas, which GoogleTest does not
                             // accept in test names, so the index is used: the first entry is
                             // Operation0. An entry inserted in the middle renumbers those after
                             // it.
                             return "Operation" + std::to_string(info.index);
                         });

TEST_F(EventRecorderTest, RemovedDocumentCarriesTheNameTheCacheHolds)
{
    // DocumentRemoved takes the name of a document the cache holds loaded; a document
    // that is only stored is not loaded for it, so its name stays empty.
    const std::shared_ptr<DocumentImpl> document = newDocument();
    ASSERT_TRUE(document);
    // The quotation marks make the test also cover escaping in the JSON payload.
    document->setName("Lease \"2024\"");
    ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
    // Leaves out whatever creating and writing the document recorded, so the comparison below sees
    // just the two removals.
    clearEvents();

    StoringEventRecorder recorder;
    recorder.queueDocumentRemoved(document->getID());
    // Empties the cache between the two calls. The document is still in the storage and still held
    // by this test, yet the second removal must not find its name.
    DocumentManagerImpl::getInstance()->reset();
    recorder.queueDocumentRemoved(document->getID());

    const std::string idText = document->getID().toString();
    EXPECT_EQ(storedRows(),
              (std::vector<Row>{{EventKind::DocumentRemoved, idText, R"({"name":"Lease \"2024\""})"},
                                {EventKind::DocumentRemoved, idText, R"({"name":""})"}}));
    // The second removal must not have brought the document back into the cache as a side effect.
    EXPECT_EQ(DocumentManagerImpl::getInstance()->findCachedDocument(document->getID()), nullptr);
}

TEST_F(EventRecorderTest, ClosedStorageDropsEventsQuietly)
{
    // With the storage closed every operation returns without a row or an
    // exception; after reopening the queue is still empty.
    Storage::getInstance()->close();
    StoringEventRecorder recorder;
    for (const Recording& recording : kRecordings) {
        SCOPED_TRACE(recording.name);
        // A non-fatal check, so the loop goes on to the remaining operations and the trace names
        // each one that threw.
        EXPECT_NO_THROW(recording.record(recorder));
    }
    // The storage has to be open again before the rows can be read.
    kernel().openStorage();
    EXPECT_TRUE(eventRows().empty());
}

TEST_F(EventRecorderTest, InstalledRecorderIsUsedWhileItsOwnerKeepsIt)
{
    // The accessor hands out the default recorder, then an installed one for
    // as long as its owner keeps it (held weakly), then the default again;
    // installing an empty pointer uninstalls.
    const std::shared_ptr<EventRecorder> standard = eventRecorder();
    ASSERT_TRUE(standard);
    EXPECT_NE(dynamic_cast<StoringEventRecorder*>(standard.get()), nullptr);

    auto installed = std::make_shared<NotingRecorder>();
    setEventRecorder(installed);
    EXPECT_EQ(eventRecorder(), installed);
    // The pointer returned by the accessor lives only until the end of this statement, so
    // `installed` remains the sole owner for the expiry check below.
    eventRecorder()->queueDocumentEvent89(TestDoc);
    EXPECT_EQ(installed->built(), std::vector<std::string>{"kind 89" + kDocBy});

    // Taken before the reset, to prove that installing a recorder does not prolong its life.
    const std::weak_ptr<NotingRecorder> watch = installed;
    installed.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(eventRecorder(), standard);

    auto again = std::make_shared<NotingRecorder>();
    setEventRecorder(again);
    // `again` is still alive here, so the return to the default comes from the empty pointer and
    // not from an expired owner.
    setEventRecorder({});
    EXPECT_EQ(eventRecorder(), standard);
}

/// A directory that knows one public card.
class OneCardDirectory : public ContactDirectory
{
public:
    // Both lookups give the same card, whoever is asked for.
    ContactInfo getContact(const PID& participant) override { return getPublicUserInfo(participant); }
    ContactInfo getPublicUserInfo(const PID& participant) override
    {
        ContactInfo card("Pat", "Public", "", "pat@x.example", "");
        card.user = participant;
        return card;
    }
};

TEST_F(EventRecorderTest, DefaultDirectoryIsTheContactsService)
{
    // The default directory is the contacts service: a stored contact (by
    // e-mail and by user number) gives its card, an unknown person the
    // not-found card, and a public card is not found while no account
    // service is named; once one is, a kind-1 public card is its answer and
    // a kind-2 one is not asked for. An installed directory answers while its
    // owner keeps it; a closed storage finds nobody.
    const auto contacts = Storage::getInstance()->contactsStorage();
    ASSERT_TRUE(contacts);
    ContactInfo stored(PID::fromEmail("eve@x.example"), 11, "Eve", "Stone", "Acme", "eve@x.example", "", 3);
    ASSERT_EQ(contacts->saveContacts(stored, 0), Result::Ok);
    ContactInfo user(PID::fromUser(77), 12, "Uli", "Berg", "", "uli@x.example", "", 1);
    ASSERT_EQ(contacts->saveContacts(user, 0), Result::Ok);

    struct Case
    {
        const char* name;
        PID who;
        bool publicCard;
        const char* firstName; // nullptr: not found
    };
    // User 77 appears twice on purpose: the stored contact answers an ordinary lookup but must not
    // stand in for the public card.
    const Case cases[] = {
        {"stored by e-mail", PID::fromEmail("eve@x.example"), false, "Eve"},
        {"stored by user number", PID::fromUser(77), false, "Uli"},
        {"unknown e-mail", PID::fromEmail("nobody@x.example"), false, nullptr},
        {"unknown user", PID::fromUser(78), false, nullptr},
        {"public card of a stored user", PID::fromUser(77), true, nullptr},
    };
    // Kept for the whole test: it must follow later changes of the settings and the storage, and
    // it is compared with the accessor's answer once the installed directory is gone.
    const std::shared_ptr<ContactDirectory> directory = contactDirectory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ContactInfo card =
            c.publicCard ? directory->getPublicUserInfo(c.who) : directory->getContact(c.who);
        if (c.firstName) {
            EXPECT_EQ(card.user, c.who);
            EXPECT_EQ(card.firstName, c.firstName);
        } else {
            // Not found is told by the participant of the card, not by an error or an exception.
            EXPECT_EQ(card.user, DocumentParticipant::noParticipant());
            EXPECT_TRUE(card.firstName.empty());
        }
    }

    CQ::Test::JsonActionPeer account(HttpRequestSettings::defaultApplicationKey());
    ASSERT_TRUE(account.start());
    // Gives Dana's card to any request, so a lookup by e-mail that did reach the service would not
    // go unnoticed.
    account.setHandler("getpublicuserinfo", [](const nlohmann::json&) {
        return CQ::Test::JsonActionPeer::json(
            {{"response", 200},
             {"userinfo", {{"id", 78}, {"username", "dana@x.example"}, {"firstname", "Dana"}}}});
    });
    const auto session = SessionImpl::getInstance();
    ServiceSettings settings = session->serviceSettings();
    settings.accountServiceURL = account.url();
    // `settings` is a copy, so the new address takes effect only when it is set on the session.
    session->setServiceSettings(settings);
    EXPECT_EQ(directory->getPublicUserInfo(PID::fromUser(78)).firstName, "Dana");
    EXPECT_EQ(directory->getPublicUserInfo(PID::fromEmail("dana@x.example")).user,
              DocumentParticipant::noParticipant());
    const std::vector<CQ::Test::JsonActionPeer::Received> asked = account.received();
    // Two lookups but one request: the one by e-mail was answered without asking the service. The
    // check is fatal because the next lines index the first entry.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].action, "getpublicuserinfo");
    // The user number travels as a JSON string, not as a number.
    EXPECT_EQ(asked[0].body.value("userid", ""), "78");
    // The address is taken back before the peer stops, so no later lookup is sent to it.
    settings.accountServiceURL.clear();
    session->setServiceSettings(settings);
    account.stop();

    auto installed = std::make_shared<OneCardDirectory>();
    setContactDirectory(installed);
    EXPECT_EQ(contactDirectory()->getPublicUserInfo(PID::fromUser(78)).firstName, "Pat");
    installed.reset();
    EXPECT_EQ(contactDirectory(), directory);

    Storage::getInstance()->close();
    // Eve's card was found at the start of the test, so the closed storage is what makes the
    // difference here.
    EXPECT_EQ(directory->getContact(PID::fromEmail("eve@x.example")).user,
              DocumentParticipant::noParticipant());
}

} // namespace
