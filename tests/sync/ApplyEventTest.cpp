/*
 * Feeds server events to the sync pump and compares what listeners hear, which messages go to the
 * server, and what the model and the storage hold afterwards. Two tests are tables: a row's make()
 * prepares the documents and returns a Case, and run() applies its pages by the chosen path, waits
 * for the pull and checks the result. The other three tests drive the pump by hand, because they
 * count requests of one type around a queued or newly made outgoing row. Rows and loop passes of a
 * test share one fixture, with its server, storage and listener, so what an earlier one left
 * behind is still there.
 */
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "session/LegalsStorageImpl.h"
#include "storage/ContactsStorage.h"
#include "storage/DocumentsStorage.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/EventText.h"
#include "sync/RemoteEventer.h"
#include "sync/ServerEventFixture.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Document;
using CQ::DocumentImpl;
using CQ::DocumentParticipant;
using CQ::Object;
using CQ::Result;
using EventInfo = CQ::ProtoEventer::EventInfo;
using PID = DocumentParticipant::ID;

constexpr std::int64_t kOtherUser = 43;
constexpr std::int64_t kThirdUser = 44;

// Hears what RemoteEventer's listeners hear, as comparable texts (the
// server's event identifier and the causer included); a removal also names
// the contact it carries.
class HeardEvents : public CQ::Listener
{
public:
    // Besides the four kinds named, the loop asks for the whole range from 64 to 99. An
    // announcement in that range that a row does not expect is therefore heard too, and fails the
    // row's comparison.
    std::vector<int> kinds() const override
    {
        std::vector<int> kinds = {CQ::EventKind::ContactsSaved, CQ::EventKind::ContactsRemoved,
                                  CQ::EventKind::InitialsChanged, CQ::EventKind::SignatureChanged};
        for (int kind = 64; kind <= 99; ++kind)
            kinds.push_back(kind);
        return kinds;
    }
    void onEvent(const CQ::Event& event) override
    {
        // The text is made before the lock is taken, so the mutex covers only the append, and
        // nothing of the event is kept after the call.
        std::string text = CQ::Test::eventText(event, CQ::Test::EventTextParts::All);
        if (const auto* removal = dynamic_cast<const CQ::DocumentRemoveEvent*>(&event))
            text += " contact " + removal->contact().email;
        // On the pushed path events are applied on a worker, so this can run while the test's
        // thread is in take().
        const std::lock_guard lock(m_mutex);
        m_heard.push_back(std::move(text));
    }
    std::vector<std::string> take()
    {
        const std::lock_guard lock(m_mutex);
        // Hands the list over and leaves an empty one, so each call returns only what was heard
        // since the call before.
        return std::exchange(m_heard, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_heard;
};

// Signed in as user 42 with the signature store loaded; a listener on
// RemoteEventer hears what the pump announces.
class ApplyEventTest : public CQ::Test::ServerEventFixture
{
protected:
    void SetUp() override
    {
        ServerEventFixture::SetUp();
        // An ASSERT that fails in the base SetUp() only returns from that function, so the failure
        // has to be asked for here before the half-made fixture is used.
        if (HasFatalFailure())
            return;
        loadAccountImages();
        // Added last, so nothing that loading the images may announce lands in the list.
        ASSERT_EQ(CQ::RemoteEventer::getInstance()->addListener(m_heard), Result::Ok);
    }

    void TearDown() override
    {
        (void)CQ::RemoteEventer::getInstance()->removeListener(m_heard);
        // The signature store is a single shared instance; without this its identifiers could
        // carry over into the next test of the process.
        CQ::LegalsStorageImpl::getInstance()->clearLegals();
        ServerEventFixture::TearDown();
    }

    // How a row's events reach the pump.
    enum class Path
    {
        Page,   // applyPage() per page: collapsed, one write batch
        Single, // applyEvent() per event
        Pushed, // queueEvent() per event, applied on the incoming worker
    };

    // What one row applies and expects. The lists of heard texts and of requests are compared
    // whole, so leaving one empty demands that nothing was heard or sent; an empty check is
    // skipped.
    struct Case
    {
        Path path = Path::Page;
        // Each inner list is one page. The single and pushed paths walk the same nesting, one
        // event at a time.
        std::vector<std::vector<EventInfo>> pages;
        std::vector<std::string> heard;
        // Message types sent to the server, file transfers left out.
        std::vector<int> requests;
        std::function<void()> check;
    };

    // make is a function so that a row's documents come into being only at its turn, after the
    // rows before it have run, and so that a failure while preparing is reported under the row's
    // name.
    struct Row
    {
        const char* name;
        std::function<Case()> make;
    };

    void run(const std::vector<Row>& rows)
    {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // Preparing a case can itself announce or send something. Both records are emptied
            // after make(), so the comparison below covers the applied events alone.
            Case current = row.make();
            // A failed ASSERT inside a helper such as serveCopy() only leaves that helper; this
            // stops before events are applied to a case that is not ready. A fatal failure in an
            // earlier row's check ends the run here too, as HasFatalFailure() speaks for the whole
            // test.
            if (HasFatalFailure())
                return;
            (void)m_heard->take();
            (void)typesSent();
            for (const auto& page : current.pages) {
                if (current.path == Path::Page)
                    pump()->applyPage(page);
                // On the page path applyPage() has already taken the whole list, and this loop
                // does nothing.
                for (const EventInfo& event : page) {
                    if (current.path == Path::Single)
                        pump()->applyEvent(event);
                    else if (current.path == Path::Pushed)
                        pump()->queueEvent(event);
                }
            }
            // queueEvent() only hands an event over to the worker, so nothing may be compared
            // before the pull is done.
            ASSERT_TRUE(pullDone());
            // Whole lists are compared, so the order counts, and an announcement made twice fails.
            EXPECT_EQ(m_heard->take(), current.heard);
            EXPECT_EQ(typesSent(), current.requests);
            if (current.check)
                current.check();
        }
    }

    // What the listener hears for an applied event: kind, the server's
    // event, the document and the causer.
    static std::string heard(int kind, std::int64_t eventID, const Object::ID& documentID,
                             std::int64_t causer = kOtherUser)
    {
        // For example, kind 90 with event 17 gives "kind 90 id 17 doc", the document's identifier,
        // then "by user 43". It has to match, character for character, what eventText() makes with
        // all its parts; rows append the rest for events that say more.
        return "kind " + std::to_string(kind) + " id " + std::to_string(eventID) + " doc " +
               documentID.toString() + " by user " + std::to_string(causer);
    }

    // A document the server holds and this device does not: by `author`,
    // in `state`, with these signers (status 1) in order, sign order on.
    std::shared_ptr<DocumentImpl> sharedDocument(std::int64_t author, Document::State state,
                                                 const std::vector<std::int64_t>& signers)
    {
        auto document = CQ::Test::newDocumentBy(author);
        if (!document)
            return nullptr;
        document->setName("Shared");
        document->setState(state);
        const auto participants = document->getParticipantManagerImpl();
        // The list order is the sign order: {kThirdUser, UserID} puts user 42 second, behind user
        // 44.
        for (const std::int64_t signer : signers) {
            DocumentParticipant record;
            record.id = PID::fromUser(signer);
            record.role = DocumentParticipant::RoleSigner;
            record.status = DocumentParticipant::StatusUnread;
            // An EXPECT, because a failing ASSERT returns without a value and so does not compile
            // in a function that returns one.
            EXPECT_EQ(participants->addParticipant(record), Result::Ok);
        }
        (void)participants->setSignOrder(true);
        serveDocumentByID(document);
        return document;
    }

    // The server's copy of a local document, changed by `change` and served.
    void serveCopy(const std::shared_ptr<DocumentImpl>& local,
                   const std::function<void(DocumentImpl&)>& change)
    {
        // The copy is a separate object built from the local records, so a change to it is visible
        // only to whoever fetches the document from the server. A row passes an empty change when
        // the server is to agree with this device.
        const auto copy = DocumentImpl::fromRecords(local->records());
        ASSERT_TRUE(copy);
        change(*copy);
        serveDocumentByID(copy);
    }

    static std::shared_ptr<DocumentImpl> cached(const Object::ID& id)
    {
        std::shared_ptr<DocumentImpl> document;
        // Any result other than Ok reads as "not there", which lets a row test for absence and for
        // content with the same call.
        if (CQ::DocumentManagerImpl::getInstance()->getDocumentImpl(id, document) != Result::Ok)
            return nullptr;
        return document;
    }

    // Reads the storage itself, past the document manager, so a change that reached only the model
    // does not pass as stored.
    static std::optional<CQ::DocumentsStorage::Records> stored(const Object::ID& id)
    {
        CQ::DocumentsStorage::Records records;
        if (CQ::Storage::getInstance()->documentsStorage()->loadDocument(id, records) != Result::Ok)
            return std::nullopt;
        return records;
    }

    static std::optional<CQ::ContactInfo> contactOf(const PID& user)
    {
        CQ::ContactInfo contact;
        if (CQ::Storage::getInstance()->contactsStorage()->getContact(user, contact) != Result::Ok)
            return std::nullopt;
        return contact;
    }

    static EventInfo withField(EventInfo event, const std::function<void(corequill::DocumentField&)>& fill)
    {
        // The event came in by value, so the caller's own stays as it was; mutable_field() creates
        // the field message when the event has none yet.
        fill(*event.mutable_field());
        return event;
    }

    // A document change moving the document to `state`.
    static EventInfo stateChange(std::int64_t id, const Object::ID& documentID, Document::State state)
    {
        return withField(event(id, CQ::ServerEventType::DocumentChanged, documentID),
                         [state](auto& field) { field.set_integer_data(state); });
    }

    // An account-wide event (contacts): the server sends a zero document.
    static EventInfo accountEvent(std::int64_t id, int type, const std::string& json)
    {
        EventInfo info = withField(event(id, type), [&json](auto& field) { field.set_string_data(json); });
        // Replaces whatever document event() put in. A zero identifier that is present differs
        // from an absent one: the row that clears the field altogether applies nothing.
        CQ::idToProto(Object::ID(), *info.mutable_document_id());
        return info;
    }

    // Shared with RemoteEventer between SetUp() and TearDown(); the fixture keeps its own pointer
    // to read the list and to remove the same listener again.
    std::shared_ptr<HeardEvents> m_heard = std::make_shared<HeardEvents>();
};

// Removals, state changes and documents the server shares: each row applies
// its events and compares what is announced, what is asked of the server
// and what the model and the storage hold afterwards.
TEST_F(ApplyEventTest, DocumentEvents)
{
    const auto stateOf = [](const Object::ID& id) {
        const auto records = stored(id);
        // 99 stands for a document that is not stored, so the lambda has something to return and
        // never reads an empty optional.
        return records ? records->document.state : Document::State(99);
    };
    // The make functions may capture by reference, since run() calls them while this test's locals
    // still exist. The check functions run after make() has returned, so they take its locals,
    // such as the identifier, by value.
    const std::vector<Row> rows = {
        {"604 of a local document: removed, 65 with its old name and the remover's contact",
         [&] {
             const auto document = serverDocument();
             // The remover, user 43, needs a contact in storage: the removal event carries it, and
             // the expected text ends with its e-mail.
             const CQ::ContactInfo sam(PID::fromUser(kOtherUser), 0, "Sam", "Signer", "", "sam@example.org",
                                       "", CQ::ContactInfo::AccountRegistered);
             EXPECT_EQ(CQ::Storage::getInstance()->contactsStorage()->saveContacts(sam, 0), Result::Ok);
             const Object::ID id = document->getID();
             return Case{
                 Path::Pushed,
                 {{event(10, CQ::ServerEventType::DocumentRemoved, id)}},
                 {heard(CQ::EventKind::DocumentRemoved, 10, id) + " name Contract contact sam@example.org"},
                 {},
                 [id] {
                     EXPECT_FALSE(cached(id));
                     EXPECT_FALSE(stored(id));
                 }};
         }},
        {"604 of an unknown document: nothing",
         [&] {
             // No document here has this identifier. The empty request list also demands that the
             // pump does not ask the server for it.
             return Case{Path::Single,
                         {{event(11, CQ::ServerEventType::DocumentRemoved, Object::ID(7, 7, 7, 7))}},
                         {},
                         {},
                         {}};
         }},
        {"602 below the local state: statuses only, the state stays",
         [&] {
             const auto document = serverDocument();
             document->setState(Document::StateCompleted);
             // Changed in the model and marked dirty, so the check can hold both the model and the
             // storage against the completed state.
             EXPECT_EQ(CQ::DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
             // The server's copy is completed as well, so the event that says signing is old news.
             // The document is still fetched, hence one info request, but nothing is announced.
             serveCopy(document, [](DocumentImpl&) {});
             const Object::ID id = document->getID();
             return Case{Path::Single,
                         {{stateChange(12, id, Document::StateSigning)}},
                         {},
                         {corequill::CQ_DOCUMENT_INFO},
                         [&, id] {
                             ASSERT_TRUE(cached(id));
                             EXPECT_EQ(cached(id)->getState(), Document::StateCompleted);
                             EXPECT_EQ(stateOf(id), Document::StateCompleted);
                         }};
         }},
        {"602 equal to the local state: set again, 90",
         [&] {
             const auto document = serverDocument();
             // Model, server copy and event all say signing. An equal state is not skipped: it
             // costs an info request and is announced, although the stored value ends as it began.
             document->setState(Document::StateSigning);
             EXPECT_EQ(CQ::DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
             serveCopy(document, [](DocumentImpl&) {});
             const Object::ID id = document->getID();
             return Case{Path::Single,
                         {{stateChange(13, id, Document::StateSigning)}},
                         {heard(CQ::EventKind::DocumentStateChanged, 13, id)},
                         {corequill::CQ_DOCUMENT_INFO},
                         [&, id] { EXPECT_EQ(stateOf(id), Document::StateSigning); }};
         }},
        {"602 above the local state with a signer who has sent: 87 for the signer, then 90; stored",
         [&] {
             const auto document = serverDocument();
             // Only the server's copy moves on. The event itself carries nothing but the new
             // state, so the signer's status can reach this device only through the fetched copy.
             serveCopy(document, [](DocumentImpl& copy) {
                 copy.setState(Document::StateCompleted);
                 EXPECT_EQ(copy.getParticipantManagerImpl()->raiseParticipantCounter(
                               PID::fromUser(SignerID), DocumentParticipant::StatusSent),
                           Result::Ok);
             });
             const Object::ID id = document->getID();
             return Case{Path::Page,
                         {{stateChange(14, id, Document::StateCompleted)}},
                         {heard(CQ::EventKind::ParticipantChanged, 14, id) + " concerned user 43",
                          heard(CQ::EventKind::DocumentStateChanged, 14, id)},
                         {corequill::CQ_DOCUMENT_INFO},
                         [&, id] {
                             const auto records = stored(id);
                             ASSERT_TRUE(records);
                             EXPECT_EQ(records->document.state, Document::StateCompleted);
                             // One entry: the signer's existing record was raised, and no second
                             // one was added beside it.
                             ASSERT_EQ(records->participants.participants.size(), 1u);
                             EXPECT_EQ(records->participants.participants[0].status,
                                       DocumentParticipant::StatusSent);
                         }};
         }},
        {"601 from another of the user's devices: fetched, stored, 64",
         [&] {
             const auto document = sharedDocument(UserID, Document::StateDraft, {kOtherUser});
             const Object::ID id = document->getID();
             EventInfo created = event(15, CQ::ServerEventType::DocumentCreated, id);
             // event() names user 43 as the causer unless told otherwise. With the signed-in user
             // as causer and author, the creation is followed and the document fetched.
             created.set_user_id(UserID);
             return Case{Path::Pushed,
                         {{created}},
                         {heard(CQ::EventKind::DocumentAdded, 15, id, UserID)},
                         {corequill::CQ_DOCUMENT_INFO},
                         [id] {
                             ASSERT_TRUE(cached(id));
                             EXPECT_EQ(cached(id)->getName(), "Shared");
                             ASSERT_TRUE(stored(id));
                             EXPECT_EQ(stored(id)->document.name, "Shared");
                         }};
         }},
        {"601 of another user: nothing asked, nothing stored",
         [&] {
             // The signed-in user could sign this document at once, yet its creation by someone
             // else is not followed and costs no request. The next row shows the same kind of
             // document arriving with its state change instead.
             const auto document = sharedDocument(kOtherUser, Document::StateSigning, {UserID});
             const Object::ID id = document->getID();
             return Case{Path::Single, {{event(16, CQ::ServerEventType::DocumentCreated, id)}}, {}, {}, [id] {
                             EXPECT_FALSE(stored(id));
                         }};
         }},
        {"602 of a document another user shares, the user's turn: fetched, stored, 64 then 90",
         [&] {
             // User 42 is the only signer, so with sign order on it is their turn immediately.
             const auto document = sharedDocument(kOtherUser, Document::StateSigning, {UserID});
             const Object::ID id = document->getID();
             return Case{Path::Page,
                         {{stateChange(17, id, Document::StateSigning)}},
                         {heard(CQ::EventKind::DocumentAdded, 17, id),
                          heard(CQ::EventKind::DocumentStateChanged, 17, id)},
                         {corequill::CQ_DOCUMENT_INFO},
                         [&, id] {
                             ASSERT_TRUE(cached(id));
                             EXPECT_EQ(stateOf(id), Document::StateSigning);
                         }};
         }},
        {"602 of a shared document waiting for an earlier signer: not stored, also not by its state",
         [&] {
             // User 44 signs first, so user 42 still has to wait. The one info request is how the
             // pump learns that; the fetched document is then kept neither in the cache nor in the
             // storage.
             const auto document = sharedDocument(kOtherUser, Document::StateSigning, {kThirdUser, UserID});
             const Object::ID id = document->getID();
             return Case{Path::Page,
                         {{stateChange(18, id, Document::StateSigning)}},
                         {},
                         {corequill::CQ_DOCUMENT_INFO},
                         [id] {
                             EXPECT_FALSE(cached(id));
                             EXPECT_FALSE(stored(id));
                         }};
         }},
    };
    run(rows);
}

// Account-wide events (images, contacts) and the events that apply nothing:
// bad input changes nothing and the events after it still apply.
TEST_F(ApplyEventTest, AccountEventsAndRefusals)
{
    const auto legals = CQ::LegalsStorageImpl::getInstance();
    const std::vector<Row> rows = {
        {"192 initials without a file: zero identifiers, 32 only when the store changed",
         [&] {
             // The store starts with an identifier that is not zero, so the first event is a real
             // change.
             EXPECT_EQ(legals->setInitialsFileIDs(Object::ID(1, 2, 3, 4), {}), Result::Ok);
             EventInfo cleared = withField(event(20, CQ::ServerEventType::LegalsChanged),
                                           [](auto& field) { field.set_field_type(15); });
             cleared.set_user_id(UserID);
             // The same clearing again under number 21, in a page of its own because events within
             // one page are collapsed. The identifier is zero by then, so only event 20 is
             // announced.
             EventInfo again = cleared;
             again.set_event_id(21);
             return Case{Path::Page, {{cleared}, {again}}, {"kind 32 id 20 legals"}, {}, [legals] {
                             EXPECT_TRUE(legals->fileIDs().initialsFileID.isZero());
                         }};
         }},
        {"201 that does not parse changes nothing; the rename after it in the page applies",
         [&] {
             const auto document = serverDocument();
             const Object::ID id = document->getID();
             // The JSON breaks off inside its first object. Both events share one page and so one
             // write batch, and the refusal of the first must not take the rename down with it.
             return Case{Path::Page,
                         {{accountEvent(30, CQ::ServerEventType::ContactsSaved, "[{\"userid\": 7,"),
                           rename(31, document, "Renamed")}},
                         {heard(CQ::EventKind::DocumentRenamed, 31, id)},
                         {},
                         [id] {
                             EXPECT_FALSE(contactOf(PID::fromUser(7)));
                             ASSERT_TRUE(stored(id));
                             EXPECT_EQ(stored(id)->document.name, "Renamed");
                         }};
         }},
        {"201 with a contact known by neither e-mail nor user: the others are saved and announced",
         [&] {
             // The first entry has user 0 and no e-mail, so nothing identifies it. The second has
             // user 0 too, but its e-mail is enough.
             const std::string json = R"([{"userid": 0, "firstname": "Nobody"},)"
                                      R"( {"userid": 0, "email": "ann@example.org", "firstname": "Ann"}])";
             // Parsing keeps both entries, which is why Ann is at index 1; the unusable one is
             // left out only when the contacts are saved. The expected text comes from an event
             // built with Ann alone.
             const CQ::ContactEventImpl saved({32, CQ::EventKind::ContactsSaved},
                                              std::vector<CQ::ContactInfo>{CQ::contactsFromJson(json).at(1)});
             return Case{Path::Page,
                         {{accountEvent(32, CQ::ServerEventType::ContactsSaved, json)}},
                         {CQ::Test::eventText(saved, CQ::Test::EventTextParts::All)},
                         {},
                         [] {
                             const auto ann = contactOf(PID::fromEmail("ann@example.org"));
                             ASSERT_TRUE(ann);
                             EXPECT_EQ(ann->firstName, "Ann");
                         }};
         }},
        {"202 of another device older than this device's own 201 of one of its people, in one page: the "
         "contact saved here stays, the other person goes",
         [&] {
             const auto contacts = CQ::Storage::getInstance()->contactsStorage();
             const CQ::ContactInfo ann(PID::fromEmail("ann@example.org"), 1, "Ann", "", "", "ann@example.org",
                                       "", CQ::ContactInfo::AccountNotAUser);
             const CQ::ContactInfo bob(PID::fromEmail("bob@example.org"), 2, "Bob", "", "", "bob@example.org",
                                       "", CQ::ContactInfo::AccountNotAUser);
             // Both people have to be in storage first; otherwise Bob's absence at the end would
             // show nothing.
             EXPECT_EQ(contacts->saveContacts(ann, 0), Result::Ok);
             EXPECT_EQ(contacts->saveContacts(bob, 0), Result::Ok);
             // This device's own: pushed from here, heard back.
             EventInfo savedHere = ownDeviceEvent(61, CQ::ServerEventType::ContactsSaved, Object::ID());
             // Event 61 is newer than the removal, event 60, and names Ann alone. Applied without
             // regard to it, the removal would delete both people.
             savedHere.mutable_field()->set_string_data(CQ::contactsToJson({ann}));
             // The same zero document that accountEvent() writes, needed here because this event
             // is made by another helper.
             CQ::idToProto(Object::ID(), *savedHere.mutable_document_id());
             // Bob alone is announced as removed, although the server's event names both; this
             // device's own save is not announced at all.
             const CQ::ContactEventImpl removed({60, CQ::EventKind::ContactsRemoved},
                                                std::vector<PID>{bob.user});
             return Case{Path::Page,
                         {{accountEvent(60, CQ::ServerEventType::ContactsRemoved,
                                        CQ::participantIdsToJson({ann.user, bob.user})),
                           savedHere}},
                         {CQ::Test::eventText(removed, CQ::Test::EventTextParts::All)},
                         {},
                         [ann, bob] {
                             const auto kept = contactOf(ann.user);
                             ASSERT_TRUE(kept);
                             EXPECT_EQ(kept->firstName, "Ann");
                             EXPECT_FALSE(contactOf(bob.user));
                         }};
         }},
        {"an event without a document (not 192) applies nothing",
         [&] {
             EventInfo contacts = accountEvent(40, CQ::ServerEventType::ContactsSaved,
                                               R"([{"userid": 8, "firstname": "Eve"}])");
             // The entry parses and has a user, so the missing document is the only thing that
             // keeps Eve from being saved.
             contacts.clear_document_id();
             return Case{
                 Path::Single, {{contacts}}, {}, {}, [] { EXPECT_FALSE(contactOf(PID::fromUser(8))); }};
         }},
        {"an event of this device, pushed back: nothing",
         [&] {
             const auto document = serverDocument();
             const Object::ID id = document->getID();
             // In the rows of the test above, a DocumentChanged event of another user makes the
             // pump ask for the document. The empty request list shows that one of this device's
             // own does not.
             return Case{Path::Single,
                         {{ownDeviceEvent(50, CQ::ServerEventType::SignOrderChanged, id),
                           ownDeviceEvent(51, CQ::ServerEventType::DocumentChanged, id)}},
                         {},
                         {},
                         [id] { EXPECT_TRUE(stored(id)); }};
         }},
    };
    run(rows);
}

// The user's read of a draft on another of their devices: the model raises
// the author's status here as for a read here, on every path the event comes
// by (inside a page's write batch, alone, pushed), with its row queued ahead
// of the save under the apply mutex; the status is stored and the row
// reaches the server once.
TEST_F(ApplyEventTest, TheUsersReadOnAnotherDeviceRaisesTheAuthorsStatus)
{
    const std::pair<const char*, Path> paths[] = {
        {"page", Path::Page}, {"single", Path::Single}, {"pushed", Path::Pushed}};
    // Raised before each use, so the three paths get events 31, 32 and 33.
    std::int64_t eventID = 30;
    for (const auto& [name, path] : paths) {
        SCOPED_TRACE(name);
        // Each path gets a new document, because an author's status that is already raised would
        // leave the next path nothing to show.
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        const Object::ID id = document->getID();
        EventInfo read = event(++eventID, CQ::ServerEventType::DocumentRead, id);
        // Makes it the signed-in user's own read; without this line event() would name user 43.
        read.set_user_id(UserID);
        // Requests add up over the passes of the loop, so only the difference to this count
        // belongs to the current path.
        const std::size_t before = requestsOf(corequill::CQ_DOCUMENT_USER_UPDATE);

        if (path == Path::Page)
            pump()->applyPage({read});
        else if (path == Path::Single)
            pump()->applyEvent(read);
        else
            pump()->queueEvent(read);
        ASSERT_TRUE(pullDone());
        // The order matters: the outgoing row is made while the event is applied, so draining
        // before the pull is done could miss it.
        ASSERT_TRUE(drain());

        EXPECT_EQ(document->getParticipantManagerImpl()->getAuthor().status,
                  DocumentParticipant::StatusSigning);
        // Model and storage are compared separately, since a status raised only in memory would
        // satisfy the check above.
        EXPECT_EQ(storedRecords(id).participants.author.status, DocumentParticipant::StatusSigning);
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_USER_UPDATE) - before, 1u);
    }
}

// Another participant's move comes while this device's send of the document
// still waits in the queue (made while the server could not be reached): the
// document keeps its pending mark, also as stored, since that mark is what
// tells that the queued send goes with a change made here; the send then
// reaches the server once and the mark goes. With no send queued, the
// server's state is taken as it comes.
TEST_F(ApplyEventTest, AQueuedSendKeepsItsPendingMarkThroughAnotherParticipantsMove)
{
    // Hides the fixture's Case within this test. Both cases start with the pending mark and get
    // the same event; only the queued send differs.
    struct Case
    {
        const char* name;
        bool queued;
        Document::State expected;
    };
    const Case cases[] = {
        {"send queued", true, Document::PendingFlag + Document::StateSigning},
        {"nothing queued", false, Document::StateSigning},
    };
    std::int64_t eventID = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        const Object::ID id = document->getID();
        // The mark is a number added to the plain state, so pending signing and signing are
        // different values, and the comparisons below tell them apart.
        document->setState(Document::PendingFlag + Document::StateSigning);
        ASSERT_EQ(CQ::DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
        // The server's copy has the same state without the mark. Taking it over unchanged is right
        // when nothing is queued and loses the mark when a send still waits.
        serveCopy(document, [](DocumentImpl& copy) { copy.setState(Document::StateSigning); });
        if (c.queued) {
            const auto events = CQ::Storage::getInstance()->eventsStorage();
            // Written straight into the events storage and not through the model, so the send
            // waits there until pushAll() below. A row number above 0 means that it was added.
            const std::int64_t row = events->addEvent(
                CQ::DocumentEventImpl({0, CQ::EventKind::DocumentStateChanged}, id, PID::fromUser(UserID)));
            ASSERT_GT(row, 0);
            ASSERT_EQ(events->markEvent(row), Result::Ok);
        }
        const std::size_t before = requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE);

        pump()->applyEvent(stateChange(++eventID, id, Document::StateSigning));
        ASSERT_TRUE(pullDone());
        // Checked before anything is pushed: this is the moment when the event has been applied
        // while the send still waits.
        EXPECT_EQ(document->getState(), c.expected);
        EXPECT_EQ(storedRecords(id).document.state, c.expected);

        // Pushed in both cases. With nothing queued the count must stay the same, so the pending
        // mark alone does not cause a send.
        pump()->pushAll();
        ASSERT_TRUE(drain());
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_SWITCH_STATE) - before, c.queued ? 1u : 0u);
        // Both cases end alike: delivery takes the mark off the first document, and the second
        // lost it with the event.
        EXPECT_EQ(document->getState(), Document::StateSigning);
    }
}

