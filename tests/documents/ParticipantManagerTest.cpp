/*
 * Checks a document's list of signers and observers: who may be invited, moved, changed, reminded
 * or asked to sign, and what is stored and queued when that happens. A test usually builds its
 * document with storedDocument, calls the document or its participant manager, then compares the
 * result code, the list in memory, the stored copy and the event kinds. Those comparisons look at
 * the whole events queue, so events from the setup have to be cleared before the call under test.
 * Recorders derived from StoringEventRecorder read the storage while an event passes through,
 * which shows the order of saving and recording. Reminders are answered by the fixture's protocol
 * peer.
 */
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/EventRecorder.h"
#include "documents/StoringEventRecorder.h"
#include "foundation/Listener.h"
#include "protocol/ProtoConversions.h"
#include "records/DocumentEvents.h"
#include "storage/ContactsStorage.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/DocumentFixture.h"
#include "support/ProtocolPeer.h"
#include "support/TestTime.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Color;
using CQ::ContactInfo;
using CQ::Document;
using CQ::DocumentImpl;
using CQ::DocumentParticipant;
using CQ::DocumentParticipantManagerData;
using CQ::DocumentParticipantManagerImpl;
using CQ::Result;
using CQ::Test::ProtocolPeer;
using PID = DocumentParticipant::ID;
using Manager = DocumentParticipantManagerImpl;
using Participants = std::vector<DocumentParticipant>;
using namespace std::chrono_literals;

constexpr std::int32_t Signer = DocumentParticipant::RoleSigner;
constexpr std::int32_t Observer = DocumentParticipant::RoleObserver;
// Upper end of the priority range used to compute the expected values, 1073741823; the lower end
// is 0. Two priorities within it add up to at most 2147483646, which still fits std::int32_t, so a
// midpoint such as (200 + Last) / 2 is worked out without overflow.
constexpr std::int32_t Last = (1 << 30) - 1;

// Colour and fields stay as a new DocumentParticipant has them; a test that needs them sets them
// afterwards. The default status is unread, the state from which a first read or a raise can be
// tried.
DocumentParticipant entry(PID id, std::int32_t role, std::int32_t priority,
                          std::int32_t status = DocumentParticipant::StatusUnread)
{
    DocumentParticipant participant;
    participant.id = std::move(id);
    participant.role = role;
    participant.priority = priority;
    participant.status = status;
    return participant;
}

// The entry is taken by value, so shared constants such as S1 keep their status and one table row
// cannot disturb the next. The tables pass bare numbers; going by the case names, 2 is waiting, 3
// signing, 4 signed and 5 unsubscribed.
DocumentParticipant withStatus(DocumentParticipant participant, std::int32_t status)
{
    participant.status = status;
    return participant;
}

// Serves the expected side of a move that needs no renumbering: the moved entry alone gets a new
// priority, for example S2 going from 200 to 50 when it is placed before S1 at 100.
DocumentParticipant withPriority(DocumentParticipant participant, std::int32_t priority)
{
    participant.priority = priority;
    return participant;
}

// User 42 is the fixture's signed-in user and so the author of the documents it creates. That is
// why inviting this identifier is refused in EdgeCases, and why MarkAsReadRecordsOnceAndBroadcasts
// has to install another author before it can list it as a signer.
const PID Me = PID::fromUser(42);
const PID First = PID::fromUser(101);
const PID Second = PID::fromEmail("second@example.com");
const PID Watcher = PID::fromUser(103);
const PID NewSigner = PID::fromUser(104);
const PID NewWatcher = PID::fromEmail("watcher@example.com");

// The gaps of 100 leave whole numbers free between neighbours, so the rows built on these entries
// get by without renumbering. These constants are built from the identifiers above and are used by
// the lists below; within one source file such objects are initialised in the order they are
// written, so that order has to stay.
const DocumentParticipant S1 = entry(First, Signer, 100);
const DocumentParticipant S2 = entry(Second, Signer, 200);
const DocumentParticipant O1 = entry(Watcher, Observer, 300);
const DocumentParticipant O2 = entry(NewWatcher, Observer, 400);
const Participants TwoSignersOneObserver = {S1, S2, O1};
// Numbered by a server in order of invitation across roles: the observer
// first (1), then the signer (2).
const DocumentParticipant EarlyWatcher = entry(Watcher, Observer, 1);
// The priority here is higher than the observer's, yet InvitationOrder names the signer first: the
// list is ordered by role, signers before observers, and by priority only within a role. Code that
// compared priorities across roles would give other results for the rows that use this list.
const DocumentParticipant EarlySigner = entry(First, Signer, 2);
const Participants InvitationOrder = {EarlySigner, EarlyWatcher};

