#include "protocol/HttpRequestSettings.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "records/ContactInfo.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "session/ContactsHelper.h"
#include "session/ServiceSettings.h"
#include "session/SessionImpl.h"
#include "storage/ContactsStorage.h"
#include "storage/EventFilters.h"
#include "storage/Storage.h"
#include "support/JsonActionPeer.h"
#include "support/LogCapture.h"
#include "support/PumpIdle.h"
#include "sync/EventPumpFixture.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

using ID = Object::ID;
using PID = DocumentParticipant::ID;

ProtocolPeer::Action status(const ProtocolPeer::Request& request, int code)
{
    return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request, code));
}

ContactInfo bobContact()
{
    return ContactInfo(PID::fromEmail("bob@x.example"), 0, "Bob", "Ray", "", "bob@x.example", "",
                       ContactInfo::AccountUnknown);
}

// An entry of the account service's address book ("get_contacts") for
// `contact`, filed under its record number.
nlohmann::json bookItem(const ContactInfo& contact)
{
    return nlohmann::json{{"id", contact.recordID},
                          {"user_id", contact.user.kind == PID::UserKind ? contact.user.userID : 0},
                          {"contact", contact.email},
                          {"firstname", contact.firstName},
                          {"lastname", contact.lastName},
                          {"company", contact.company},
                          {"image", ""}};
}

class PushGroupsTest : public EventPumpFixture
{
protected:
    void pushAllAndWait()
    {
        pump()->pushAll();
        pump()->waitUntilIdle();
    }

    std::vector<std::int64_t> rowIDs()
    {
        std::vector<std::int64_t> ids;
        if (const auto storage = events()) {
            for (const auto& row : storage->getEventRows(EventsStorage::Request::allEvents()))
                ids.push_back(std::get<0>(row).eventID);
        }
        return ids;
    }

    // The account service holds the server's address book: "get_contacts"
    // answers `bookCode` with `book` (both under `bookMutex`) and counts
    // itself in `bookReads`. The session asks this service from now on.
    void serveServerBook()
    {
        ASSERT_TRUE(m_product.start());
        m_product.setHandler("get_contacts", [this](const nlohmann::json&) {
            const std::lock_guard lock(bookMutex);
            ++bookReads;
            return JsonActionPeer::json({{"response", bookCode}, {"contacts", book}});
        });
        const auto session = SessionImpl::getInstance();
        ServiceSettings settings = session->serviceSettings();
        settings.productApiURL = m_product.url();
        session->setServiceSettings(settings);
    }

    // Contact rows reach the server (200), each recorded in `sent` as
    // "saved <contacts>" or "removed <users>".
    void recordContactRows()
    {
        peer().setHandler(corequill::CQ_CONTACTS_UPDATE, [this](const ProtocolPeer::Request& request) {
            sent.push_back("saved " + request.contacts_update().contacts());
            return status(request, 200);
        });
        peer().setHandler(corequill::CQ_CONTACTS_DELETE, [this](const ProtocolPeer::Request& request) {
            sent.push_back("removed " + request.contacts_delete().contacts());
            return status(request, 200);
        });
    }

    void TearDown() override
    {
        EventPumpFixture::TearDown();
        m_product.stop();
    }

    std::mutex bookMutex;
    nlohmann::json book = nlohmann::json::array();
    int bookCode = 200;
    int bookReads = 0;
    std::vector<std::string> sent;

private:
    JsonActionPeer m_product{HttpRequestSettings::defaultApplicationKey()};
};

} // namespace