// The author changes the signed-in user's entry on another device while this
// device's read of the document still waits in the queue: the server's entry
// is still unread, and taken as it comes it would undo the read here, so that
// the queued read went with a read this device no longer shows. The entry
// keeps its raised status, the read reaches the server once. With no read
// queued, a waiting entry goes back to unread as the server has it (its turn
// came). An entry this device raised and delivered (read, signed off) is not
// lowered by the author's change the server published before it: the server
// only raises statuses, so that change is older than what it holds.
TEST_F(ApplyEventTest, AQueuedReadKeepsTheRaisedStatusThroughTheAuthorsChangeOfTheEntry)
{
    struct Case
    {
        const char* name;
        // The user's status on this device before the event arrives; expected is the status right
        // after it and still after the push.
        std::int32_t here;
        bool queued;
        std::int32_t expected;
    };
    // The event says unread in all four cases, and only the second one takes it. In the first the
    // queued read protects the waiting entry; in the last two nothing is queued, but the status is
    // already beyond waiting.
    const Case cases[] = {
        {"read queued", DocumentParticipant::StatusWaiting, true, DocumentParticipant::StatusWaiting},
        {"nothing queued", DocumentParticipant::StatusWaiting, false, DocumentParticipant::StatusUnread},
        {"read here, delivered", DocumentParticipant::StatusSigning, false,
         DocumentParticipant::StatusSigning},
        {"signed off here, delivered", DocumentParticipant::StatusSent, false,
         DocumentParticipant::StatusSent},
    };
    const PID me = PID::fromUser(UserID);
    std::int64_t eventID = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        const Object::ID id = document->getID();
        // Another user's document, read here by the signed-in user.
        const auto participants = document->getParticipantManagerImpl();
        // serverDocument() makes user 42 the author. User 44 takes that place, so that user 42 can
        // be added as a signer.
        DocumentParticipant author;
        author.id = PID::fromUser(kThirdUser);
        author.role = DocumentParticipant::RoleAuthor;
        ASSERT_EQ(participants->setAuthor(author), Result::Ok);
        DocumentParticipant reader;
        reader.id = me;
        reader.role = DocumentParticipant::RoleSigner;
        reader.status = c.here;
        ASSERT_EQ(participants->addParticipant(reader), Result::Ok);
        // Marked dirty once, after author and reader are both in place, so the two changes are
        // saved together.
        ASSERT_EQ(CQ::DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
        if (c.queued) {
            const auto events = CQ::Storage::getInstance()->eventsStorage();
            // As with the queued send above, the read goes directly into the storage and waits
            // there for pushAll().
            const std::int64_t row =
                events->addEvent(CQ::DocumentEventImpl({0, CQ::EventKind::DocumentRead}, id, me));
            ASSERT_GT(row, 0);
            ASSERT_EQ(events->markEvent(row), Result::Ok);
        }
        const std::size_t before = requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ);

        EventInfo changed = event(++eventID, CQ::ServerEventType::ParticipantChanged, id);
        // The event's user message is the entry that changes, here the signed-in user's own; the
        // causer is the separate user_id of the event, which keeps its default.
        changed.mutable_user()->set_user_id(UserID);
        changed.mutable_user()->set_role(DocumentParticipant::RoleSigner);
        changed.mutable_user()->set_status(DocumentParticipant::StatusUnread);
        pump()->applyEvent(changed);
        DocumentParticipant entry;
        ASSERT_EQ(participants->getParticipant(me, entry), Result::Ok);
        EXPECT_EQ(entry.status, c.expected);

        pump()->pushAll();
        ASSERT_TRUE(drain());
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ) - before, c.queued ? 1u : 0u);
        // Read once more after the push, because delivering the read must not move the status
        // either.
        ASSERT_EQ(participants->getParticipant(me, entry), Result::Ok);
        EXPECT_EQ(entry.status, c.expected);
    }
}

} // namespace