// A call still running at its deadline is stuck for good (a deadlock): the
// test fails and the process ends, since the stuck thread can never be
// joined.
template <class Call>
auto finishesWithin(std::chrono::milliseconds deadline, const char* what, Call call)
{
    // The call runs on a thread of its own so that this one can watch the clock. The future that
    // std::async returns waits in its destructor for the call to end, so simply leaving this
    // function after a timeout would hang on the stuck call as well.
    auto future = std::async(std::launch::async, std::move(call));
    if (future.wait_for(CQ::Test::scaled(deadline)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within its deadline\n", what);
        // std::_Exit runs no destructors and need not write out buffered streams, so the message
        // is flushed first.
        std::fflush(stderr);
        std::_Exit(1);
    }
    // The call has ended by now, so this does not wait; an exception thrown by the call comes out
    // here, in the test's own thread.
    return future.get();
}

// The participants as the documents storage holds them, in list order.
std::optional<DocumentParticipantManagerData> storedParticipants(const Document::ID& documentID)
{
    // Reads the storage and not the document object, so a change that was made in memory but not
    // saved does not show up. The result is empty when there is no documents storage or the
    // document cannot be loaded, and an empty optional compares unequal to any expected list.
    CQ::DocumentsStorage::Records records;
    const auto documents = CQ::Storage::getInstance()->documentsStorage();
    if (!documents || documents->loadDocument(documentID, records) != Result::Ok)
        return std::nullopt;
    // The tests compare the stored list with the manager's entry by entry, so both have to be in
    // the same order; the loaded records are sorted here instead of relying on the order in which
    // they were read.
    CQ::sortParticipants(records.participants.participants);
    return records.participants;
}

// Stores every event as the default recorder does and, at each one it is
// handed, notes the participants stored for its document at that moment.
class SnapshotRecorder : public CQ::StoringEventRecorder
{
public:
    // The snapshot is taken before the event goes on to the base class. If a caller recorded first
    // and saved afterwards, the old list would be captured here and the comparison at the end of
    // EdgeCases would fail.
    void queueEvent(const std::shared_ptr<CQ::Event>& event) override
    {
        if (const auto* documentEvent = dynamic_cast<const CQ::DocumentEvent*>(event.get())) {
            // Held across the storage read so that snapshots from different threads are appended
            // one at a time. The lock ends with the block, so the base class is called without it.
            const std::lock_guard lock(m_mutex);
            m_snapshots.push_back(storedParticipants(documentEvent->documentID()));
        }
        StoringEventRecorder::queueEvent(event);
    }
    // A row written ahead of its change is handed on once the change is
    // stored.
    void queueStoredEvent(const CQ::StoredEvent& stored) override
    {
        // EdgeCases expects exactly one snapshot for each recorded event, so an event has to pass
        // through either this method or queueEvent, not both. The earlier moment at which its row
        // was written takes no snapshot, since the change is not expected to be stored by then.
        if (const auto* documentEvent = dynamic_cast<const CQ::DocumentEvent*>(stored.event.get())) {
            const std::lock_guard lock(m_mutex);
            m_snapshots.push_back(storedParticipants(documentEvent->documentID()));
        }
        StoringEventRecorder::queueStoredEvent(stored);
    }

    // Hands out a copy made under the lock, so a caller can walk through it while further events
    // arrive. The list grows for as long as the recorder is in use; a caller interested in one
    // operation has to remember the size beforehand.
    std::vector<std::optional<DocumentParticipantManagerData>> snapshots() const
    {
        const std::lock_guard lock(m_mutex);
        return m_snapshots;
    }

private:
    // Mutable because the const reader snapshots() has to lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::optional<DocumentParticipantManagerData>> m_snapshots;
};

// Keeps the participant events the document manager broadcasts.
class ParticipantEventListener : public CQ::Listener
{
public:
    // A copy of the identifiers, since onEvent gets the event by reference and the test looks at
    // the values after the call has returned.
    struct Heard
    {
        Document::ID documentID;
        PID participantID;
        PID actingUser;
    };

    std::vector<int> kinds() const override { return {CQ::EventKind::ParticipantChanged}; }
    // An event that is not a DocumentParticipantEvent is dropped silently, so it shows in a test
    // as a missing entry in heard(). The acting user is taken from the event's participant(),
    // which is a different value from participantID().
    void onEvent(const CQ::Event& event) override
    {
        const auto* participantEvent = dynamic_cast<const CQ::DocumentParticipantEvent*>(&event);
        const std::lock_guard lock(m_mutex);
        if (participantEvent)
            m_heard.push_back({participantEvent->documentID(), participantEvent->participantID(),
                               participantEvent->participant()});
    }

    std::vector<Heard> heard() const
    {
        const std::lock_guard lock(m_mutex);
        return m_heard;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Heard> m_heard;
};

// An empty reply body of the request's type carrying `bodyCode`.
ProtocolPeer::Response replyWithBody(const ProtocolPeer::Request& request, int bodyCode = 0)
{
    ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
    // The body is looked up by the message type's number, so the reply must have a field of that
    // same number. For a type without one the lookup gives null and the lines below cannot work.
    const auto* field = reply.GetDescriptor()->FindFieldByNumber(request.message_type());
    // Asking for the mutable message creates the body in the reply, so it is present even when the
    // code is 0. Going through reflection keeps the helper free of any particular body type; the
    // body only needs a 32-bit integer field called error_code.
    auto* body = reply.GetReflection()->MutableMessage(&reply, field);
    body->GetReflection()->SetInt32(body, body->GetDescriptor()->FindFieldByName("error_code"), bodyCode);
    return reply;
}

// Adds two helpers to the document fixture: one that puts a document into a chosen state with a
// chosen list, and one that counts the reminders that reached the peer.
class ParticipantManagerTest : public CQ::Test::DocumentFixture
{
protected:
    // A document of the signed-in user in state `state` with these
    // participants, written to the storage, and an empty events queue.
    std::shared_ptr<DocumentImpl> storedDocument(Document::State state, const Participants& participants,
                                                 bool signOrder = false, bool store = true)
    {
        // A null document is handed straight back, so each caller has to assert the result before
        // using it.
        std::shared_ptr<DocumentImpl> document = newDocument();
        if (!document)
            return document;
        document->setState(state);
        // Starts from the document's present data and replaces just the list and the sign order,
        // which leaves the author in place. The list is set as a whole, without the checks of the
        // inviting methods, so a row can begin with states those would refuse, such as
        // participants that have already signed.
        DocumentParticipantManagerData data = document->getParticipantManagerImpl()->data();
        data.participants = participants;
        data.signOrder = signOrder;
        document->getParticipantManagerImpl()->setData(data);
        // With `store` false the document stays unknown to the document manager, which one row of
        // Reminders depends on. The check inside is an EXPECT because ASSERT macros return without
        // a value and cannot be used in a function that returns one.
        if (store) {
            EXPECT_EQ(CQ::DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
        }
        // Drops what the setup recorded, so that eventKinds() afterwards lists the tested
        // operation's events alone.
        clearEvents();
        return document;
    }

    // Counts since the peer began receiving, not since the last call. A test that sends several
    // reminders has to take the number before and after and compare the two.
    std::size_t messageRequests()
    {
        std::size_t count = 0;
        for (const auto& received : kernel().peer().received())
            if (received.request.message_type() == corequill::CQ_MESSAGE_SEND)
                ++count;
        return count;
    }
};

// The list rules, the kernel-side members and the user's operations, each
// row on a fresh stored document: the result, the list and sign order
// afterwards, the events recorded, and whether the change was written
// before each of its events (the user's changes) or not at all (refusals
// and the kernel side, which leaves saving to its caller).
TEST_F(ParticipantManagerTest, EdgeCases)
{
    // `before` has to be given in list order, since refused operations are expected to leave
    // exactly that sequence. `events` is compared in order as well, and leaving it empty also says
    // that the stored copy must not have changed.
    struct Case
    {
        const char* name;
        Document::State state;
        bool signOrder;
        Participants before;
        std::function<Result(Manager&)> operation;
        Result result;
        Participants after;
        bool signOrderAfter;
        std::vector<int> events;
    };
    const DocumentParticipant invitedSigner = entry(NewSigner, Signer, -1);
    const DocumentParticipant invitedWatcher = entry(NewWatcher, Observer, -1);
    // A new priority is the whole number halfway between the neighbours of the same role, with 0
    // and Last standing in where there is no neighbour. A signer after S2 gets (200 + Last) / 2 =
    // 536871011, an observer before O1 gets 300 / 2 = 150. With no number free, the whole role is
    // spread out evenly: three signers get 268435455, 536870910 and 805306365, and each of them is
    // recorded as changed. An index that falls in the other role's part of the list is brought
    // back to the edge of the participant's own role.
    const Case cases[] = {
        {"a signer invited at the count lands before the observers",
         0,
         false,
         TwoSignersOneObserver,
         [&](Manager& m) { return m.inviteParticipantAt(invitedSigner, 3); },
         Result::Ok,
         {S1, S2, entry(NewSigner, Signer, (200 + Last) / 2), O1},
         false,
         {CQ::EventKind::ParticipantInvited, CQ::EventKind::ParticipantChanged}},
        {"an index above the count",
         0,
         false,
         TwoSignersOneObserver,
         [&](Manager& m) { return m.inviteParticipantAt(invitedSigner, 4); },
         Result::Invalid,
         TwoSignersOneObserver,
         false,
         {}},
        {"an observer invited at 0 lands after the signers",
         0,
         false,
         TwoSignersOneObserver,
         [&](Manager& m) { return m.inviteParticipantAt(invitedWatcher, 0); },
         Result::Ok,
         {S1, S2, entry(NewWatcher, Observer, 300 / 2), O1},
         false,
         {CQ::EventKind::ParticipantInvited, CQ::EventKind::ParticipantChanged}},
        {"a signer invited at the end of its group",
         0,
         false,
         TwoSignersOneObserver,
         [&](Manager& m) { return m.inviteParticipant(invitedSigner); },
         Result::Ok,
         {S1, S2, entry(NewSigner, Signer, (200 + Last) / 2), O1},
         false,
         {CQ::EventKind::ParticipantInvited, CQ::EventKind::ParticipantChanged}},
        {"an observer invited into an empty list goes between the bounds",
         0,
         false,
         {},
         [&](Manager& m) { return m.inviteParticipant(invitedWatcher); },
         Result::Ok,
         {entry(NewWatcher, Observer, Last / 2)},
         false,
         {CQ::EventKind::ParticipantInvited, CQ::EventKind::ParticipantChanged,
          CQ::EventKind::ParticipantFieldsChanged}},
        {"the author's identifier",
         0,
         false,
         TwoSignersOneObserver,
         [&](Manager& m) { return m.inviteParticipantAt(entry(Me, Signer, -1), 0); },
         Result::NotReady,
         TwoSignersOneObserver,
         false,
         {}},
        {"a role other than signer or observer",
         0,
         false,
         TwoSignersOneObserver,
         [&](Manager& m) {
             // The author is kept outside the list, in the data's own author field, so an entry
             // with the author's role is refused even though its identifier is new.
             return m.inviteParticipant(entry(NewSigner, DocumentParticipant::RoleAuthor, -1));
         },
         Result::NotReady,
         TwoSignersOneObserver,
         false,
         {}},
        {"an identifier already listed",
         0,
         false,
         TwoSignersOneObserver,
         [&](Manager& m) { return m.inviteParticipantAt(entry(Second, Observer, -1), 0); },
         Result::NoChange,
         TwoSignersOneObserver,
         false,
         {}},
        {"the last signer moved behind the observers stays the last signer",
         0,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.moveParticipant(1, 3); },
         Result::Ok,
         TwoSignersOneObserver,
         false,
         {}},
        {"an observer moved to the count goes last",
         0,
         false,
         {S1, O1, O2},
         [](Manager& m) { return m.moveParticipant(1, 3); },
         Result::Ok,
         {S1, O2, withPriority(O1, (400 + Last) / 2)},
         false,
         {CQ::EventKind::ParticipantChanged}},
        {"a signer moved to the front",
         0,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.moveParticipant(1, 0); },
         Result::Ok,
         {withPriority(S2, 50), S1, O1},
         false,
         {CQ::EventKind::ParticipantChanged}},
        {"an observer moved among the signers goes first of the observers",
         0,
         false,
         {S1, O1, O2},
         [](Manager& m) { return m.moveParticipant(2, 0); },
         Result::Ok,
         {S1, withPriority(O2, 300 / 2), O1},
         false,
         {CQ::EventKind::ParticipantChanged}},
        // Priorities a server numbered in order of invitation, whatever the
        // role: an observer invited first ranks below the signer after it.
        // Roles are ranked apart, so only a signer's own role bounds it.
        {"invitation order across roles: a signer invited last goes above the last signer",
         0,
         false,
         InvitationOrder,
         [&](Manager& m) { return m.inviteParticipant(invitedSigner); },
         Result::Ok,
         {EarlySigner, entry(NewSigner, Signer, (2 + Last) / 2), EarlyWatcher},
         false,
         {CQ::EventKind::ParticipantInvited, CQ::EventKind::ParticipantChanged}},
        {"invitation order across roles: a signer invited first goes below the first signer",
         0,
         false,
         InvitationOrder,
         [&](Manager& m) { return m.inviteParticipantAt(invitedSigner, 0); },
         Result::Ok,
         {entry(NewSigner, Signer, 1), EarlySigner, EarlyWatcher},
         false,
         {CQ::EventKind::ParticipantInvited, CQ::EventKind::ParticipantChanged}},
        {"invitation order across roles: an observer invited goes above the last observer",
         0,
         false,
         InvitationOrder,
         [&](Manager& m) { return m.inviteParticipant(invitedWatcher); },
         Result::Ok,
         {EarlySigner, EarlyWatcher, entry(NewWatcher, Observer, (1 + Last) / 2)},
         false,
         {CQ::EventKind::ParticipantInvited, CQ::EventKind::ParticipantChanged,
          CQ::EventKind::ParticipantFieldsChanged}},
        {"invitation order across roles: a signer moved to the end of the signers",
         0,
         false,
         {EarlySigner, entry(Second, Signer, 5), EarlyWatcher},
         [](Manager& m) { return m.moveParticipant(0, 1); },
         Result::Ok,
         {entry(Second, Signer, 5), withPriority(EarlySigner, (5 + Last) / 2), EarlyWatcher},
         false,
         {CQ::EventKind::ParticipantChanged}},
        {"no whole number between the signers: they are numbered again, each change queued",
         0,
         false,
         {entry(First, Signer, 1), entry(Second, Signer, 2), EarlyWatcher},
         [&](Manager& m) { return m.inviteParticipantAt(invitedSigner, 1); },
         Result::Ok,
         {entry(First, Signer, Last / 4), entry(NewSigner, Signer, Last / 4 * 2),
          entry(Second, Signer, Last / 4 * 3), EarlyWatcher},
         false,
         {CQ::EventKind::ParticipantInvited, CQ::EventKind::ParticipantChanged,
          CQ::EventKind::ParticipantChanged, CQ::EventKind::ParticipantChanged}},
        {"no whole number below the first signer: moved to the front, the signers are numbered again",
         0,
         false,
         {entry(First, Signer, 0), entry(Second, Signer, 1), EarlyWatcher},
         [](Manager& m) { return m.moveParticipant(1, 0); },
         Result::Ok,
         {entry(Second, Signer, Last / 3), entry(First, Signer, Last / 3 * 2), EarlyWatcher},
         false,
         {CQ::EventKind::ParticipantChanged, CQ::EventKind::ParticipantChanged}},
        {"the server's record keeps its priority, below a signer here",
         0,
         false,
         InvitationOrder,
         [](Manager& m) { return m.addParticipant(entry(NewSigner, Signer, 1)); },
         Result::Ok,
         {entry(NewSigner, Signer, 1), EarlySigner, EarlyWatcher},
         false,
         {}},
        {"the server's record keeps its priority, after the signer it ties with",
         0,
         false,
         InvitationOrder,
         [](Manager& m) { return m.addParticipant(entry(NewSigner, Signer, 2)); },
         Result::Ok,
         {EarlySigner, entry(NewSigner, Signer, 2), EarlyWatcher},
         false,
         {}},
        {"a move to its own place",
         0,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.moveParticipant(1, 1); },
         Result::Invalid,
         TwoSignersOneObserver,
         false,
         {}},
        {"a move from beyond the list",
         0,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.moveParticipant(3, 0); },
         Result::Invalid,
         TwoSignersOneObserver,
         false,
         {}},
        {"a status raised to itself",
         0,
         false,
         {withStatus(S1, 3), S2},
         [](Manager& m) { return m.raiseParticipantCounter(First, 3); },
         Result::NoChange,
         {withStatus(S1, 3), S2},
         false,
         {}},
        {"a status lowered",
         0,
         false,
         {withStatus(S1, 3), S2},
         [](Manager& m) { return m.raiseParticipantCounter(First, 2); },
         Result::NoChange,
         {withStatus(S1, 3), S2},
         false,
         {}},
        {"waiting goes back to unread",
         0,
         false,
         {withStatus(S1, 2), S2},
         [](Manager& m) { return m.raiseParticipantCounter(First, 1); },
         Result::Ok,
         {withStatus(S1, 1), S2},
         false,
         {}},
        {"raising an absent participant",
         0,
         false,
         {S1},
         [](Manager& m) { return m.raiseParticipantCounter(Second, 4); },
         Result::Failed,
         {S1},
         false,
         {}},
        {"the user's raise records it",
         0,
         false,
         {S1, S2},
         [](Manager& m) { return m.raiseStatus(First, 4); },
         Result::Ok,
         {withStatus(S1, 4), S2},
         false,
         {CQ::EventKind::ParticipantChanged}},
        {"the second signer reads while the first has not signed",
         0,
         true,
         TwoSignersOneObserver,
         [](Manager& m) { return m.markAsRead(Second); },
         Result::Ok,
         {S1, withStatus(S2, 2), O1},
         true,
         {CQ::EventKind::DocumentRead}},
        {"the second signer reads without a sign order",
         0,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.markAsRead(Second); },
         Result::Ok,
         {S1, withStatus(S2, 3), O1},
         false,
         {CQ::EventKind::DocumentRead}},
        {"the second signer reads after the first signed",
         0,
         true,
         {withStatus(S1, 4), S2, O1},
         [](Manager& m) { return m.markAsRead(Second); },
         Result::Ok,
         {withStatus(S1, 4), withStatus(S2, 3), O1},
         true,
         {CQ::EventKind::DocumentRead}},
        {"an observer reads",
         0,
         true,
         TwoSignersOneObserver,
         [](Manager& m) { return m.markAsRead(Watcher); },
         Result::Ok,
         {S1, S2, withStatus(O1, 2)},
         true,
         {CQ::EventKind::DocumentRead}},
        {"a signer reads twice",
         0,
         false,
         {withStatus(S1, 3), S2},
         [](Manager& m) { return m.markAsRead(First); },
         Result::Failed,
         {withStatus(S1, 3), S2},
         false,
         {}},
        {"someone not listed reads",
         0,
         false,
         {S1},
         [](Manager& m) { return m.markAsRead(NewSigner); },
         Result::Failed,
         {S1},
         false,
         {}},
        {"a participant changed by the user loses priority and fields",
         0,
         false,
         TwoSignersOneObserver,
         [](Manager& m) {
             // Changes role, priority, colour, status and fields all at once, to show which of
             // them the user's change carries over: role, status and colour arrive, the priority
             // of 999 and the name field do not.
             DocumentParticipant change = entry(Second, Observer, 999, DocumentParticipant::StatusSigning);
             change.color = Color{1, 2, 3, 255};
             change.fields[DocumentParticipant::FirstNameField] = {CQ::Object::ID(1, 2, 3, 4), "Sue"};
             return m.changeParticipant(change);
         },
         Result::Ok,
         [] {
             // The changed entry is now an observer, so it comes after S1, the remaining signer,
             // and its priority of -1 puts it before O1 at 300. The lambda is called on the spot
             // because the expected entry needs a colour, which entry() cannot set.
             DocumentParticipant changed = entry(Second, Observer, -1, DocumentParticipant::StatusSigning);
             changed.color = Color{1, 2, 3, 255};
             return Participants{S1, changed, O1};
         }(),
         false,
         {CQ::EventKind::ParticipantChanged}},
        {"changing someone not listed",
         0,
         false,
         {S1},
         [](Manager& m) { return m.changeParticipant(S2); },
         Result::Failed,
         {S1},
         false,
         {}},
        {"a participant deleted by position",
         0,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.deleteParticipantAt(0); },
         Result::Ok,
         {S2, O1},
         false,
         {CQ::EventKind::ParticipantRemoved}},
        {"a position beyond the list",
         0,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.deleteParticipantAt(3); },
         Result::Invalid,
         TwoSignersOneObserver,
         false,
         {}},
        {"a participant deleted by identifier",
         0,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.deleteParticipant(Watcher); },
         Result::Ok,
         {S1, S2},
         false,
         {CQ::EventKind::ParticipantRemoved}},
        {"the sign order switched on",
         0,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.changeSignOrder(true); },
         Result::Ok,
         TwoSignersOneObserver,
         true,
         {CQ::EventKind::SignOrderChanged}},

        // Signing (word 1): the user may not edit; the server's changes
        // still apply through the kernel side.
        {"invite while signing",
         1,
         false,
         TwoSignersOneObserver,
         [&](Manager& m) { return m.inviteParticipantAt(invitedSigner, 3); },
         Result::Unavailable,
         TwoSignersOneObserver,
         false,
         {}},
        {"insert while signing",
         1,
         false,
         TwoSignersOneObserver,
         [&](Manager& m) { return m.insertParticipant(invitedSigner, 3); },
         Result::Ok,
         {S1, S2, entry(NewSigner, Signer, (200 + Last) / 2), O1},
         false,
         {}},
        {"change while signing",
         1,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.changeParticipant(withStatus(S1, 4)); },
         Result::Unavailable,
         TwoSignersOneObserver,
         false,
         {}},
        {"update while signing",
         1,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.updateParticipant(entry(First, Observer, 500, 4)); },
         Result::Ok,
         {S2, O1, entry(First, Observer, 500, 4)},
         false,
         {}},
        {"delete while signing",
         1,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.deleteParticipant(Second); },
         Result::Unavailable,
         TwoSignersOneObserver,
         false,
         {}},
        {"remove while signing",
         1,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.removeParticipant(Second); },
         Result::Ok,
         {S1, O1},
         false,
         {}},
        {"move while signing",
         1,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.moveParticipant(1, 0); },
         Result::Unavailable,
         TwoSignersOneObserver,
         false,
         {}},
        {"move entry while signing",
         1,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.moveParticipantEntry(1, 0); },
         Result::Ok,
         {withPriority(S2, 50), S1, O1},
         false,
         {}},
        {"sign order while signing",
         1,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.changeSignOrder(true); },
         Result::Unavailable,
         TwoSignersOneObserver,
         false,
         {}},
        {"set sign order while signing",
         1,
         false,
         TwoSignersOneObserver,
         [](Manager& m) { return m.setSignOrder(true); },
         Result::Ok,
         TwoSignersOneObserver,
         true,
         {}},
    };

    // One recorder serves all the rows, so its snapshots pile up from row to row, including those
    // from the setup of each document.
    auto recorder = std::make_shared<SnapshotRecorder>();
    CQ::setEventRecorder(recorder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = storedDocument(c.state, c.before, c.signOrder);
        ASSERT_TRUE(document);
        const auto manager = document->getParticipantManagerImpl();
        const DocumentParticipantManagerData before = manager->data();
        // Taken after storedDocument has finished and right before the operation, so that whatever
        // the setup recorded is left out of the comparison below.
        const std::size_t snapshotsBefore = recorder->snapshots().size();

        EXPECT_EQ(c.operation(*manager), c.result);

        const DocumentParticipantManagerData after = manager->data();
        EXPECT_EQ(after.participants, c.after);
        EXPECT_EQ(after.signOrder, c.signOrderAfter);
        // No operation in the table may touch the author, whatever happens to the list.
        EXPECT_EQ(after.author, before.author);
        EXPECT_EQ(eventKinds(), c.events);
        const auto stored = storedParticipants(document->getID());
        ASSERT_TRUE(stored);
        // Covers refusals, changes without effect and the kernel-side members. For the last of
        // these, memory and storage differ on purpose: after removeParticipant(Second) the manager
        // holds S1 and O1, while the stored list must still hold S1, S2 and O1.
        if (c.events.empty()) {
            EXPECT_EQ(*stored, before);
            continue;
        }
        EXPECT_EQ(*stored, after);
        const auto snapshots = recorder->snapshots();
        // An assertion that stops the test, because the loop below pairs snapshots with events by
        // position and a missing or extra one would make those pairs meaningless.
        ASSERT_EQ(snapshots.size(), snapshotsBefore + c.events.size());
        // Every snapshot has to equal the final list, not just the last one. An invitation that
        // renumbers the signers records four events, and already at the first of them the complete
        // change has to be in the storage.
        for (std::size_t i = snapshotsBefore; i < snapshots.size(); ++i)
            EXPECT_EQ(snapshots[i], after)
                << "event " << i - snapshotsBefore << " was recorded before the write";
    }
}