// A failed row holds back only the rows kept in order with it, never the
// rest of the pass: once Ann's contact row fails (its saving always answered
// 500), the same pass goes on with the signature image's removal and Bob's
// contact, and with the read mark of another document, while the later
// removal of Ann's contact, and the later read mark of the failed document's
// own, wait behind theirs. Once parked, the failed rows are passed over
// (their followers still waiting) and tried last, here where nothing else is
// left to send; the parking is logged once per row.
TEST_F(PushGroupsTest, AFailedRowHoldsBackOnlyTheRowsKeptInOrderWithIt)
{
    const ID stuck(0xd, 0, 0, 1);
    const ID other(0xd, 0, 0, 2);
    peer().setHandler(corequill::CQ_CONTACTS_UPDATE, [](const ProtocolPeer::Request& request) {
        const bool ann = request.contacts_update().contacts().find("ann@") != std::string::npos;
        return status(request, ann ? 500 : 200);
    });
    // The read marks of the stuck document fail for good; the others are
    // taken.
    peer().setHandler(corequill::CQ_DOCUMENT_MARK_AS_READ, [stuck](const ProtocolPeer::Request& request) {
        const bool failing = idFromProto(request.document_mark_as_read().document_id()) == stuck;
        return status(request, failing ? 500 : 200);
    });
    peer().setHandler(corequill::CQ_FILE_DELETE, [](const ProtocolPeer::Request& request) {
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
        reply.mutable_file_delete()->add_files()->set_error_code(200);
        return ProtocolPeer::Action::send(reply);
    });
    peer().setHandler(corequill::CQ_CONTACTS_DELETE,
                      [](const ProtocolPeer::Request& request) { return status(request, 200); });

    const auto storage = events();
    ASSERT_TRUE(storage);
    const auto readMark = [](const ID& documentID) {
        return DocumentEventImpl(Event::Info{0, EventKind::DocumentRead}, documentID, PID::fromUser(UserID));
    };
    const std::int64_t annSaved =
        storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsSaved}, {annContact()}));
    const std::int64_t stuckRead = storage->addEvent(readMark(stuck));
    const std::int64_t image =
        storage->addEvent(FileEventImpl(Event::Info{0, EventKind::FileDeleted}, ID(0xa, 0, 0, 1), ID()));
    const std::int64_t stuckLater = storage->addEvent(readMark(stuck));
    const std::int64_t bobSaved =
        storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsSaved}, {bobContact()}));
    const std::int64_t otherRead = storage->addEvent(readMark(other));
    const std::int64_t annRemoved = storage->addEvent(
        ContactEventImpl(Event::Info{0, EventKind::ContactsRemoved}, std::vector<PID>{annContact().user}));
    ASSERT_NE(stuckLater, 0);
    const std::vector<std::int64_t> waiting{annSaved, stuckRead, stuckLater, annRemoved};

    LogCapture log;
    pushAllAndWait();
    EXPECT_EQ(typesSent(),
              (std::vector<int>{corequill::CQ_CONTACTS_UPDATE, corequill::CQ_DOCUMENT_MARK_AS_READ,
                                corequill::CQ_LEGALS_LIST, corequill::CQ_FILE_DELETE,
                                corequill::CQ_CONTACTS_UPDATE, corequill::CQ_DOCUMENT_MARK_AS_READ}));
    EXPECT_EQ(rowIDs(), waiting);
    (void)image;
    (void)bobSaved;
    (void)otherRead;

    for (int pass = 2; pass <= ProtoEventer::MaxFailedPushes; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        pushAllAndWait();
        EXPECT_EQ(typesSent(),
                  (std::vector<int>{corequill::CQ_CONTACTS_UPDATE, corequill::CQ_DOCUMENT_MARK_AS_READ}));
        EXPECT_EQ(rowIDs(), waiting);
    }

    pushAllAndWait();
    EXPECT_EQ(typesSent(),
              (std::vector<int>{corequill::CQ_CONTACTS_UPDATE, corequill::CQ_DOCUMENT_MARK_AS_READ}));
    EXPECT_EQ(rowIDs(), waiting);
    EXPECT_EQ(log.count("parked"), 2);
    EXPECT_TRUE(log.contains("row " + std::to_string(annSaved) + " (kind 15) parked"));
}

// A server failing as a whole (500 to every push, for MaxFailedPushes
// passes) ends each pass after a few failed rows of different documents:
// the rows it did not reach are not tried. The rows it failed are parked,
// but not for good: once the server is healthy again, one pass delivers
// every row, the parked ones last.
TEST_F(PushGroupsTest, AServerFailingEveryPushEndsThePassAndParksNoRowForGood)
{
    const auto failing = std::make_shared<std::atomic<bool>>(true);
    peer().setHandler(corequill::CQ_DOCUMENT_MARK_AS_READ, [failing](const ProtocolPeer::Request& request) {
        return status(request, failing->load() ? 500 : 200);
    });
    const auto storage = events();
    ASSERT_TRUE(storage);
    constexpr int Rows = 8;
    for (int i = 1; i <= Rows; ++i)
        ASSERT_NE(storage->addEvent(DocumentEventImpl(Event::Info{0, EventKind::DocumentRead},
                                                      ID(0xd, 0, 1, static_cast<std::uint32_t>(i)),
                                                      PID::fromUser(UserID))),
                  0);

    LogCapture log;
    for (int pass = 1; pass <= ProtoEventer::MaxFailedPushes; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        pushAllAndWait();
        const std::size_t sent = typesSent().size();
        EXPECT_GT(sent, 0u);
        EXPECT_LT(sent, static_cast<std::size_t>(Rows));
        EXPECT_EQ(rowIDs().size(), static_cast<std::size_t>(Rows));
    }

    *failing = false;
    pushAllAndWait();
    EXPECT_EQ(typesSent(), std::vector<int>(Rows, corequill::CQ_DOCUMENT_MARK_AS_READ));
    EXPECT_TRUE(rowIDs().empty());
}

// Three rows of three documents that the server fails every time (a fault of
// their own, seen as the server failing as a whole), ahead of rows of other
// documents an earlier run left: the later rows go within a bounded number of
// passes, the failing ones stay queued.
TEST_F(PushGroupsTest, RowsTheServerFailsEveryTimeHoldBackOtherDocumentsForBoundedPasses)
{
    peer().setHandler(corequill::CQ_DOCUMENT_MARK_AS_READ, [](const ProtocolPeer::Request& request) {
        const ID document = idFromProto(request.document_mark_as_read().document_id());
        return status(request, document.word(3) < 4 ? 500 : 200);
    });
    const auto storage = events();
    ASSERT_TRUE(storage);
    std::vector<std::int64_t> failing;
    for (std::uint32_t i = 1; i <= 6; ++i) {
        const std::int64_t row = storage->addEvent(DocumentEventImpl(
            Event::Info{0, EventKind::DocumentRead}, ID(0xd, 0, 3, i), PID::fromUser(UserID)));
        ASSERT_NE(row, 0);
        if (i < 4)
            failing.push_back(row);
    }

    int passes = 0;
    while (rowIDs() != failing && passes <= ProtoEventer::MaxFailedPushes + 1) {
        pushAllAndWait();
        ++passes;
    }
    EXPECT_EQ(rowIDs(), failing);
    EXPECT_LE(passes, ProtoEventer::MaxFailedPushes + 1);
}

// A row a server error kept goes by itself, with nobody asking for a pass:
// after the pump's own pauses (tried again while the server still fails), and
// at once when the server shows it answers again (a pushed frame comes) while
// the pause is long.
TEST_F(PushGroupsTest, ARowAServerErrorKeptGoesByItself)
{
    using namespace std::chrono_literals;
    struct Case
    {
        const char* what;
        std::chrono::milliseconds pause;
        bool frame;
    };
    const Case cases[] = {{"after its pauses", 20ms, false}, {"when a pushed frame comes", 1h, true}};
    const auto failing = std::make_shared<std::atomic<bool>>(true);
    peer().setHandler(corequill::CQ_DOCUMENT_MARK_AS_READ, [failing](const ProtocolPeer::Request& request) {
        return status(request, failing->load() ? 503 : 200);
    });
    std::uint32_t document = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pauses of the case before have run out: none of them tries
        // this case's row with the server still failing.
        ASSERT_TRUE(eventually(CQ::Test::pumpIsIdle));
        ProtoEventer::SubscriptionTimings timings = KernelSessionFixture::shortSubscriptionTimings();
        timings.retryFirstDelay = c.pause;
        timings.retryMaxDelay = 2 * c.pause;
        pump()->setSubscriptionTimings(timings);
        *failing = true;
        const std::size_t before = requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ);
        pump()->queueEvent(std::make_shared<DocumentEventImpl>(
            Event::Info{0, EventKind::DocumentRead}, ID(0xd, 0, 4, ++document), PID::fromUser(UserID)));
        // Failed once (by the pauses, a few times), and kept.
        const std::size_t tries = c.frame ? 1 : 3;
        ASSERT_TRUE(
            eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ) >= before + tries; }));
        ASSERT_EQ(rowIDs().size(), 1u);

        *failing = false;
        if (c.frame) {
            ProtoEventer::EventInfo frame;
            frame.set_event_id(1);
            frame.set_user_id(UserID + 1);
            frame.set_device_id("other-device");
            pump()->onPushFrame(frame.SerializeAsString());
        }
        EXPECT_TRUE(eventually([&] { return rowIDs().empty(); }));
    }
}