// A raised status (a signer's sign-off or read, the author's own read) is
// saved here and must reach the server: at every point the recorder is
// reached (where a killed process would leave things as they are), a saved
// raise has its row (ParticipantChanged, DocumentRead) queued already. Before, the save came first and the
// row after it, so a process ended in between showed the status raised here
// while nothing would ever tell the server or the other devices.
TEST_F(ParticipantManagerTest, ARaisedStatusIsQueuedBeforeItIsSaved)
{
    // What a process killed at each recorder call would leave: the status
    // as saved, and whether the events queue holds the row.
    struct Moment
    {
        std::int32_t savedStatus;
        bool rowQueued;
    };
    // Overrides the ways into the recorder that a raise can take and notes the state before
    // passing the call on, so each Moment shows what was there just before that call took effect.
    class KillPoints : public CQ::StoringEventRecorder
    {
    public:
        KillPoints(std::function<std::int32_t()> savedStatus, int rowKind)
            : m_savedStatus(std::move(savedStatus))
            , m_rowKind(rowKind)
        {}
        void queueEvent(const std::shared_ptr<CQ::Event>& event) override
        {
            note();
            StoringEventRecorder::queueEvent(event);
        }
        void queueStoredEvent(const CQ::StoredEvent& stored) override
        {
            note();
            StoringEventRecorder::queueStoredEvent(stored);
        }
        // Noted before the base class acts, so the state is captured while the row can still be in
        // the queue.
        bool takeBackStoredEvent(const CQ::StoredEvent& stored) override
        {
            note();
            return StoringEventRecorder::takeBackStoredEvent(stored);
        }
        std::vector<Moment> moments() const
        {
            const std::lock_guard lock(m_mutex);
            return m_moments;
        }

    protected:
        // With the expected order, the moment noted here has the old status and no row, which the
        // test accepts. Had the status been saved before this call, the moment would show the
        // raised status without a row and the test would fail.
        CQ::StoredEvent storeNow(std::shared_ptr<CQ::Event> event) override
        {
            note();
            return StoringEventRecorder::storeNow(std::move(event));
        }

    private:
        // Looks for any row of the expected kind. That is enough to identify the raise, since
        // storedDocument emptied the queue just before. Without an events storage the row counts
        // as not queued.
        void note()
        {
            bool queued = false;
            if (const auto events = CQ::Storage::getInstance()->eventsStorage())
                for (const auto& row : events->getEventRows(CQ::EventsStorage::Request::allEvents()))
                    queued = queued || std::get<0>(row).eventType == m_rowKind;
            const std::lock_guard lock(m_mutex);
            m_moments.push_back({m_savedStatus(), queued});
        }

        // Has to read the saved status and not the manager's copy in memory, because what is only
        // in memory would be lost with the process.
        std::function<std::int32_t()> m_savedStatus;
        int m_rowKind;
        mutable std::mutex m_mutex;
        std::vector<Moment> m_moments;
    };

    // A signer missing from the stored list reads as StatusNone, so a lost entry shows up as a
    // status that was never raised and fails the final comparison.
    const auto signerStatus = [](const DocumentParticipantManagerData& data) {
        const auto entry = CQ::findParticipant(First, data.participants);
        return entry == data.participants.end() ? DocumentParticipant::StatusNone : entry->status;
    };
    const auto authorStatus = [](const DocumentParticipantManagerData& data) { return data.author.status; };
    // `statusOf` picks out the status that `raise` is meant to change: the signer's from the list,
    // or the author's, which is held apart from it. `rowKind` differs too, since a signer's read
    // is queued as DocumentRead and the other two as ParticipantChanged.
    struct Case
    {
        const char* name;
        std::function<Result(DocumentImpl&)> raise;
        std::function<std::int32_t(const DocumentParticipantManagerData&)> statusOf;
        std::int32_t raised;
        int rowKind;
    };
    const Case cases[] = {
        {"a signer signs",
         [](DocumentImpl& d) {
             return d.getParticipantManagerImpl()->raiseStatus(First, DocumentParticipant::StatusSent);
         },
         signerStatus, DocumentParticipant::StatusSent, CQ::EventKind::ParticipantChanged},
        {"a signer reads", [](DocumentImpl& d) { return d.getParticipantManagerImpl()->markAsRead(First); },
         signerStatus, DocumentParticipant::StatusSigning, CQ::EventKind::DocumentRead},
        {"the author reads", [](DocumentImpl& d) { return d.updateAuthorStatus(); }, authorStatus,
         DocumentParticipant::StatusSigning, CQ::EventKind::ParticipantChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = storedDocument(Document::StateDraft, {S1, S2});
        ASSERT_TRUE(document);
        const Document::ID id = document->getID();
        // Captures the identifier by value and the case by reference; the table outlives the
        // recorder's use, which ends within the same pass of the loop. A document that cannot be
        // loaded reads as StatusNone.
        const auto savedStatus = [&c, id] {
            const auto stored = storedParticipants(id);
            return stored ? c.statusOf(*stored) : DocumentParticipant::StatusNone;
        };
        // The raise must still lie ahead. If the stored status already had the raised value, a
        // moment could no longer tell a saved raise from the starting state.
        ASSERT_NE(savedStatus(), c.raised);
        const auto recorder = std::make_shared<KillPoints>(savedStatus, c.rowKind);
        CQ::setEventRecorder(recorder);

        EXPECT_EQ(c.raise(*document), Result::Ok);
        // Takes the recorder out as soon as the raise is done, so that `moments` covers that one
        // operation.
        CQ::setEventRecorder({});

        const auto moments = recorder->moments();
        // Without this check the loop below would pass with nothing to look at if the raise went
        // round the recorder.
        EXPECT_FALSE(moments.empty());
        // Reads as: if the raise is saved, its row is queued. For a signer's sign-off, a moment
        // with the unread status and no row passes, as does one with StatusSent and a row;
        // StatusSent without a row is the one combination that fails.
        for (std::size_t i = 0; i < moments.size(); ++i)
            EXPECT_TRUE(moments[i].savedStatus != c.raised || moments[i].rowQueued)
                << "at recorder call " << i << " the raise was saved with no row queued";
        EXPECT_EQ(savedStatus(), c.raised);
        EXPECT_EQ(eventKinds(), std::vector<int>{c.rowKind});
    }
}

// Whose turn it is to sign: only listed signers that have not signed,
// waited or unsubscribed, only in a signing document without flags, and
// with a sign order only once every signer before them has signed.
TEST_F(ParticipantManagerTest, WhoseTurn)
{
    // `turns` names the people to ask about, not the whole list, and may include identifiers that
    // are not listed, such as NewSigner or the author in the first row.
    struct Case
    {
        const char* name;
        Document::State state;
        bool signOrder;
        Participants participants;
        std::vector<std::pair<PID, bool>> turns;
    };
    // State 129 is signing, 1, with the bit 128 added; the added flag alone is enough to take the
    // turn away from both signers. With a sign order, the first signer has to have status 4 for
    // the second to get a turn: status 5 keeps the second one out just as unread does. Status 3,
    // signing, still counts as having the turn.
    const Case cases[] = {
        {"signing, no order",
         1,
         false,
         TwoSignersOneObserver,
         {{First, true}, {Second, true}, {Watcher, false}, {NewSigner, false}, {Me, false}}},
        {"signing with a pending change",
         129,
         false,
         TwoSignersOneObserver,
         {{First, false}, {Second, false}}},
        {"a draft", 0, false, TwoSignersOneObserver, {{First, false}, {Second, false}}},
        {"completed", 2, false, TwoSignersOneObserver, {{First, false}, {Second, false}}},
        {"in order, nobody signed", 1, true, TwoSignersOneObserver, {{First, true}, {Second, false}}},
        {"in order, the first signed",
         1,
         true,
         {withStatus(S1, 4), S2, O1},
         {{First, false}, {Second, true}}},
        {"in order, the first unsubscribed",
         1,
         true,
         {withStatus(S1, 5), S2, O1},
         {{First, false}, {Second, false}}},
        {"waiting, signing and unsubscribed",
         1,
         false,
         {withStatus(S1, 2), withStatus(S2, 3), withStatus(entry(NewSigner, Signer, 250), 5), O1},
         {{First, false}, {Second, true}, {NewSigner, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not stored, because the answers depend on the document's state and the list in memory.
        const auto document = storedDocument(c.state, c.participants, c.signOrder, false);
        ASSERT_TRUE(document);
        const auto manager = document->getParticipantManagerImpl();
        for (const auto& [who, turn] : c.turns) {
            SCOPED_TRACE(who.kind == PID::UserKind ? std::to_string(who.userID) : who.email);
            // canSign and isUsersTurn have to agree for each identifier, so a change to one of
            // them needs the matching change in the other.
            EXPECT_EQ(manager->canSign(who), turn);
            EXPECT_EQ(manager->isUsersTurn(who), turn);
        }
    }
}

// Identifiers of kind 2 are equal by e-mail whatever their numbers, kind 1
// by number whatever their text; a kind-1 and a kind-2 identifier, or two
// of another kind, never are.
TEST_F(ParticipantManagerTest, IdentifiersMatchByKind)
{
    // The number 5 is there to be ignored: looking up the same e-mail with 99 has to find this
    // entry, while a user identifier with number 5 and this e-mail must not.
    const PID byEmail(5, "ann@example.com", PID::EmailKind);
    const PID byNumber(7, "", PID::UserKind);
    // Kind 3 is neither of the two that can match. The entry does sit in the list at position 2,
    // yet looking it up with the very same identifier is expected to give -1.
    const PID strange(8, "x", 3);
    const auto document = storedDocument(
        0, {entry(byEmail, Signer, 100), entry(byNumber, Signer, 200), entry(strange, Observer, 300)}, false,
        false);
    ASSERT_TRUE(document);
    const auto manager = document->getParticipantManagerImpl();
    struct Case
    {
        const char* name;
        PID id;
        std::int32_t index;
    };
    const Case cases[] = {
        {"same e-mail, another number", PID(99, "ann@example.com", PID::EmailKind), 0},
        {"same e-mail as a user", PID(5, "ann@example.com", PID::UserKind), -1},
        {"same number, another text", PID(7, "bob@example.com", PID::UserKind), 1},
        {"same number by e-mail", PID(7, "", PID::EmailKind), -1},
        {"a kind of neither", strange, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A lookup by identifier follows the same matching rule as indexOf, so an index of -1 goes
        // together with Failed.
        EXPECT_EQ(manager->indexOf(c.id), c.index);
        DocumentParticipant info;
        EXPECT_EQ(manager->getParticipantInfo(c.id, info), c.index < 0 ? Result::Failed : Result::Ok);
    }
    DocumentParticipant info;
    // The list has three entries, so 3 is the first position past the end. A bad position gives
    // Invalid, unlike an unknown identifier, which gives Failed; -1, the value indexOf returns for
    // no match, is turned down in the same way.
    EXPECT_EQ(manager->getParticipantInfoAt(3, info), Result::Invalid);
    EXPECT_EQ(manager->getParticipantInfoAt(-1, info), Result::Invalid);
    ASSERT_EQ(manager->getParticipantInfoAt(1, info), Result::Ok);
    EXPECT_EQ(info.id, byNumber);
    EXPECT_EQ(manager->count(), 3);
    EXPECT_TRUE(manager->hasSigners());
    EXPECT_TRUE(manager->hasObservers());
}

// Cards: the address book's card when it has one; for a person known by
// e-mail, else one built from the participant's own name fields (account
// status 7); no public card for a registered user while no account service
// is installed. Inviting a stored e-mail contact copies the names into the
// participant's fields and records ParticipantInvited, ParticipantChanged and ParticipantFieldsChanged.
TEST_F(ParticipantManagerTest, ContactCards)
{
    const PID ann = PID::fromEmail("ann@example.com");
    const PID bob = PID::fromEmail("bob@example.com");
    const PID stranger = PID::fromUser(77);
    // Holds a company besides the names. The invitation further down is expected to copy first and
    // last name only, so the company must not turn up among the participant's fields.
    const ContactInfo annCard(ann, 0, "Ann", "Lee", "Acme", "ann@example.com", "",
                              ContactInfo::AccountConfirmed);
    ASSERT_EQ(CQ::Storage::getInstance()->contactsStorage()->saveContacts(annCard, 0), Result::Ok);

    // Bob is not put into the address book, so his names can come from these two fields alone. The
    // card expected for him takes its e-mail from the identifier and has an empty company.
    DocumentParticipant bobEntry = entry(bob, Signer, 100);
    bobEntry.fields[DocumentParticipant::FirstNameField] = {CQ::Object::ID(1, 1, 1, 1), "Bob"};
    bobEntry.fields[DocumentParticipant::LastNameField] = {CQ::Object::ID(2, 2, 2, 2), "Stone"};
    const auto document = storedDocument(0, {bobEntry});
    ASSERT_TRUE(document);
    const auto manager = document->getParticipantManagerImpl();
    const ContactInfo bobCard(bob, 0, "Bob", "Stone", "", "bob@example.com", "",
                              ContactInfo::AccountNotAUser);

    // `card` is left empty for lookups that fail.
    struct Case
    {
        const char* name;
        std::function<Result(Manager&, ContactInfo&)> lookup;
        Result result;
        std::optional<ContactInfo> card;
    };
    const Case cases[] = {
        {"a stored contact", [&](Manager& m, ContactInfo& i) { return m.getContactInfo(ann, i); }, Result::Ok,
         annCard},
        {"an e-mail participant unknown to the address book",
         [&](Manager& m, ContactInfo& i) { return m.getContactInfo(bob, i); }, Result::Ok, bobCard},
        {"its public card from its own fields",
         [&](Manager& m, ContactInfo& i) { return m.getPublicInfo(bob, i); }, Result::Ok, bobCard},
        {"looked up", [&](Manager& m, ContactInfo& i) { return m.lookupContact(bob, i); }, Result::Ok,
         bobCard},
        {"an unknown user", [&](Manager& m, ContactInfo& i) { return m.getContactInfo(stranger, i); },
         Result::Failed, std::nullopt},
        {"an unknown user's public card",
         [&](Manager& m, ContactInfo& i) { return m.getPublicInfo(stranger, i); }, Result::Rejected,
         std::nullopt},
        {"an unknown e-mail not listed",
         [&](Manager& m, ContactInfo& i) {
             return m.getContactInfo(PID::fromEmail("nobody@example.com"), i);
         },
         Result::Failed, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new ContactInfo for each row: a failing lookup is expected to leave it as constructed,
        // and a reused object would still hold the card found by the row before.
        ContactInfo info;
        EXPECT_EQ(c.lookup(*manager, info), c.result);
        EXPECT_EQ(info, c.card.value_or(ContactInfo()));
    }

    ASSERT_EQ(manager->inviteParticipant(entry(ann, Signer, -1)), Result::Ok);
    DocumentParticipant invited;
    ASSERT_EQ(manager->getParticipant(ann, invited), Result::Ok);
    // The entry was invited without fields, so both come from the stored card. Each new field gets
    // an identifier of its own, which must be neither the default one nor the same as the other's.
    ASSERT_EQ(invited.fields.size(), 2u);
    const auto& first = invited.fields.at(DocumentParticipant::FirstNameField);
    const auto& last = invited.fields.at(DocumentParticipant::LastNameField);
    EXPECT_EQ(first.second, "Ann");
    EXPECT_EQ(last.second, "Lee");
    EXPECT_NE(first.first, CQ::Object::ID());
    EXPECT_NE(first.first, last.first);
    EXPECT_EQ(invited.status, DocumentParticipant::StatusUnread);
    EXPECT_EQ(eventKinds(),
              (std::vector<int>{CQ::EventKind::ParticipantInvited, CQ::EventKind::ParticipantChanged,
                                CQ::EventKind::ParticipantFieldsChanged}));

    // Someone the address book does not know gets no name fields.
    clearEvents();
    const PID carl = PID::fromEmail("carl@example.com");
    ASSERT_EQ(manager->inviteParticipant(entry(carl, Observer, -1)), Result::Ok);
    ASSERT_EQ(manager->getParticipant(carl, invited), Result::Ok);
    // `invited` held Ann's two fields until now, so an empty map also shows that getParticipant
    // replaced the whole entry. ParticipantFieldsChanged is still expected although no names were
    // found: the event does not depend on there being any.
    EXPECT_TRUE(invited.fields.empty());
    EXPECT_EQ(eventKinds(),
              (std::vector<int>{CQ::EventKind::ParticipantInvited, CQ::EventKind::ParticipantChanged,
                                CQ::EventKind::ParticipantFieldsChanged}));
}

// Random colours stay within their bounds: red never above 127, what the
// protocol carries unchanged, so the colour reads back the same from the
// server; alpha always 255, green and blue reaching past 127, and not one
// colour only.
TEST_F(ParticipantManagerTest, GeneratedColours)
{
    const auto document = newDocument();
    ASSERT_TRUE(document);
    const auto manager = document->getParticipantManagerImpl();
    std::set<std::uint32_t> distinct;
    bool brightGreen = false;
    bool brightBlue = false;
    // The upper bounds are checked on each colour, while the wide range of green and blue only has
    // to show up once somewhere. The many draws make a chance failure of that second part
    // vanishingly unlikely for evenly spread values.
    for (int i = 0; i < 10000; ++i) {
        const Color color = manager->generateColor();
        ASSERT_LE(color.red, 127);
        ASSERT_EQ(color.alpha, 255);
        brightGreen = brightGreen || color.green > 127;
        brightBlue = brightBlue || color.blue > 127;
        // Packs the four channels into one number so that a set can count different colours; a
        // generator stuck on a single value would leave the set with one element.
        distinct.insert(color.argb());
    }
    EXPECT_TRUE(brightGreen);
    EXPECT_TRUE(brightBlue);
    EXPECT_GT(distinct.size(), 1u);
}

// The document's mark-as-read of a listed signer records one DocumentRead, moves the
// signer on and broadcasts ParticipantChanged naming the document and the signer.
TEST_F(ParticipantManagerTest, MarkAsReadRecordsOnceAndBroadcasts)
{
    // The signed-in user is listed as the only signer of a document in state 1, which is signing.
    const auto document = storedDocument(1, {entry(Me, Signer, 100)});
    ASSERT_TRUE(document);
    DocumentParticipant author;
    author.id = PID::fromUser(7);
    author.role = DocumentParticipant::RoleAuthor;
    author.status = DocumentParticipant::StatusSigning;
    // A new document has the signed-in user as its author. With user 7 in that place, markAsRead
    // has to act on the entry in the list and not on the author's own status.
    document->setAuthor(author);
    auto listener = std::make_shared<ParticipantEventListener>();
    // Added after the setup, so that whatever the setup broadcast is not heard.
    ASSERT_EQ(CQ::DocumentManagerImpl::getInstance()->addListener(listener), Result::Ok);

    EXPECT_EQ(document->markAsRead(), Result::Ok);

    EXPECT_EQ(CQ::DocumentManagerImpl::getInstance()->removeListener(listener), Result::Ok);
    // The queue holds DocumentRead while the listener hears ParticipantChanged: what is recorded
    // for the server and what is broadcast locally are of different kinds for the same read.
    EXPECT_EQ(eventKinds(), std::vector<int>{CQ::EventKind::DocumentRead});
    DocumentParticipant me;
    ASSERT_EQ(document->getParticipantManagerImpl()->getParticipant(Me, me), Result::Ok);
    EXPECT_EQ(me.status, DocumentParticipant::StatusSigning);
    const auto heard = listener->heard();
    // Nothing here waits for a delivery, so the broadcast is expected to have arrived by the time
    // markAsRead returned and the listener was removed.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].documentID, document->getID());
    EXPECT_EQ(heard[0].participantID, Me);
    EXPECT_EQ(heard[0].actingUser, Me);
    // The signer is no longer unread, so a second read is refused, and the queue must still hold
    // the single row from the first.
    EXPECT_EQ(document->markAsRead(), Result::Failed);
    EXPECT_EQ(eventKinds(), std::vector<int>{CQ::EventKind::DocumentRead});
}

// A reminder: refused locally (absent 3, not a signer 5, not its turn 4)
// without a request; 4 when the manager does not hold the document or the
// server refuses; Ok after 200. A reminder records nothing.
TEST_F(ParticipantManagerTest, Reminders)
{
    // `requests` tells a refusal made locally from one made by the server. Both can give
    // Unavailable, so the result code alone would not show whether anything was sent.
    struct Case
    {
        const char* name;
        Document::State state;
        bool stored;
        PID who;
        bool serverAccepts;
        Result result;
        std::size_t requests;
    };
    const Case cases[] = {
        {"absent", 1, true, NewSigner, true, Result::Failed, 0},
        {"an observer", 1, true, Watcher, true, Result::NotReady, 0},
        {"signed already", 1, true, First, true, Result::Unavailable, 0},
        {"a draft", 0, true, Second, true, Result::Unavailable, 0},
        {"a document the manager does not hold", 1, false, Second, true, Result::Unavailable, 0},
        {"refused by the server", 1, true, Second, false, Result::Unavailable, 1},
        {"sent", 1, true, Second, true, Result::Ok, 1},
    };
    // Read on the peer's thread.
    std::atomic<bool> accepts{true};
    // A refusal is sent as a plain 404 reply without a body, an acceptance as a reply with an
    // empty body and code 0. The handler looks at the flag for each request, so it is installed
    // once and the rows just switch the flag.
    kernel().peer().setHandler(corequill::CQ_MESSAGE_SEND, [&accepts](const ProtocolPeer::Request& request) {
        return ProtocolPeer::Action::send(accepts.load() ? replyWithBody(request)
                                                         : ProtocolPeer::replyTo(request, 404));
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        accepts = c.serverAccepts;
        // First has signed and Second is unread, with no sign order, so in state 1 Second is the
        // one person who may be reminded. The rows depart from this by one condition at a time:
        // the person, the state, the storing or the server's answer.
        const auto document = storedDocument(c.state, {withStatus(S1, 4), S2, O1}, false, c.stored);
        ASSERT_TRUE(document);
        // The peer keeps the requests of earlier rows, so only the difference to this count
        // belongs to the row.
        const std::size_t sent = messageRequests();
        EXPECT_EQ(document->getParticipantManagerImpl()->notifyParticipant(c.who), c.result);
        EXPECT_EQ(messageRequests(), sent + c.requests);
        EXPECT_TRUE(eventKinds().empty());
    }
}

// canChangeSignOrder asks the document, which asks the manager for the
// author: it answers (and does not deadlock on the manager's own locks).
TEST_F(ParticipantManagerTest, CanChangeSignOrderReturns)
{
    for (const Document::State state : {Document::StateDraft, Document::StateSigning}) {
        SCOPED_TRACE(state);
        const auto document = storedDocument(state, TwoSignersOneObserver, false, false);
        ASSERT_TRUE(document);
        const auto manager = document->getParticipantManagerImpl();
        // Runs under a deadline so that a deadlock ends the test run with a message instead of
        // leaving it hanging.
        const bool answer =
            finishesWithin(1s, "canChangeSignOrder", [&manager] { return manager->canChangeSignOrder(); });
        // The answer itself follows the state: the author may change the sign order in a draft,
        // but not once signing has begun.
        EXPECT_EQ(answer, state == Document::StateDraft);
    }
}

// While a reminder waits for the server, the list stays readable from
// another thread; once the reply comes the reminder succeeds, and the
// server got one request with the document's name and content key.
TEST_F(ParticipantManagerTest, ReminderDoesNotBlockReaders)
{
    ProtocolPeer& peer = kernel().peer();
    peer.setHandler(corequill::CQ_MESSAGE_SEND, [](const ProtocolPeer::Request& request) {
        return ProtocolPeer::Action::send(replyWithBody(request));
    });
    const auto document = storedDocument(1, TwoSignersOneObserver);
    ASSERT_TRUE(document);
    document->setName("Lease");
    const auto manager = document->getParticipantManagerImpl();
    // Counts requests of every type, which is what waitForRequests compares with;
    // messageRequests() would not fit here.
    const std::size_t before = peer.requestCount();

    // Replies are held before the reminder starts. Otherwise the answer could arrive before the
    // reader runs, and the test would pass without the two ever overlapping.
    peer.holdReplies();
    auto reminder = std::async(std::launch::async, [&manager] { return manager->notifyParticipant(Second); });
    // Once the request has reached the peer, the reminder is known to be waiting for its reply.
    // This is recorded with EXPECT: an ASSERT would leave the test while replies are held, and the
    // destructor of `reminder` would then wait for a call that is itself waiting for the reply.
    const bool arrived = peer.waitForRequests(before + 1);
    EXPECT_TRUE(arrived);
    auto reader = std::async(std::launch::async, [&manager] { return manager->count(); });
    const bool readerReturned =
        reader.wait_for(CQ::Test::scaled(CQ::Test::kWait)) == std::future_status::ready;
    EXPECT_TRUE(readerReturned) << "count() waited for the reminder";
    // Released before reader.get(), even if the reader did not return in time. If count() was
    // waiting behind the reminder, the reply lets both finish, and the test reports a failure
    // instead of hanging.
    peer.releaseReplies();
    EXPECT_EQ(reader.get(), 3);
    ASSERT_EQ(reminder.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_EQ(reminder.get(), Result::Ok);

    ASSERT_EQ(messageRequests(), 1u);
    const auto received = peer.received();
    // `request` refers into the local copy `received`, which therefore has to stay alive as long
    // as it is used. The reminder is expected to be the last request the peer got, and the type
    // check that follows confirms it.
    const auto& request = received.back().request;
    ASSERT_EQ(request.message_type(), corequill::CQ_MESSAGE_SEND);
    EXPECT_EQ(CQ::idFromProto(request.message_send().document_id()), document->getID());
    EXPECT_EQ(request.message_send().document_name(), "Lease");
    EXPECT_EQ(request.message_send().email(), Second.email);
    EXPECT_EQ(request.message_send().encryption_key(), document->getEncryptionKey());
    // Two empty strings would also pass the comparison above, so the key is checked for content as
    // well.
    EXPECT_FALSE(document->getEncryptionKey().empty());
}

} // namespace