// Contact rows recorded while a pass pushes an earlier contact row are
// handed on once that row is delivered, not left for some later pass: one
// the store stage takes up together with the pass's own row (Bob's saving,
// stored in one task with Ann's), and one that keeps its order with the
// row under way (the removal of Ann's contact). The pass read its rows
// before either was written.
TEST_F(PushGroupsTest, ContactRowsRecordedWhileAPassPushesAnEarlierOneAreHandedOn)
{
    peer().setHandler(corequill::CQ_CONTACTS_UPDATE,
                      [](const ProtocolPeer::Request& request) { return status(request, 200); });
    peer().setHandler(corequill::CQ_CONTACTS_DELETE,
                      [](const ProtocolPeer::Request& request) { return status(request, 200); });
    // The store stage waits until both rows are written.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pump()->setStoreHookForTests([released] { released.wait(); });

    pump()->queueContactsSaved({annContact()});
    peer().holdReplies();
    const std::size_t before = peer().requestCount();
    pump()->pushAll();
    ASSERT_TRUE(peer().waitForRequests(before + 1));
    pump()->queueContactsSaved({bobContact()});
    release.set_value();
    pump()->setStoreHookForTests({});
    pump()->queueContactsRemoved({annContact().user});
    // Both are stored before the pass's answer comes.
    ASSERT_TRUE(eventually([this] { return rowIDs().size() == 3; }));
    peer().releaseReplies();

    ASSERT_TRUE(drain());
    pump()->waitUntilIdle();
    ASSERT_TRUE(drain());
    // Ann's saving first; Bob's saving and Ann's removal follow in either
    // order (they name different contacts).
    std::vector<int> sent = typesSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent.front(), corequill::CQ_CONTACTS_UPDATE);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<int>{corequill::CQ_CONTACTS_UPDATE, corequill::CQ_CONTACTS_UPDATE,
                                      corequill::CQ_CONTACTS_DELETE}));
    EXPECT_TRUE(rowIDs().empty());
}

// A contact row waiting for its turn at the server's address book (this
// device's own change of the book is under way, bounded only by its
// requests' time limits) leaves the live push to the other rows: a read mark
// recorded after it reaches the server while the turn is taken. The contact
// row follows once the turn is free.
TEST_F(PushGroupsTest, AContactRowWaitingForTheBookLetsOtherRowsGoAhead)
{
    peer().setHandler(corequill::CQ_CONTACTS_UPDATE,
                      [](const ProtocolPeer::Request& request) { return status(request, 200); });
    peer().setHandler(corequill::CQ_DOCUMENT_MARK_AS_READ,
                      [](const ProtocolPeer::Request& request) { return status(request, 200); });
    ContactsHelper::BookChangeTurn turn = ContactsHelper::getInstance()->bookChangeTurn();
    ASSERT_TRUE(turn);

    pump()->queueContactsSaved({annContact()});
    pump()->queueEvent(std::make_shared<DocumentEventImpl>(Event::Info{0, EventKind::DocumentRead},
                                                           ID(0xd, 0, 0, 1), PID::fromUser(UserID)));
    EXPECT_TRUE(eventually([this] { return requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ) == 1; }));
    EXPECT_EQ(requestsOf(corequill::CQ_CONTACTS_UPDATE), 0u);

    turn.release();
    EXPECT_TRUE(eventually([this] { return requestsOf(corequill::CQ_CONTACTS_UPDATE) == 1; }));
    ASSERT_TRUE(drain());
    EXPECT_TRUE(rowIDs().empty());
}

// A removal of contacts waiting in the queue while a saving of one of them
// was heard from the server (another device saved it again after the
// removal here): the removal sent now would take away the newer saving, so
// it names only the contacts not back in the address book, and none is sent
// when all are back. A person only cached by a lookup is not back.
TEST_F(PushGroupsTest, AContactRemovalOvertakenByASavingHeardSinceNamesOnlyTheOthers)
{
    struct Case
    {
        const char* name;
        std::uint32_t annOrigin; // 0: in the address book; else a lookup
        bool annSaved;
        std::vector<std::string> sent;
    };
    const std::string both = participantIdsToJson({annContact().user, bobContact().user});
    const std::vector<Case> cases = {
        {"not saved again", 0, false, {both}},
        {"saved again", 0, true, {participantIdsToJson({bobContact().user})}},
        {"only looked up", ContactInfo::LookupOrigin, true, {both}},
    };
    std::vector<std::string> sent;
    peer().setHandler(corequill::CQ_CONTACTS_DELETE, [&sent](const ProtocolPeer::Request& request) {
        sent.push_back(request.contacts_delete().contacts());
        return status(request, 200);
    });
    const auto storage = events();
    const auto contacts = Storage::getInstance()->contactsStorage();
    ASSERT_TRUE(storage && contacts);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        (void)contacts->removeContacts({annContact().user, bobContact().user});
        if (c.annSaved) {
            ASSERT_EQ(contacts->saveContacts(annContact(), c.annOrigin), Result::Ok);
        }
        ASSERT_NE(storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsRemoved},
                                                     std::vector<PID>{annContact().user, bobContact().user})),
                  0);
        pushAllAndWait();
        EXPECT_EQ(sent, c.sent);
        EXPECT_TRUE(rowIDs().empty());
    }
    // Ann alone, saved again: nothing is sent and the row goes.
    sent.clear();
    ASSERT_EQ(contacts->saveContacts(annContact(), 0), Result::Ok);
    ASSERT_NE(storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsRemoved},
                                                 std::vector<PID>{annContact().user})),
              0);
    pushAllAndWait();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(rowIDs().empty());
}

// A saving of contacts waiting in the queue while one of them left the
// address book (removed here since, or a removal heard from the server,
// another device's perhaps): the saving sent now would bring it back on the
// server, so it names only the contacts the book still holds under the
// record it names (one saved again since has a new record), and none is sent
// when none is. A person only cached by a lookup is not in the book; an
// entry without an address-book record number (the signed-in user's own
// name) goes whatever.
TEST_F(PushGroupsTest, AContactSavingOvertakenByARemovalSinceNamesOnlyTheOthers)
{
    const auto filed = [](ContactInfo contact, std::int64_t recordID) {
        contact.recordID = recordID;
        return contact;
    };
    const ContactInfo ann = filed(annContact(), 7);
    const ContactInfo bob = filed(bobContact(), 8);
    const ContactInfo self(PID::fromUser(UserID), 0, "Me", "Self", "", "me@x.example", "",
                           ContactInfo::AccountRegistered);
    struct Case
    {
        const char* name;
        std::vector<ContactInfo> saved;
        // Ann in the book: no row (removed since), 0 (in the book) or a lookup's bits.
        std::optional<std::uint32_t> annOrigin;
        std::vector<std::string> sent;
        // The record Ann is in the book under.
        std::int64_t annRecord = 7;
    };
    const std::vector<Case> cases = {
        {"still in the book", {ann, bob}, 0u, {contactsToJson({ann, bob})}},
        {"removed since", {ann, bob}, std::nullopt, {contactsToJson({bob})}},
        {"removed and saved again since, under a new record", {ann, bob}, 0u, {contactsToJson({bob})}, 9},
        {"only looked up", {ann, bob}, ContactInfo::LookupOrigin, {contactsToJson({bob})}},
        {"all removed since", {ann}, std::nullopt, {}},
        {"the user's own name", {self}, std::nullopt, {contactsToJson({self})}},
    };
    std::vector<std::string> sent;
    peer().setHandler(corequill::CQ_CONTACTS_UPDATE, [&sent](const ProtocolPeer::Request& request) {
        sent.push_back(request.contacts_update().contacts());
        return status(request, 200);
    });
    const auto storage = events();
    const auto contacts = Storage::getInstance()->contactsStorage();
    ASSERT_TRUE(storage && contacts);
    ASSERT_EQ(contacts->saveContacts(bob, 0), Result::Ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        (void)contacts->removeContacts({ann.user});
        if (c.annOrigin) {
            ASSERT_EQ(contacts->saveContacts(filed(ann, c.annRecord), *c.annOrigin), Result::Ok);
        }
        ASSERT_NE(storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsSaved}, c.saved)), 0);
        pushAllAndWait();
        EXPECT_EQ(sent, c.sent);
        EXPECT_TRUE(rowIDs().empty());
    }
}

// A contact's rows reach the server in the order they were made, also a row
// pushed as it is recorded: a removal recorded while an earlier saving of
// the same contact is still queued (its push failed, or it was not tried
// yet: left by an earlier session, or taken by a pass still under way)
// stays queued behind it, and the next pass sends the saving, then the
// removal. Sent the other way round, the saving would bring the removed
// contact back on the server. A removal of another contact goes at once.
TEST_F(PushGroupsTest, AContactRowRecordedBehindAQueuedRowOfTheSameContactWaitsForIt)
{
    peer().setHandler(corequill::CQ_CONTACTS_UPDATE,
                      [](const ProtocolPeer::Request& request) { return status(request, 200); });
    peer().setHandler(corequill::CQ_CONTACTS_DELETE,
                      [](const ProtocolPeer::Request& request) { return status(request, 200); });
    // What the server was told, in order.
    const auto told = [this] {
        std::vector<std::string> out;
        for (const auto& received : peer().received()) {
            const auto& request = received.request;
            if (request.message_type() == corequill::CQ_CONTACTS_UPDATE)
                out.push_back("saved " + request.contacts_update().contacts());
            else if (request.message_type() == corequill::CQ_CONTACTS_DELETE)
                out.push_back("removed " + request.contacts_delete().contacts());
        }
        return out;
    };
    const std::string annSaved = "saved " + contactsToJson({annContact()});
    const std::string annRemoved = "removed " + participantIdsToJson({annContact().user});
    const std::string bobRemoved = "removed " + participantIdsToJson({bobContact().user});
    const auto storage = events();
    ASSERT_TRUE(storage);

    for (const bool failed : {true, false}) {
        SCOPED_TRACE(failed ? "the saving failed" : "the saving not tried yet");
        peer().clearReceived();
        std::vector<std::string> before;
        if (failed) {
            ProtocolPeer::Response refused;
            refused.set_message_type(corequill::CQ_CONTACTS_UPDATE);
            refused.set_error_code(500);
            peer().queue(corequill::CQ_CONTACTS_UPDATE, ProtocolPeer::Action::send(refused));
            pump()->queueContactsSaved({annContact()});
            ASSERT_TRUE(drain());
            before.push_back(annSaved);
        } else {
            ASSERT_NE(
                storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsSaved}, {annContact()})),
                0);
        }
        ASSERT_EQ(told(), before);
        pump()->queueContactsRemoved({annContact().user});
        pump()->queueContactsRemoved({bobContact().user});
        ASSERT_TRUE(drain());
        before.push_back(bobRemoved);
        EXPECT_EQ(told(), before);
        EXPECT_EQ(rows().size(), 2u);

        pushAllAndWait();
        before.push_back(annSaved);
        before.push_back(annRemoved);
        EXPECT_EQ(told(), before);
        EXPECT_TRUE(rowIDs().empty());
    }
}

// Contact rows act on the server's address book long after this device's
// own exchange with it decided them, and another device may have changed the
// book meanwhile without this device having heard of it yet. So each row
// asks the server's book first. A saving goes only for the contacts the book
// still holds under the record the saving names: one another device removed
// since (gone, or saved anew under a new record) would come back, or get
// older names; one the book holds goes, also when an older removal of
// another device took it out of this device's book meanwhile. A removal goes only for the contacts the book
// no longer holds: this device's removal took away the record it knew, so one there now was saved anew by
// another device after it; and one gone from the book is removed on the server, also when an older saving of
// another device brought it back into this device's book meanwhile (the row tells the other devices of the
// removal). The user's own names are no entry of the book: their saving goes whatever. A book that cannot be
// read leaves the row for the next pass; with no address-book server named there is no book to ask (the
// earlier tests).
TEST_F(PushGroupsTest, AContactRowGoesOnlyForWhatTheServersBookStillHolds)
{
    const auto filed = [](ContactInfo contact, std::int64_t recordID) {
        contact.recordID = recordID;
        return contact;
    };
    const ContactInfo ann = filed(annContact(), 7);
    const ContactInfo bob = filed(bobContact(), 8);
    // The user's own names have a record here, but no entry in the book.
    const ContactInfo self(PID::fromUser(UserID), 3, "Me", "Self", "", "me@x.example", "",
                           ContactInfo::AccountRegistered);
    struct Case
    {
        const char* name;
        bool saving;
        std::vector<ContactInfo> named;
        // The record Ann has in the server's book; none when she is not there.
        std::optional<std::int64_t> annOnServer;
        std::vector<std::string> sent;
        int bookCode = 200;
        // This device's book disagrees with the row about Ann: a removal's
        // Ann is back in it, a saving's gone from it.
        bool annDiffersHere = false;
    };
    const std::string bothSaved = contactsToJson({ann, bob});
    const std::string bothRemoved = participantIdsToJson({ann.user, bob.user});
    const std::vector<Case> cases = {
        {"saving, still under its record", true, {ann, bob}, 7, {bothSaved}},
        {"saving, removed elsewhere since", true, {ann, bob}, std::nullopt, {contactsToJson({bob})}},
        {"saving, removed and saved anew elsewhere since", true, {ann, bob}, 9, {contactsToJson({bob})}},
        {"saving, all removed elsewhere since", true, {ann}, std::nullopt, {}},
        {"saving, the book not read", true, {ann, bob}, 7, {}, 500},
        {"saving, gone here by an older removal", true, {ann, bob}, 7, {bothSaved}, 200, true},
        {"saving, the user's own name", true, {self}, std::nullopt, {contactsToJson({self})}},
        {"removal, gone from the book", false, {ann, bob}, std::nullopt, {bothRemoved}},
        {"removal, saved anew elsewhere since", false, {ann, bob}, 9, {participantIdsToJson({bob.user})}},
        {"removal, all saved anew elsewhere since", false, {ann}, 9, {}},
        {"removal, the book not read", false, {ann, bob}, std::nullopt, {}, 500},
        {"removal, back here from an older saving",
         false,
         {ann, bob},
         std::nullopt,
         {bothRemoved},
         200,
         true},
    };

    serveServerBook();
    recordContactRows();
    const auto storage = events();
    const auto contacts = Storage::getInstance()->contactsStorage();
    ASSERT_TRUE(storage && contacts);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        clearEvents();
        // This device's own book agrees with the row (the savings are
        // there, the removals are not) unless the case says otherwise.
        (void)contacts->removeContacts({ann.user, bob.user});
        if (c.saving) {
            for (const ContactInfo& contact : c.named)
                ASSERT_EQ(contacts->saveContacts(contact, 0), Result::Ok);
        }
        if (c.annDiffersHere && c.saving)
            (void)contacts->removeContacts({ann.user});
        if (c.annDiffersHere && !c.saving) {
            ASSERT_EQ(contacts->saveContacts(ann, 0), Result::Ok);
        }
        {
            const std::lock_guard lock(bookMutex);
            bookCode = c.bookCode;
            book = nlohmann::json::array();
            if (c.annOnServer)
                book.push_back(bookItem(filed(ann, *c.annOnServer)));
            if (c.saving)
                book.push_back(bookItem(bob));
        }
        if (c.saving) {
            ASSERT_NE(storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsSaved}, c.named)),
                      0);
        } else {
            std::vector<PID> users;
            for (const ContactInfo& contact : c.named)
                users.push_back(contact.user);
            ASSERT_NE(storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsRemoved}, users)),
                      0);
        }
        pushAllAndWait();
        std::vector<std::string> expected;
        for (const std::string& list : c.sent)
            expected.push_back((c.saving ? "saved " : "removed ") + list);
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(rowIDs().size(), c.bookCode == 200 ? 0u : 1u);
    }
}

// Many contact rows queued (savings made while the server could not be
// reached, then removals) go in one pass whose savings read the server's
// book once, and what each delivered saving did to the book is what the
// later savings go by; a removal, which takes an address away whatever
// record holds it, reads the book again just before it goes. A contact
// another device removed meanwhile still drops out of its saving.
TEST_F(PushGroupsTest, APassReadsTheServersBookOnceForAllItsContactRows)
{
    constexpr int kSavings = 40;
    const auto contact = [](int i) {
        return ContactInfo(PID::fromUser(1000 + i), 100 + i, "First" + std::to_string(i), "Last", "",
                           "c" + std::to_string(i) + "@x.example", "", ContactInfo::AccountRegistered);
    };
    serveServerBook();
    recordContactRows();
    const auto storage = events();
    const auto contacts = Storage::getInstance()->contactsStorage();
    ASSERT_TRUE(storage && contacts);
    clearEvents();

    std::vector<std::string> expected;
    for (int i = 0; i < kSavings; ++i) {
        ASSERT_EQ(contacts->saveContacts(contact(i), 0), Result::Ok);
        // Contact 1 was removed on the server by another device since.
        if (i != 1)
            book.push_back(bookItem(contact(i)));
        ASSERT_NE(storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsSaved}, {contact(i)})),
                  0);
        if (i != 1)
            expected.push_back("saved " + contactsToJson({contact(i)}));
    }
    // Removals queued after: contact 0 is in the book the pass saved it to;
    // one never in the book is removed (the row tells the other devices).
    const PID gone = PID::fromUser(999);
    ASSERT_NE(storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsRemoved},
                                                 std::vector<PID>{contact(0).user, gone})),
              0);
    expected.push_back("removed " + participantIdsToJson({gone}));

    pushAllAndWait();
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(bookReads, 2);
    EXPECT_TRUE(rowIDs().empty());
}

// Another device's saving of an address while a pass goes stands against
// this device's older removal of it that the pass sends after, whether this
// device heard of the saving by then or not (its push stream down, or
// slower than the pass): a removal, which the server applies by address
// whatever record holds it, reads the server's book just before it goes,
// and is not sent.
class ContactSavedElsewhereDuringAPass : public PushGroupsTest, public ::testing::WithParamInterface<bool>
{};

TEST_P(ContactSavedElsewhereDuringAPass, IsNotRemovedByThisDevicesOlderRemoval)
{
    const bool heardHere = GetParam();
    ContactInfo bob = bobContact();
    bob.recordID = 5;
    ContactInfo ann = annContact();
    serveServerBook();
    recordContactRows();
    const auto contacts = Storage::getInstance()->contactsStorage();
    const auto storage = events();
    ASSERT_TRUE(storage && contacts);
    clearEvents();
    // Ann was removed here (from the server's book too) while her removal's
    // row could not go; then Bob was saved here under his record.
    ASSERT_EQ(contacts->saveContacts(bob, 0), Result::Ok);
    book.push_back(bookItem(bob));
    ASSERT_NE(storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsSaved}, {bob})), 0);
    ASSERT_NE(storage->addEvent(
                  ContactEventImpl(Event::Info{0, EventKind::ContactsRemoved}, std::vector<PID>{ann.user})),
              0);
    // While Bob's saving is with the server, another device saves Ann anew:
    // the server's book has her under a new record, and this device may
    // hear of it before the pass comes to her removal.
    ann.recordID = 9;
    peer().setHandler(corequill::CQ_CONTACTS_UPDATE, [&](const ProtocolPeer::Request& request) {
        {
            const std::lock_guard lock(bookMutex);
            book.push_back(bookItem(ann));
        }
        bool heard = true;
        if (heardHere) {
            ProtoEventer::EventInfo savedElsewhere;
            savedElsewhere.set_event_id(77);
            savedElsewhere.set_event_type(ServerEventType::ContactsSaved);
            savedElsewhere.set_user_id(UserID);
            savedElsewhere.set_device_id("other-device");
            idToProto(ID(), *savedElsewhere.mutable_document_id());
            savedElsewhere.mutable_field()->set_string_data(contactsToJson({ann}));
            pump()->queueEvent(savedElsewhere);
            heard = eventually([&] {
                ContactInfo stored;
                return contacts->getContact(ann.user, stored) == Result::Ok;
            });
        }
        sent.push_back(std::string(heard ? "" : "not heard, ") + "saved " +
                       request.contacts_update().contacts());
        return status(request, 200);
    });

    pushAllAndWait();
    EXPECT_EQ(sent, std::vector<std::string>{"saved " + contactsToJson({bob})});
    EXPECT_TRUE(rowIDs().empty());
    ContactInfo kept;
    EXPECT_EQ(contacts->getContact(ann.user, kept) == Result::Ok, heardHere);
}

INSTANTIATE_TEST_SUITE_P(PushGroupsTest, ContactSavedElsewhereDuringAPass, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "HeardHere" : "NotHeardHere";
                         });

} // namespace CQ::Test
