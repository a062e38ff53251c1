#pragma once

#include "documents/StoringEventRecorder.h"
#include "foundation/BroadcasterImpl.h"
#include "foundation/LockFreeWorker.h"
#include "foundation/Shareton.h"
#include "protobuf/corequill/corequill_account.pb.h"
#include "protocol/NotificationTimeouts.h"
#include "protocol/OperationStatus.h"
#include "protocol/ReplyStatus.h"
#include "records/ContactInfo.h"
#include "session/ContactsHelper.h"
#include "storage/RefusedChanges.h"
#include "storage/SQLRequest.h"
#include "sync/PumpDebts.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace CQ {

class DocumentImpl;
class EventsStorage;
enum class DocumentHold;
class NotificationReceiver;
class SchemaStorage;

namespace EventerDetail {
struct ApplyContext;
struct OwnEvents;
} // namespace EventerDetail

/// The event pump: records local changes as events, stores them in the
/// events queue and pushes them to the server; pulls and applies the
/// server's events and keeps the push subscription. Its broadcaster is the
/// one the interface's listeners register with, through RemoteEventer. Lives
/// from its first use until process exit, across log-outs: the queue it
/// reaches is whatever storage is open.
///
/// Recording. The recording operations (those of EventRecorder, built by
/// StoringEventRecorder, and the account-wide ones below) run on the
/// caller's thread: queueEvent() writes the event's row there, before the
/// caller reports its change done, and posts it to the store stage (which
/// writes, in one transaction, the rows that could not be written then, and
/// tells those it cannot write either) and on to the push stage, which
/// pushes stored rows in row order, one at a time.
/// A push that hangs therefore never keeps a recorded event in memory only:
/// whatever was recorded is in the table. A document's row waits in the
/// push stage while an earlier row of its document is still queued (left by
/// an earlier run, failed, parked, or being pushed by the push thread; a
/// state change waits by rules of its own and holds back nothing): it is
/// handed on once the last earlier row is delivered, or a later pass takes
/// it. A contact row that finds the address book's turn out (this device's
/// own change of the book is under way) waits aside in the same way, so
/// that the push stage goes on with the other rows, and is handed on when
/// the turn is given back. A document's creation (DocumentAdded) goes before its document's
/// other rows whatever its row number (one queued again at sign-in comes
/// after rows an earlier run left): those rows wait for it, passes take
/// creations first, and once it is delivered the rows that failed before
/// get fresh tries. A delivered row is removed as soon as its answer is in; an
/// undelivered one keeps its kind with EventsStorage::FailedMark set and is
/// pushed again by pushAll() or a document's pushBy(), and by the pump
/// itself after a pause (SubscriptionTimings::retryFirstDelay, doubled while
/// rows stay kept) that an answer of the server ends early. A row of a
/// field, a document property or a participant's entry whose push brought no
/// answer (the server may have carried it out) is never sent blind again: it
/// waits for a pull started after the loss to read the server's events to
/// their end, goes as delivered when its own echo is among them, and is sent
/// again only when it is not (settledByEcho()). A document whose
/// first creation or content row fails is announced with kind DocumentUploadFailed on the
/// document manager's broadcaster, and with kind DocumentUploaded once its last such row
/// is delivered. Local events are not broadcast on the pump's broadcaster.
///
/// Delivery. pushSucceeded() decides: Ok, BadInput, NotFound and the other refusals
/// are delivered (the server will never take the row); 300-399, Unauthorized,
/// 500-599, NotDelivered, UploadFailed, NoItemResult and NoDocumentKey keep the row. An image upload
/// whose file is stored neither here nor on the server can never be
/// delivered: it is refused for good (logged, DocumentUploadFailed). A failed
/// row holds back only the later rows kept in order with it (those of its
/// document, or for a contacts row those naming one of its contacts; the
/// other rows without a document wait for nothing): a pass goes on past it,
/// unless the server gave no usable reply or took no token. A row that
/// failed three pushes (its first included) is parked for the rest of the
/// run: pushAll() passes over it (its followers still waiting), so one row
/// never holds back the queue, and tries it last, once the pass has
/// delivered a row or found nothing else to send, so an outage of the whole
/// server parks nothing for good; a pushBy() with any other request retries it. Server errors that
/// end a pass as the server failing as a whole count too.
///
/// Threads. The store and push stages and the incoming worker are task
/// workers; the push thread of pushBy() runs at most once at a time (flag
/// PushRunning) and is joined by the next pushBy(), stop() and the
/// destructor. A row being pushed by the push stage is claimed, so the push
/// thread never sends it a second time; a row the push thread claimed first
/// is its to push, and so are the later rows without a document stored with
/// it, so that none overtakes it (a document's later rows wait in the push
/// stage, as above). A row the document model writes ahead of its change
/// (storeDocumentEvent90(), storeDocumentEvent89(), storeDocumentRemoved(),
/// storeDocumentFieldsUpdated(), storeDocumentParentChanged(),
/// storeParticipantEvent()) is claimed as it is
/// written and stays claimed until it is handed on (queueStoredEvent()) or
/// taken back (takeBackStoredEvent()): no pass pushes it before the change
/// it goes with is made here. Each direction counts its queued
/// and running tasks (outgoingTaskCount(), incomingTaskCount()); the
/// session follows the pump's work through the workers' hooks: kind 3 when
/// the pump takes up its only task, kind 4 when it runs out of work.
///
/// Broadcasts (DocumentUploaded and DocumentUploadFailed on the document manager's broadcaster,
/// DocumentStateChanged on the pump's own) run on the pushing thread with no pump lock held. A listener must
/// not add, remove or broadcast on that broadcaster, nor call stop(), stopAll(), pushBy(), waitUntilIdle() or
/// log out: on a pump thread these abort in debug builds. Nothing throws out of a task, a hook or
/// queueEvent(); at process exit a session that has gone counts as signed
/// out.
///
/// Server events. pullLast() starts the pull thread (flag PullRunning),
/// which pages through the server's events after the stored position,
/// collapses each page (collapseEvents()) and applies what is left; the
/// first time (no position yet) it loads the three document lists instead.
/// A templates or archive list that first load did not get is stored with
/// the position and asked for again before the events of each later pull
/// until it comes (the pull ends failed meanwhile); the other lists are not
/// loaded again.
/// Each pull then fetches the signature and initials images (pullLegals()).
/// The pull thread is joined by the next pullLast(), stop() and the
/// destructor. queueEvent(const EventInfo&) applies a pushed event on the
/// incoming worker. Applying is serialised by one apply mutex; while a pull
/// runs, pushed events are parked (at most MaxParkedEvents) and, when the
/// pull ends, those above its final position are applied in arrival order,
/// the rest dropped (the pull applied them); parked events beyond the bound
/// are left to the next pull. Pushed events applied as they came are
/// remembered until the stored position passes them, so a pull leaves them
/// out (they still drop older events on their keys, also those of an
/// earlier page). An event whose server
/// request got no usable reply (5xx, a dropped connection, a time-out) is
/// not applied: the pull ends before it with the position kept; a refusal
/// (Forbidden, NotFound) passes over it. Those requests run on a fetch worker while
/// the applying thread waits for them or for a stop, so no stop waits on
/// the network for the apply mutex. A field this device changed or deleted
/// is held (EventsStorage keeps it across restarts): another device's change
/// or deletion of it is passed over, and not remembered as applied, until no
/// queued row names the field and either a pull has read this device's own
/// change back, or a pull reads a page that reaches the server's last event
/// (is not full) after its rows were all delivered (the server's order
/// then shows in the pages read; a delivery that leaves its row's hold
/// without a queued row asks for that pull at once, so the hold ends within the run
/// and what it held back is applied then), or the server refused the row (nothing
/// of it comes back), or the row was taken back (nothing of it was sent),
/// or a log-in finds no row of it queued (releaseHoldsLeftBehind(); a
/// participant's hold excepted). Otherwise a pull page
/// read before this device's push, or a pushed event the server ordered
/// before it, undoes the change here (a deleted field came back) while the
/// server keeps it. Applied changes are broadcast on this
/// broadcaster, on the applying thread, with the apply mutex held; server
/// data is applied whatever the local editing permission. Bad server input
/// (text that does not parse or decipher, a contact without e-mail or user,
/// an unknown field type) changes and broadcasts nothing. Lock order: apply
/// mutex -> document model (its own order) -> storage; no model lock is held
/// across a request or download. Listeners on the pull, legals and incoming
/// threads must not add or remove listeners, wait for the pump, post a
/// document-manager task or block on the network.
///
/// Push subscription. subscribe() (the synchronisation pass, the
/// resubscription thread) keeps one NotificationReceiver for the session's
/// push endpoint list: kept while the list is unchanged, replaced when it
/// changed and an event-session token is there, deleted when it changed
/// without one; a replaced receiver is stopped at once and destroyed with no
/// pump lock held. Each subscribe() tries every endpoint once (one round),
/// so it never blocks until a stop; calls are serialised, and isSubscribed()
/// never waits for one. Pushed frames from this device and user are
/// dropped; the rest go to queueEvent(). A failed round, a stream failure or
/// time-out (reports 2 and 3) and a refused token (4, renewed once first)
/// wake the resubscription thread: one thread, started on first need,
/// ended and joined by stopAll() and the destructor, holding only a weak
/// reference; requests that come while one waits are merged; it pauses 1,
/// 2, 4 ... 60 s before each attempt, back to 1 s once a stream stayed up
/// 60 s (SubscriptionTimings). Each of its subscriptions that brings a
/// stream up is followed by pullLast(), so that what was published while
/// the stream was down arrives too. A channel gone down is told at once,
/// with its reason (pushChannelFailure()), as an end of synchronisation
/// (SyncFinished), so that the state shown never says connected while it
/// is not. Nothing is attempted while stopping.
/// Callbacks hold a weak reference and end with stopAll(). Locks:
/// the subscription mutex -> the session's server mutex -> the receiver
/// mutex (a leaf, never held across a call into a receiver); the
/// resubscription mutex is a leaf.
///
/// Version check. The stamp of the user's databases is compared with
/// Version::compare(): an old stamp makes the pull reload the three
/// document lists first (reloadDocumentLists()); a first load stamps the
/// databases (storeClientVersion(), session event 6 on the pull thread).
class ProtoEventer : public Shareton<ProtoEventer>, public BroadcasterImpl, public StoringEventRecorder
{
public:
    using Request = SQLRequest<SelectEvents>;
    using Completion = std::function<void(bool)>;

    /// Bits of flags().
    static constexpr std::uint8_t PullRunning = 0x01;
    static constexpr std::uint8_t PushRunning = 0x02;
    /// Some pump thread runs (pull or push).
    static constexpr std::uint8_t ThreadMask = 0x0F;
    static constexpr std::uint8_t Stopping = 0x10;

    /// Pushes that a row may fail before pushAll() parks it.
    static constexpr int MaxFailedPushes = 3;

    /// Stops everything (stopAll()), then the workers and the push and pull
    /// threads.
    ~ProtoEventer() override;

    /// The pump's flag byte, read without a lock; Stopping while the pump
    /// stops (transfers then abort and report nothing).
    [[nodiscard]] std::uint8_t flags() const noexcept { return m_flags.load(); }
    /// Replaces the flag byte and wakes the waiters (all of them when the
    /// new value has Stopping). The pump itself only sets and clears bits.
    void setFlags(std::uint8_t flags);
    [[nodiscard]] bool isStopping() const noexcept { return (flags() & Stopping) != 0; }

    // Recording. Nothing is recorded for a zero file identifier or an empty
    // list; the owner of a file without a document is the signed-in user.

    /// FileDeleted of a file without a document (a signature or initials image).
    void queueFileEvent(const Object::ID& fileID);
    using StoringEventRecorder::queueFileEvent;
    /// FileUploaded of a file without a document.
    void queueAnnotationFileEvent(const Object::ID& fileID);
    using StoringEventRecorder::queueAnnotationFileEvent;
    /// FileUploaded of a file without a document written to the events queue at
    /// once, on the caller's thread, and claimed, as the document model's
    /// store operations are (EventRecorder): ahead of the account's Legals row,
    /// so that no crash between that row's write and its events' can keep the
    /// image from the server. Row 0 for a zero file or when the queue refused
    /// it. Hand it on with queueStoredEvent() or take it back.
    StoredEvent storeAnnotationFileEvent(const Object::ID& fileID);
    /// 32 or 33 (`kind`: the initials or the signature image was set or
    /// removed) written ahead in the same way.
    StoredEvent storeLegalsChanged(std::int32_t kind);
    /// Notes a signature or initials image the user removed here, before the
    /// account's Legals row changes: the server is never told of a removal,
    /// so its record and its late events may name the image still, and the
    /// pump takes it back from neither. Nothing for a zero file.
    void noteImageRemoved(const Object::ID& fileID);
    /// 32: the initials image was set or removed.
    void queueInitialsChanged();
    /// 33: the signature image was set or removed.
    void queueSignatureChanged();
    /// DocumentUploaded: the document's content is to be uploaded (the server has just
    /// created the document).
    void queueDocumentEvent76(const Document::ID& documentID);
    /// 15: contacts added or edited (the user's own name included).
    void queueContactsSaved(const std::vector<ContactInfo>& contacts);
    /// 16: contacts deleted.
    void queueContactsRemoved(const std::vector<DocumentParticipant::ID>& participants);
    /// 16 sent at once on the caller's thread, as its row would go
    /// (pushEvent(): the server's book asked first), so that the removal
    /// that made it ends with the server told: another device's saving of
    /// the same address after that removal ended is then never taken away
    /// by it. True when it was delivered (or nothing was due); false, with
    /// nothing sent, for an empty list, while the pump is closed or sending
    /// is held, or while a queued contacts row of the same contacts waits
    /// (it goes first); false also when the push did not get through. The
    /// caller then records it with queueContactsRemoved().
    [[nodiscard]] bool pushContactsRemovedNow(const std::vector<DocumentParticipant::ID>& participants);

    /// Records one local event: posts it to the store stage. Not posted
    /// while the pump is closed (its row, when written, stays) or once its
    /// workers have stopped; never throws.
    void queueEvent(const std::shared_ptr<Event>& event) override;
    /// queueEvent() of a change whose request went out without an answer
    /// (its status NoReply) as part of another row's push (a creation's
    /// properties, fields, sign order): the server may have carried it out,
    /// so its row is not sent before a pull has read the server's events
    /// (noteUnanswered()). Any other status queues it as queueEvent() does.
    void queueUnansweredEvent(const std::shared_ptr<Event>& event, int status);
    /// Posts an event the recorder already stored (its row given) to the
    /// store stage, which does not store it again but hands it to the push
    /// stage in arrival order with the others. When the workers have
    /// stopped the row stays for a later pass; never throws.
    void queueStoredEvent(const StoredEvent& stored) override;
    /// Deletes the row (StoringEventRecorder) and lets go of its claim. A
    /// row that cannot be deleted (a full disk, a storage closed by a
    /// log-out meanwhile) is never sent by this run: a push that meets it
    /// drops it unsent, and the store stage deletes it as soon as the queue
    /// lets it. A state change is also dropped after a restart: its
    /// document then shows no change waiting for the server.
    bool takeBackStoredEvent(const StoredEvent& stored) override;

    // Work and its end.

    /// Blocks until no pump thread runs (flags() & ThreadMask is 0).
    void waitUntilIdle();
    /// Blocks until drained(): no pump thread runs and neither direction has
    /// a queued or running task (a row a delivered one handed on included).
    void waitUntilDrained();
    /// Sets Stopping and waits until no pump thread runs and neither
    /// direction has a queued or running task, then clears Stopping. While
    /// it is set, queued events are stored and left as they are for a later
    /// pass, without being sent or marked, so a stop (a log-out) with many
    /// rows queued writes nothing per row.
    /// Returns at once when nothing runs; while another stop() runs, waits
    /// until that one has ended or the pump is still. Requests still
    /// running after StopGrace are cut (ProtoKernel::interruptRequests()),
    /// so a stop never waits long on the network.
    void stop();
    /// How long a stop lets running requests finish before it cuts them.
    static constexpr std::chrono::milliseconds StopGrace{2'000};
    /// Ends the push subscription (the receiver is stopped and kept, the
    /// resubscription thread is ended and joined, reports of the ended
    /// subscription are dropped), forgets which rows are parked, then stop().
    void stopAll();
    /// A log-out's end of the pump: from now on until open() it takes no
    /// new work (a recorded change starts no store or push task, its row
    /// when written stays for the next session and one never written is
    /// counted for reportDroppedWhileClosed(); pushed events are dropped; no
    /// pump thread, subscription or resubscription starts), then stopAll(), and
    /// drops every claim of a row (row numbers are the account storage's).
    /// Once it returns no task or thread of the pump runs, so the process
    /// may end.
    void close();
    /// Takes work again (a log-in), after reportDroppedWhileClosed() and
    /// releaseHoldsLeftBehind(). The pump starts open.
    void open() noexcept;
    /// Logs one line with the number of changes recorded while closed whose
    /// row could not be written (the storage closed), when there were any,
    /// and starts counting afresh. A log-out calls it at its end, so that
    /// however many changes it dropped, it logs them once.
    void reportDroppedWhileClosed() noexcept;
    [[nodiscard]] bool isClosed() const noexcept { return m_closed.load(); }
    /// Whether the caller runs on the worker of the pump's server requests
    /// for its applications and pushes (which a stop waits for): a request
    /// there that does not go over the request channel gives up once the
    /// pump is stopping or closed.
    [[nodiscard]] bool isFetchWorkerThread() const noexcept { return m_fetchWorker.isWorkerThread(); }
    /// Queued and running tasks of each direction.
    [[nodiscard]] int incomingTaskCount() const noexcept { return m_incomingCount.load(); }
    [[nodiscard]] int outgoingTaskCount() const noexcept { return m_outgoingCount.load(); }

    /// The open events or schema storage. A closed storage is reopened with
    /// the session's storage key, but only while signed in and not
    /// stopping; a storage another thread opened meanwhile is used. Null
    /// otherwise.
    [[nodiscard]] std::shared_ptr<EventsStorage> eventsStorage();
    [[nodiscard]] std::shared_ptr<SchemaStorage> schemaStorage();

    // Pushing.

    /// Whether sending is held: while stopping or logging out (or once the
    /// session has gone) nothing is sent. A row whose push is held is left
    /// as it was stored, unmarked and not counted as a failure, for a later
    /// pass.
    [[nodiscard]] bool sendingHeld() const noexcept;
    /// Sends the event with the operation of its kind and tells whether it
    /// was delivered (DocumentSaved and kinds without an operation are, unsent).
    /// `answered`, when given, receives the status the push ended with
    /// (a delivered row may have been refused). A contact row waits for the
    /// turn of the address book's changes (ContactsHelper::bookChangeTurn())
    /// unless `bookTurnTaken` is given: then, with the turn out, nothing is
    /// sent and it is set (the row is not delivered, and has not failed).
    /// `book`, when given, is the server's address book as a pass read it:
    /// read at its first contact row, and kept up to date with the pass's
    /// own delivered contact rows, so that a pass's savings read the whole
    /// book once, not once per row. It is read again once a contact event of
    /// the server was applied here since (another device changed the book),
    /// and by every removal, just before it goes: it takes an address away
    /// whatever record holds it.
    struct PassBook
    {
        /// Whether `entries` holds the book.
        bool read = false;
        /// The number of the book-change turn its last contact row held.
        std::uint64_t turn = 0;
        /// m_contactEventsApplied as the book was last read.
        std::uint64_t heard = 0;
        std::vector<ContactInfo> entries;
    };
    bool pushEvent(const Event& event, int* answered = nullptr, bool* bookTurnTaken = nullptr,
                   PassBook* book = nullptr);
    /// Whether a status counts as delivered (see the class comment).
    [[nodiscard]] static bool pushSucceeded(int status) noexcept;

    /// Pushes the queued rows `request` selects, in row order, on the push
    /// thread, in at most `passes` passes (0 or less: until a pass delivers
    /// nothing); in each pass an undelivered row holds back the rows kept
    /// in order with it (a row without a usable reply ends the pass), and
    /// each delivered row is removed. Waits until no pump thread runs
    /// first; refused (stopping, closed, without a session token, no
    /// thread), it sends nothing and calls `done` with false on the
    /// caller's thread; otherwise `done` gets, on the push thread, whether
    /// the pump was not stopping at the end. `done` may run on a pump
    /// thread: the rules for listeners hold for it too.
    void pushBy(const Request& request, int passes, const Completion& done = {});
    /// pushBy() of every queued row, one pass, parked rows passed over.
    void pushAll();

    using EventInfo = corequill::EventListResponse::EventInfo;

    /// Events asked for per page.
    static constexpr std::int64_t PageSize = 999;
    /// Pushed events kept while a pull runs; later ones wait for the next
    /// pull.
    static constexpr std::size_t MaxParkedEvents = 999;
    /// Documents the server could not describe yet that are asked for again
    /// at each pass; beyond them the oldest is no longer asked for.
    static constexpr std::size_t MaxUndescribed = 64;

    /// Where the pull stands: the server event after which the next pull
    /// starts, and whether the last pull reached the end of the stream.
    struct PullPosition
    {
        std::uint64_t lastServerEventID = 0;
        bool caughtUp = false;

        friend bool operator==(const PullPosition& a, const PullPosition& b) noexcept
        {
            return a.lastServerEventID == b.lastServerEventID && a.caughtUp == b.caughtUp;
        }
    };

    // Pulling.

    /// Waits until no pump thread runs, then, unless stopping, without a
    /// session token or before the account password is known, starts the
    /// pull thread (after joining the previous one). Returns at once.
    void pullLast();
    /// pullLast() for the pump's own pulls (after a delivery, a pull owed,
    /// a stream that came up): documents and refused changes not read yet
    /// are asked for again only when their pause is due.
    void pullByItself();
    /// Whether the last pull ended short of the server's end for another
    /// reason than a stop: a page, a document list or an event's request
    /// was answered with an error or not at all. False before any pull.
    [[nodiscard]] bool lastPullFailed() const noexcept { return m_lastPullFailed.load(); }
    /// Pages from `from` and applies; on the pull thread. Only a page
    /// answered Ok and empty means caught up; any other status, a page
    /// whose last event is not above the position, or stopping ends the
    /// pull with caughtUp false at the last page applied. The position only
    /// moves forward.
    [[nodiscard]] PullPosition pullEvents(std::uint64_t from);
    /// collapseEvents() with the signed-in user and this device; `own`, when
    /// given, names this device's events to keep (toApply).
    [[nodiscard]] std::vector<EventInfo> collapseEvents(const std::vector<EventInfo>& page,
                                                        const EventerDetail::OwnEvents* own = nullptr) const;
    /// Loads the server's list of one document type (0 documents, 1
    /// templates, 2 archive): each document the user may see now is saved
    /// (forced, keeping its preview) and announced with DocumentAdded. The list's last
    /// event identifier and true when the list request succeeded and
    /// nothing interrupted the load; (0, false) otherwise.
    [[nodiscard]] PullPosition loadDocumentList(int type);
    /// loadDocumentList() of each list named in `lists` (bits 1 << type, as
    /// EventsStorage::SyncPosition::listsToLoad): the ones that still did not
    /// come. On the pull thread.
    [[nodiscard]] std::uint32_t loadListsStillDue(std::uint32_t lists);
    /// Fetches the server's list of signature and initials images and
    /// brings each image the list names (the later entry of a type wins) into
    /// the legals store: downloaded under the signed-in user when missing,
    /// then handed to the store's server entry. Each image is fetched on its
    /// own thread; both are joined before the call returns. A change the
    /// store takes is announced on the pump's broadcaster (kind 32 for the
    /// initials, 33 for the signature, on that image's thread); identifiers
    /// the store already holds, a failed download and a refused change
    /// announce nothing. False while stopping or when the list is empty
    /// (also when it could not be fetched); true otherwise. Never throws.
    bool pullLegals();

    // Applying.

    /// Applies one server event under the apply mutex and broadcasts what
    /// it changed. Does nothing while stopping, with the storage closed,
    /// for an event without a type, without a document (but LegalsChanged), or
    /// caused on this device.
    void applyEvent(const EventInfo& event);
    /// Copies the pushed event and applies it on the incoming worker
    /// (parked while a pull runs). Dropped while stopping or closed, with
    /// the storage closed, or when the worker refuses; never throws.
    void queueEvent(const EventInfo& event) const;
    /// Whether a pushed server event of `document` is not applied yet: still
    /// queued on the incoming worker, parked while a pull runs, or held back
    /// behind a change of this device whose answer is due and neither
    /// applied nor passed by a pull to the server's end started after it
    /// (which applies it, or leaves it out as ordered before this device's
    /// change): the document here may be older than what this device was
    /// told. Any thread; takes only a leaf mutex.
    [[nodiscard]] bool hasHeldBackEvents(const Object::ID& document) const;
    /// Blocks until hasHeldBackEvents(document) is false, `stop` is set or
    /// `bound` has passed, and tells whether none is left. Never on a pump
    /// thread (the pump releases them).
    [[nodiscard]] bool waitForHeldBackEvents(const Object::ID& document, std::chrono::milliseconds bound,
                                             const std::atomic<bool>& stop) const;
    /// Applies one page as the pull does: collapseEvents(), then every kept
    /// event under the apply mutex, each touched document written once (one
    /// transaction), then the page's broadcasts in order. For the pull and
    /// for benchmarks; nothing while stopping.
    void applyPage(const std::vector<EventInfo>& page);

    // Push subscription.

    /// Timings of the push subscription; the defaults are the production
    /// values, tests pass shorter ones (setSubscriptionTimings()).
    struct SubscriptionTimings
    {
        /// Handed to every receiver the pump makes.
        NotificationTimeouts channel;
        /// The pause before a resubscription: firstDelay, doubled before each
        /// further one up to maxDelay.
        std::chrono::milliseconds firstDelay{1'000};
        std::chrono::milliseconds maxDelay{60'000};
        /// A stream that stayed up this long brings the pause back to
        /// firstDelay.
        std::chrono::milliseconds stableStream{60'000};
        /// The pause before the pump pushes again, by itself, the rows a
        /// push that got no delivery kept (retryFirstDelay, doubled after
        /// each try that still left such rows, up to retryMaxDelay).
        std::chrono::milliseconds retryFirstDelay{1'000};
        std::chrono::milliseconds retryMaxDelay{60'000};
        /// While a resubscription waits out its pause after no push endpoint
        /// answered, the push endpoints are tried at its start and then this
        /// often with a bare connection (someEndpointListens()): one taken
        /// after one refused ends the pause, so that the stream, and with it
        /// the rows a failure kept, go within this long of the server's
        /// return. Zero: not tried.
        std::chrono::milliseconds returnProbe{2'000};
        /// Whether a delivery that leaves a hold without a queued row asks
        /// for a pull at once (removeDelivered()); off, the hold waits for
        /// the next pull another cause starts.
        bool pullAfterDelivery = true;
    };

    /// Subscribes with the session's event-session token unless stopping
    /// (see the class comment for the receiver kept, replaced or deleted).
    /// Blocks for at most one round of the endpoint list, after any
    /// subscription in progress; a receiver whose stream runs is left alone.
    /// A round that reaches no endpoint wakes the resubscription thread.
    /// Never throws.
    void subscribe();
    /// Whether the receiver's stream runs. Never waits for a subscription.
    [[nodiscard]] bool isSubscribed() const;
    /// Why the push channel's stream does not run, as logged (the stream
    /// failed or timed out, the subscription was refused, no endpoint
    /// answered it): set with each request for a resubscription, emptied
    /// when a stream starts and when the channel is ended (stopAll()).
    /// Empty before the first failure. Each setting is announced by the
    /// resubscription thread as it takes the request up: an end of
    /// synchronisation (SyncFinished, unless a pass, a pull or the workers'
    /// work will tell it as they end), so that whatever shows the state of
    /// synchronisation reads it anew. Any thread; never waits for a
    /// subscription.
    [[nodiscard]] std::string pushChannelFailure() const;
    /// One pushed frame (on the push channel's I/O thread): dropped while
    /// stopping, when it does not parse, or when its device (empty when
    /// absent) and user (0 when absent) are this device and the signed-in
    /// user; otherwise queueEvent(). Never throws.
    void onPushFrame(const std::string& body);
    /// Whether rows a failure kept wait to be pushed again (the push the
    /// pump owes, until a run over the queue has delivered them all): this
    /// device holds changes the server has not taken. Never waits.
    [[nodiscard]] bool holdsRowsForTheServer() const noexcept;
    /// The server answered an exchange, without failing it, after one that
    /// got no usable reply (ProtoKernel, as the session's unreachable mark
    /// is cleared): the rows a failure kept go
    /// now and a resubscription waiting for its pause is made now, as when
    /// a stream comes up. Any thread; never waits for an exchange. Never throws.
    void serverAnswers() noexcept;
    /// One report of the push channel: Ok notes when the stream started;
    /// Failed and TimedOut wake the resubscription thread, Unauthorized
    /// also asks it to renew the tokens once first; nothing while stopping,
    /// nothing for the other values. Never throws, never waits.
    void onPushError(OperationStatus status, bool started);

    // Version check.

    /// Whether the client version the databases are stamped with is not
    /// below `version` (Version::compare()). False with the storage closed,
    /// without a stamp, or with an empty one.
    [[nodiscard]] bool isStoredClientVersionAtLeast(const std::string& version);
    /// isStoredClientVersionAtLeast(Version::kernelVersion()): whether
    /// folders are active. Any thread.
    [[nodiscard]] bool compareClientVersion();
    /// Stamps the databases with this client's version and announces it
    /// (session event 6, also when the write failed). Nothing without a
    /// schema storage.
    void storeClientVersion();
    /// On the pull thread: when the stamp is below this client's version,
    /// loads the three document lists (documents, templates, archive) and
    /// then stamps. False when nothing needed reloading, the document
    /// manager is not ready, or a list did not load (the later ones are not
    /// asked, the stamp stays, nothing is announced); true once stamped.
    bool reloadDocumentLists();

    // For tests.

    /// stopAll(), then joins the push and pull threads, forgets the parked
    /// rows, the parked pushed events, the pushed events applied, the
    /// documents asked for during the last pull and the refused changes, and
    /// opens the pump: what a process started again knows. The documents to
    /// describe again and the refused changes kept in the events storage
    /// stay.
    void reset();
    /// Pushed events parked now (waiting for the running pull).
    [[nodiscard]] std::size_t parkedEventCount() const noexcept { return m_parkedCount.load(); }
    /// Timings for the receivers made from now on and for the
    /// resubscription thread; reset() restores the defaults.
    void setSubscriptionTimings(const SubscriptionTimings& timings);
    /// Tests: runs at the start of each store task, on the store stage's
    /// thread (a hook that blocks holds the stage there); empty: none.
    void setStoreHookForTests(std::function<void()> hook);
    /// The pause the next resubscription will wait.
    [[nodiscard]] std::chrono::milliseconds nextResubscriptionDelay() const;
    /// The pause the resubscription thread waits out now; zero when it waits for none.
    [[nodiscard]] std::chrono::milliseconds resubscriptionPause() const;
    /// The receiver the pump holds now (null when none).
    [[nodiscard]] std::shared_ptr<NotificationReceiver> currentReceiver() const;

protected:
    /// Writes the row and claims it in one step (see the class comment).
    StoredEvent storeNow(std::shared_ptr<Event> event) override;
    /// A taken-back row's hold stays while a change of it delivered from
    /// this run is still to come back (noteEchoDue(), or a participant's
    /// change whose echo was not read): that change raised it.
    bool keepsHold(const std::string& key) noexcept override;

private:
    friend class Shareton<ProtoEventer>;
    ProtoEventer();

    // pushBy(); pushAll() passes over parked rows.
    void startPush(const Request& request, int passes, const Completion& done, bool passParked);
    // The push thread's body.
    void pushRows(const Request& request, int passes, const Completion& done, bool passParked);
    // One pass over the selected rows; false when it delivered nothing.
    // `readRows` tells whether the request selected any row, `passedParked`
    // whether it passed over a parked one. Each delivered row leaves the
    // queue as soon as its answer is in, not at the pass's end.
    bool pushPass(const std::shared_ptr<EventsStorage>& storage, const Request& request, bool passParked,
                  bool& readRows, bool& passedParked);
    // Whether an earlier row the event keeps its order with failed and is
    // still queued (for a contacts row, any earlier one still queued): the
    // event then waits for a pass, which keeps that order.
    static bool followsFailedRow(EventsStorage& storage, std::int64_t rowID, const Event& event);
    // The people (contactPersonKeys()) this device's queued contacts rows
    // name, failed ones included.
    std::set<std::string> contactsQueuedHere();
    // A contacts row naming `people` (contactPersonKeys()) was pushed with
    // `status`. Delivered, the people are noted until a pull that started
    // after it reaches the server's end, and a pull is wanted when another
    // device's change of them was applied here while the row waited: the
    // row's echo, which only a pull brings, puts this device's change back.
    void noteContactsDelivered(int status, const std::vector<std::string>& people) noexcept;
    // Another device's change of `people` was applied here (`pushed`: from
    // the push stream, not a pull). People a queued row of this device
    // names are noted for noteContactsDelivered(); pushed, people delivered
    // from here whose echo no pull has read yet want a pull.
    void noteContactsChangedElsewhere(const std::vector<std::string>& people, bool pushed) noexcept;
    // The count of delivered contacts rows so far, taken as a pull starts;
    // forgetContactsDelivered() with it once the pull reached the server's
    // end (the echoes of those rows are read); forgetContactChanges() when
    // the account goes.
    std::uint64_t contactDeliveryMark() noexcept;
    void forgetContactsDelivered(std::uint64_t mark) noexcept;
    void forgetContactChanges() noexcept;
    // Whether a state change (DocumentStateChanged) must wait: its document has an earlier
    // queued row, or a later creation or content row (DocumentAdded, DocumentUploaded; the creation
    // queues the content after itself), rows in `gone` left out. The server
    // then learns of the document and its content before it moves on.
    static bool stateSwitchWaits(EventsStorage& storage, std::int64_t rowID, const Event& event,
                                 const std::vector<std::int64_t>& gone = {});
    // Once no row keeps the document's earliest queued state change waiting,
    // hands it to the push stage (unless a pass or the stage has it).
    void handOnStateSwitch(const std::shared_ptr<EventsStorage>& storage, const Object::ID& documentID);
    // Whether the event's document has an earlier row still queued (not yet
    // delivered: waiting for a pass, being pushed by one, failed or parked),
    // state changes left out (they wait for later rows themselves), or a
    // creation queued at all; a creation waits only for an earlier one. The push
    // stage then leaves the row to follow it, as a pass would: a change sent
    // before its document's earlier rows reaches a server that does not
    // hold them yet (a field of a document not yet created is refused, and
    // lost), and an earlier change sent after it undoes it.
    static bool followsQueuedRow(EventsStorage& storage, std::int64_t rowID, const Event& event);
    // The push stage's turn of a row that may have to wait for its
    // document's earlier rows (followsQueuedRow()): noted among the rows
    // left, it goes on (true, still claimed) once nothing earlier is
    // queued; else it is released to whoever delivers the last earlier row.
    bool mayGoPastQueuedRows(EventsStorage& storage, std::int64_t rowID, const std::shared_ptr<Event>& event);
    // After a row of the document left the queue: hands the document's
    // earliest queued row (its creation first; state changes left out) to the push stage when
    // it is one the stage left behind (unless a pass or the stage has it).
    void handOnLeftRow(const std::shared_ptr<EventsStorage>& storage, const Object::ID& documentID);
    // After a creation (DocumentAdded) the server accepted (a refused one
    // named nobody): the creation named every
    // participant of the document to the server without their content key,
    // which only an invitation (ParticipantInvited) carries; one whose
    // invitation is not queued (its row was lost to a process that ended
    // between the participant's write and the row's) gets one queued.
    void inviteUninvited(EventsStorage& storage, const Object::ID& documentID);
    // After a delivered state change: a pending mark the server's answer
    // left is taken off, and the document's listeners hear DocumentStateChanged.
    static void settleStateSwitch(const Event& event);

    // The two stages of a recorded event.
    void storeEvents();
    // Logs the events whose row number is 0 and announces their documents.
    void reportUnstored(const std::vector<StoredEvent>& events, bool storageOpen) noexcept;
    // Appends to the inbox and posts the store stage when it was empty.
    void post(StoredEvent event);
    void pushStored(const std::shared_ptr<EventsStorage>& storage, std::int64_t rowID,
                    const std::shared_ptr<Event>& event);
    // Posts pushStored for a row this pump has claimed; false, with the
    // claim released for a later pass, when the workers have stopped.
    bool handToPushWorker(const std::shared_ptr<EventsStorage>& storage, std::int64_t rowID,
                          const std::shared_ptr<Event>& event);
    // Notes a row without a document among the rows left behind a pass
    // (documentID zero): the pass that holds an earlier row it keeps its
    // order with read its rows before this one was written.
    void leaveBehindPass(std::int64_t rowID, const std::shared_ptr<Event>& event);
    // A contact row the push stage found with the address book's turn out
    // (this device's own change of the book, which may take as long as its
    // requests' time limits): left with the rows without a document, so
    // the push stage goes on with the other rows, and handed on once the
    // turn is given back (handOnRowsWaitingForBook()), or by a pass.
    void waitForBookTurn(const std::shared_ptr<EventsStorage>& storage, std::int64_t rowID,
                         const std::shared_ptr<Event>& event);
    // The address book's turn was given back: the rows left without a
    // document go to the push stage (handOnRowsLeftBehindPass()), unless a
    // pass runs, whose end hands them on. On the thread that gave the turn
    // back; only posts a task.
    void handOnRowsWaitingForBook() noexcept;
    // The push stage's turn of a row that may have to wait for an earlier
    // row it keeps its order with (followsFailedRow()): a row without a
    // document is noted among the rows left first, so that the pass
    // pushing the earlier row hands it on as it ends; true (still claimed)
    // once nothing earlier holds it back, else released.
    bool mayGoPastEarlierRows(EventsStorage& storage, std::int64_t rowID,
                              const std::shared_ptr<Event>& event);
    // At a pass's end (`passEnds`: clearing PushRunning in the same step)
    // and by the store stage when no pass runs: hands the rows left without
    // a document to the push stage, in row order, unless claimed.
    void handOnRowsLeftBehindPass(const std::shared_ptr<EventsStorage>& storage, bool passEnds) noexcept;
    // What follows a row's delivery, at once: the row leaves the queue, the
    // fields the server refused are released, its failures are forgotten and
    // its claim released (in that order, so nothing takes it up again). A row
    // whose removal failed stays for a later pass. The row's hold, once no
    // queued row names it, asks for a pull to the server's end (wantPull()).
    void removeDelivered(EventsStorage& storage, std::int64_t rowID) noexcept;

    // Whether the row goes with a change that was not made here, so that it
    // must never go out: it was written ahead of a change that failed and
    // could not be taken back (noted this run), or it is a state change
    // (DocumentStateChanged) whose document shows no change of its own
    // waiting for the server (neither the pending mark nor archived), which
    // is what such a row leaves after a restart. False when its document
    // cannot be found (its push tells).
    bool changeNotMade(std::int64_t rowID, const Event& event);
    // A row whose change was not made (changeNotMade()) leaves the queue
    // unsent, with one log line: true then, its claim released and
    // `removed` telling whether the row is gone (else it is kept for a
    // later try). Nothing is broadcast and no pending mark is touched.
    bool dropUnmade(EventsStorage& storage, std::int64_t rowID, const Event& event, bool& removed) noexcept;
    // The store stage's try at the rows that could not be taken back: each
    // one deleted now leaves nothing for a pass to meet, and no later state
    // change of its document waits behind it.
    void removeUntakenRows(EventsStorage& storage) noexcept;

    // Kinds whose push needs more than one call.
    int pushRemoval(const Event& event);
    int pushStateSwitch(const Event& event);
    // A participant's removal: refused (BadInput, nothing sent) while the
    // participant is still on the document here with no invitation of them
    // queued, as when the process ended between the row's write and the
    // document's save.
    int pushParticipantRemoval(const Document::ID& documentID, const DocumentParticipant::ID& participant);
    // After a refused state change: the document takes the state and the
    // participants' statuses of the server's copy where they are further on.
    // Gives `refusal`, or a status that keeps the row when the copy got no
    // usable reply.
    int takeServerState(const std::shared_ptr<DocumentImpl>& document, int refusal);

    // Task counting and the hooks of every worker.
    void taskEnded(std::atomic<int>& count, int tasks = 1);
    void onWorkerBusy() noexcept;
    void onWorkerIdle() noexcept;
    // A push run or a pull outside a pass and beside no work of the
    // workers: SyncStarted as it starts (true then), and SyncFinished as it
    // ends unless the workers took work up meanwhile (they tell it when they
    // end) or a pull runs (it tells it when it ends, with its outcome).
    bool announceRunStarted() noexcept;
    void announceRunEnded() noexcept;
    void wakeAll();

    void raiseFlags(std::uint8_t bits) noexcept;
    void clearFlags(std::uint8_t bits);
    // Waits until no pump thread runs, then takes `bit` (one pump thread at
    // a time); false while stopping, without a session token or, with
    // `needsPassword`, before the account password is known.
    bool takeThreadBit(std::uint8_t bit, bool needsPassword);

    // Rows being pushed; claim() is false when another pusher holds the row.
    // Releasing a row also ends its recorder's claim. A claimed row noted as
    // sent (its request has gone out) stays so until its claim is released,
    // after its removal when it was delivered; sends are numbered in order
    // (sendCount(): how many so far).
    bool claim(std::int64_t rowID);
    void noteSent(std::int64_t rowID);
    [[nodiscard]] std::uint64_t sendCount();
    void release(std::int64_t rowID);
    void release(const std::vector<std::int64_t>& rowIDs);
    // Drops every claim, with the pump still: row numbers belong to one
    // account's storage.
    void forgetClaims();
    // The holds (EventsStorage's keys) of this device's own changes that
    // `page` brings back.
    std::vector<std::string> echoedHolds(const std::vector<EventInfo>& page);
    // Before a pulled page is applied: a change of this device that the page
    // brings back may still wait for its answer (the server carried it out
    // and published it, and the answer is on its way or being read). Its
    // row, still queued, would keep its hold, and another device's change the
    // server ordered after it would be passed over for good while the server
    // keeps it. Waits until the pushes of those rows have ended, or the pump
    // stops. Only rows sent before the page was asked for (`sendsBefore`,
    // sendCount() then) count: the page holds no answer to a later one, whose
    // hold rightly keeps what it changed until its own answer is read.
    void waitForEchoedPushes(const std::vector<EventInfo>& page, std::uint64_t sendsBefore);
    // A row written ahead is claimed by its recorder until handed on: the
    // store stage takes that claim over (true when there was one), or it is
    // released (a hand-on that goes no further, a take-back). Rows without
    // such a claim are left alone.
    bool takeRecorderClaim(std::int64_t rowID);
    void releaseRecorderClaim(std::int64_t rowID) noexcept;
    // Failed pushes of a row this run.
    void noteFailure(std::int64_t rowID);
    [[nodiscard]] bool isParked(std::int64_t rowID) const;
    void forgetFailures(const std::vector<std::int64_t>& rowIDs);
    // forgetFailures() of every queued row of the document: after its
    // creation was delivered, its rows that failed before get fresh tries.
    void forgetDocumentFailures(const Object::ID& documentID) noexcept;

    void joinPushThread();
    // The parts of stop(): raises Stopping (false when another stop had
    // raised it); waits for that other stop; waits until drained, cutting
    // the running requests every StopGrace; drainCutting(), then joins the
    // threads and clears Stopping.
    bool beginStop();
    [[nodiscard]] bool drained() const noexcept;
    void drainCutting();
    void waitForOtherStop();
    void finishStop();

    // One image of pullLegals(), on its own thread: download, then store
    // and announce.
    void pullLegalsImage(bool signature, const Object::ID& fileID);
    // Debug builds abort when `operation` is called on a pump thread.
    void checkNotOnPumpThread(const char* operation) const noexcept;

    // The follow-up thread (ProtoEventerFollowUp.cpp): started on first
    // need, ended and joined by stopAll(), holding only a weak reference. It
    // does what the pump's own threads may not start themselves: a pull to
    // the server's end asked for by wantPull() (counted as an incoming task
    // until the pull has started, so that drained() covers it), and the
    // work the pump owes (m_debts) after the back-off that cutRetryWait()
    // ends early: a pass over the queue (pushAll()) for rows a failure kept
    // (wantRetry()), a pull to the server's end for a pull that ended short
    // of it (an event page or an event without a usable answer) or a pushed
    // event left for want of an answer or beyond the parking bound
    // (wantPullAgain()). The thread clears no debt: a run of pushAll() or a
    // pull that did the work in full does (settleDebt(), with the mark it
    // took as it started), so a call that was refused or a debt left while
    // the work ran is tried again after the next pause. Nothing is
    // attempted while stopping.
    void wantPull() noexcept;
    void wantRetry() noexcept;
    void wantPullAgain() noexcept;
    // Records `debt` (under m_followUpMutex) and starts the follow-up
    // thread, which acts on it after the retry pause.
    void owe(PumpDebts::Debt debt) noexcept;
    // The mark a path takes as it starts the work of `debt`, and its
    // settling once it did the work in full (wakes the follow-up thread).
    [[nodiscard]] PumpDebts::Mark debtMark(PumpDebts::Debt debt) noexcept;
    void settleDebt(PumpDebts::Debt debt, PumpDebts::Mark mark) noexcept;
    // Whether `debt` is still owed once no pump thread runs: the follow-up
    // thread asks before it starts the work, so that a run that settled it
    // meanwhile is not made again.
    [[nodiscard]] bool stillOwedWhenIdle(PumpDebts::Debt debt);
    // The end of the pump's work that the workers' idle hook or a push run
    // would announce while a pull runs is owed to that pull instead (it
    // would read the outcome of a pull not yet made): recorded, and true,
    // while the pull thread runs. The pull takes it as it ends
    // (takeEndOwedToPull()), its bit cleared first.
    bool deferEndToPull() noexcept;
    bool takeEndOwedToPull() noexcept;
    // After pushed events were applied: those held back for a change of
    // this device whose answer is due come again with a pull, asked for now
    // (wantPull()): it reads that answer (waiting for a push still under way),
    // ends the hold and applies them, or passes over those the server
    // ordered before this device's change.
    void pullForHeldBack(const std::set<std::int64_t>& heldBack) noexcept;
    // The server shows it is back (a pushed frame, a stream that came up):
    // a retry waiting for its pause goes now, and the pause starts again
    // from the first.
    void cutRetryWait() noexcept;
    // A row was delivered: the next pause is the first again. The retry
    // waiting now is not cut short: the rows it is for failed beside the
    // delivery, on their own.
    void shortenRetryWait() noexcept;
    // Starts the thread unless it runs; under m_followUpMutex. False when
    // no thread could be started.
    bool startFollowUp();
    // Pushed events held back (hasHeldBackEvents()): noteHeldBack() at each
    // applied or held event (under the apply mutex), heldBackMark() when a
    // pull starts and settleHeldBack() when it reached the server's end at
    // `position`, forgetHeldBack() when the account goes.
    void noteHeldBack(const Object::ID& document, std::int64_t event, bool held);
    // A pushed event of `document` queued (`pending`), or applied, held
    // back or dropped; a parked one counts until it leaves the parked
    // events (forgetParked(), under the apply mutex).
    void noteUnapplied(const Object::ID& document, bool pending) noexcept;
    void forgetParked(const std::deque<EventInfo>& parked) noexcept;
    // hasHeldBackEvents() under m_heldBackMutex.
    [[nodiscard]] bool holdsBack(const Object::ID& document) const;
    [[nodiscard]] std::uint64_t heldBackMark();
    void settleHeldBack(std::uint64_t mark, std::uint64_t position);
    void forgetHeldBack();
    void followUpLoop(const std::weak_ptr<ProtoEventer>& weak, std::uint64_t generation);
    // stopAll()'s end of the thread: ended and joined, a pull asked for and
    // not started given back.
    void stopFollowUp();

    // The push channel's end for stopAll(): the receiver stopped (kept),
    // reports of the ended subscription dropped, the resubscription thread
    // ended and joined.
    void stopPushChannel();
    // Asks the resubscription thread (started when none runs) for an
    // attempt; `renew` first renews the session's tokens once. Logs
    // `failure` with the pause the attempt will wait. `unreachable`: no
    // endpoint answered; the pause watches for the server's return
    // (SubscriptionTimings::returnProbe).
    void wakeResubscriber(bool renew, const char* failure, bool unreachable = false);
    // The resubscription thread's pause of `delay` (its mutex held in
    // `lock`): true when the generation it was started with has passed. It
    // ends early when serverAnswers() cuts it or, with `probe`, once a push
    // endpoint takes a connection.
    bool pauseResubscription(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay, bool probe,
                             std::uint64_t generation);
    // The resubscription thread's body: runs until the generation it was
    // started with has passed.
    void resubscribeLoop(const std::weak_ptr<ProtoEventer>& weak, std::uint64_t generation);

    // The pull thread's body, its join, and the parked events' turn.
    void startPull(bool byItself);
    void pullThread(bool byItself);
    void joinPullThread();
    void startParking();
    void applyParked(std::uint64_t finalPosition);
    // Whether the events queue holds rows of the document (true when it
    // cannot be read).
    bool hasQueuedRows(const Object::ID& documentID);
    // Whether a state change (DocumentStateChanged) of the document waits in
    // the queue (failed or not; true when the queue cannot be read).
    bool hasQueuedStateChange(const Object::ID& documentID);
    // Whether this document's removal here waits in the queue (failed or
    // not): the server's copy of it is then older than the removal.
    bool hasQueuedRemoval(const Object::ID& documentID);
    // Whether a change of the signature (else the initials) is queued and
    // not yet told to the server (true when the queue cannot be read): the
    // server's image is then older than the one here.
    bool hasQueuedLegalsChange(bool signature);
    // Whether the user removed this signature or initials image here
    // (noteImageRemoved()): the server naming it is not taken.
    bool isImageRemovedHere(const Object::ID& fileID);
    // Whether the server's `fileID` must not be stored as the signature
    // (else the initials): a change of it is queued or held here, or the
    // user removed that very image here. Asked by the image store on its
    // worker, after the fetch, so that nothing set or removed meanwhile is
    // overwritten.
    bool isLegalsImageChangedHere(bool signature, const Object::ID& fileID);

    // Applying (ProtoEventerApply.cpp, ProtoEventerApplyFields.cpp).
    // `events` are applied in order inside one write batch; `lastApplied`
    // gets the event_id of the last one applied. Returns how many were gone
    // through: fewer than all when stopping, or when one got no usable
    // reply from the server (that one is not applied). `heldBack`, when
    // given, gets the identifiers of events gone through but left for a
    // later pull (a field changed here, not yet answered for). `own`, for a
    // pulled page, is what the page tells of this device's own events. The
    // caller holds the apply mutex.
    std::size_t applyEvents(const std::vector<EventInfo>& events, std::uint64_t& lastApplied,
                            std::set<std::int64_t>* heldBack = nullptr,
                            const EventerDetail::OwnEvents* own = nullptr);
    // What `page` tells of this device's own events; read before the page's
    // held fields are released.
    EventerDetail::OwnEvents ownEventsOf(const std::vector<EventInfo>& page);
    // Runs a server request for an application on the fetch worker and
    // waits for it, or until the pump stops: false when the stop cut the
    // wait (the request's outcome is then dropped). Lets stop() end while
    // the apply mutex is held across a request the server does not answer;
    // the stop still waits for the request itself (drained()), so one that
    // does not go over the request channel must give up once the pump is
    // stopping.
    bool requestUnlessStopping(const std::function<void()>& request);
    // The server's address book (ContactsHelper::readServerBook()) read by
    // requestUnlessStopping(): Failed when the stop cut the wait.
    ContactsHelper::BookRead readServerBook(std::vector<ContactInfo>& book);
    // Pushed events applied as they came, by server event identifier, so
    // that a pull does not apply them again; `first` events of `events`,
    // those in `heldBack` left out. The caller holds the apply mutex.
    void noteAppliedLive(const std::vector<EventInfo>& events, std::size_t first,
                         const std::set<std::int64_t>& heldBack);
    // Whether another device's change to the field waits (the context is
    // marked held, and a line logged): this device changed or deleted it
    // and the server has not answered for that yet. False when the queue
    // cannot be read.
    bool holdsBack(EventerDetail::ApplyContext& context, const Object::ID& fieldID);
    // Another device's change of an image field that holdsBack() left: the
    // field here takes its image when this device's own change of the field
    // did not set one (the push then carries the newer image).
    void takeImageOfHeldField(EventerDetail::ApplyContext& context);
    // The same for a property of the document (its name, note, folder or
    // sign order): this device changed it.
    bool holdsDocumentBack(EventerDetail::ApplyContext& context, DocumentHold property);
    // Whether the event changes the document's `property` here: another
    // device's change does; this device's own (applied only to put its
    // change back over another device's older one, see OwnEvents::toApply)
    // does unless the property is `same` here already.
    static bool putsOwnChangeBack(const EventerDetail::ApplyContext& context, DocumentHold property,
                                  bool same);
    // The same for a participant of the document: this device invited,
    // changed or removed them; for another device's `removal` of them, it
    // invited or removed them, or its change of them has gone out.
    bool holdsParticipantBack(EventerDetail::ApplyContext& context,
                              const DocumentParticipant::ID& participant, bool removal = false);
    // Whether this device's change (ParticipantChanged) of the participant
    // has gone out and its echo is not back: its row's request is under way,
    // or the row was delivered while the hold stands.
    bool participantChangeOut(EventsStorage& storage, const Object::ID& documentID,
                              const DocumentParticipant::ID& participant);
    // The held fields that no queued row names any more; forgetting those
    // of them still so (read before a page is asked for, forgotten once a
    // page reaches the server's last event), or those whose change this
    // device's events in `page` (the server's answer for them) show; a
    // document's name only by an echo that answersNameHold() (an older
    // rename's echo does not answer for a newer one), a field only by the
    // last echo still due of the changes this run delivered (countEchoes()).
    // A hold released as settled forgets the echoes due for it.
    std::vector<std::string> settledHolds();
    void releaseSettled(const std::vector<std::string>& holds);
    // Returns the documents whose rows takeEchoedEntryRows() counted
    // delivered: the caller hands on their next rows (handOnAnswered()) once
    // `page` is applied.
    [[nodiscard]] std::vector<Object::ID> releaseEchoedFields(const std::vector<EventInfo>& page);
    // Before releaseEchoedFields(): this device's invitation or removal of a
    // participant that `page` brings back answers for the queued row of that
    // kind which holds the participant, when it is its document's first row
    // (the only one that can have gone out: its answer was lost, or the
    // process ended before removing it) and no delivery of the participant's
    // from this run is still to come back. The row counts as delivered and
    // goes; a row under way is left to its own push. Returns the documents
    // of the rows that went.
    std::vector<Object::ID> takeEchoedEntryRows(const std::vector<EventInfo>& page);
    // This device's own echo of a change as a page brings it, with nothing
    // of this run still due for its hold (countEchoes()): it answers for a
    // row whose answer was lost.
    struct UnansweredEcho
    {
        std::int64_t eventID = 0;
        std::int32_t eventType = 0;
        Object::ID documentID;
    };
    // Before releaseEchoedFields() releases the holds: the row of a field or
    // document property that such an echo answers for (by hold key) goes as
    // delivered when it is its document's first row (the only one that can
    // have gone out), its kind is the echo's, and its last push may have
    // reached the server before that echo was made (mayHaveArrived()). Sent
    // again, it would undo what another device changed since, which the page
    // may bring next. A row under way is left to its own push. Returns the
    // documents of the rows that went.
    std::vector<Object::ID> takeEchoedChangeRows(const std::map<std::string, UnansweredEcho>& echoes);
    // The document's first queued row that can have gone out (state changes
    // left out, which wait for the others) and its kind; 0 when there is
    // none or a creation of it is queued (which goes first).
    static std::pair<std::int64_t, std::int32_t> firstSendableRow(EventsStorage& storage,
                                                                  const Object::ID& documentID);

    // A change whose answer was lost. Its row is never sent blind again:
    // a pull that starts after the loss reads the server's events to their
    // end first, and the row goes as delivered when its own echo is among
    // them (takeEchoedChangeRows(), takeEchoedEntryRows()); only a row
    // whose echo did not come goes again. Kept in memory for this run and
    // in the events storage (EventsStorage::noteUnanswered()): a row left
    // unanswered by an earlier run waits for the first pull of this run that
    // reaches the end.
    //
    // Whether rows of `kind` are settled so: field rows, a rename, note,
    // move or sign-order row, an invitation or removal of a participant.
    [[nodiscard]] static bool settledByEcho(const Event& event) noexcept;
    // After a push of the row `rowID` of `event` answered `answer`: kept
    // when it brought no answer (NoReply) and the row is settled so.
    void noteUnanswered(EventsStorage& storage, std::int64_t rowID, const Event& event, int answer) noexcept;
    // Whether the row must wait for a pull before it may go again (and
    // wants that pull); false, and forgotten, once one reached the end.
    [[nodiscard]] bool awaitsSettle(EventsStorage& storage, std::int64_t rowID, const Event& event);
    // Whether the row's last push may have reached the server before the
    // server event `echoID` was made.
    [[nodiscard]] bool mayHaveArrived(EventsStorage& storage, std::int64_t rowID, std::int64_t echoID);
    // A pull's number as it starts, and its end: a pull that reached the
    // server's end lets the rows that waited for it go (a pass owed now).
    [[nodiscard]] std::uint64_t notePullStarted() noexcept;
    void notePullReachedEnd(std::uint64_t pull) noexcept;
    void forgetUnanswered(std::int64_t rowID) noexcept;
    void forgetUnanswered() noexcept;
    // After a page is applied: hands on the next rows of `documents`, whose
    // earlier row the page's echoes answered for. Not before: a row sent
    // while the page is applied (a change of a participant the page takes
    // off) would reach the server after the page's changes, and this
    // device's check of the row against its copy would come too early.
    void handOnAnswered(const std::vector<Object::ID>& documents);
    // After this device's change or deletion of a field, or an invitation or
    // removal of a participant that held them (by hold key), was delivered
    // (the server answered Ok): one more echo of it is due.
    void noteEchoDue(const std::string& key) noexcept;
    // Counts this device's field events of `page` against the echoes due
    // (each server event once: a pull that ended short reads some of its
    // page again); returns the fields whose echoes are not all back yet. A
    // field with nothing due from this run (a restart, a change the server
    // made in this device's name) is answered for by any echo, as before.
    // Echoes of fields and document properties (renames aside) with nothing
    // due go to `unanswered` (the last one per hold).
    std::set<std::string> countEchoes(const std::vector<EventInfo>& page,
                                      std::map<std::string, UnansweredEcho>* unanswered = nullptr);
    // Forgets the echoes counted at or below the stored position (no page
    // brings them again), and those due for `holds`.
    void forgetEchoesBelow(std::uint64_t position);
    void forgetEchoesOf(const std::vector<std::string>& holds);
    void forgetChangesOut(const std::vector<std::string>& holds);
    // At a log-in: the holds of fields, document properties and images that
    // no queued row names and no delivery of this run is still to come back
    // for go (an earlier run delivered or took back their rows, or ended
    // between the two). Held on, they would pass over other devices'
    // changes of them in every full page until a pull reaches the server's
    // end. A delivery whose echo is still on its way loses nothing that
    // lasts: this device's own echo of such a change puts it back where
    // another device's older change showed meanwhile. A participant's hold
    // stays (its own echo is not applied again) until its echo or a page
    // that reaches the server's end.
    void releaseHoldsLeftBehind() noexcept;
    // Whether this device's rename `event` answers for its document's name
    // hold: it carries the name the last rename delivered from this run
    // sent, or without one the name the document has here. True when that
    // cannot be told (the document is not here, the text does not decipher).
    bool answersNameHold(const EventInfo& event);
    // After delivered rows were removed: releases the holds of the refused
    // ones (unless a later row names them).
    void releaseRefusedFields(EventsStorage& storage) noexcept;
    // After releaseRefusedFields(): each field whose change the server
    // refused takes the server's state (its place, its data, or its absence)
    // from a fresh description of its document, unless a later row here
    // still holds it, and so does each property of a document (its name,
    // note, folder, sign order) whose change the server refused, and each
    // participant whose invitation, change or
    // removal ended without coming back (refused, or dropped here with
    // nobody left to change). Another device's change to it was passed over
    // while it was held, and the pull position has gone past it. Asks the
    // server outside the apply mutex, then changes the model under it.
    // Reads those noted since the last read; with `unreadToo` also those
    // whose read failed (m_refusedUnread), which only readAgain() asks
    // for: a delivery never waits on a document the server does not
    // describe. False when some read failed (kept in m_refusedUnread).
    bool takeServerFields(bool unreadToo = false) noexcept;
    // What the server did not describe or let read (the documents to
    // describe again, the refused changes whose read failed), asked for
    // again: by a pass's pull as it reaches the server's end, by the pump's
    // own pulls and the follow-up thread (`whenDue`) only once the pause of
    // the reads has passed, which doubles after each round that left some
    // (from the retry pause up to its bound) and starts again after one that
    // read them all. A round that left some owes a read (the follow-up
    // thread makes it when due); one that read them all settles it.
    void readAgain(bool whenDue) noexcept;
    // A read failed: the next round waits for the pause, and a read is owed.
    void readFailed() noexcept;
    // Whether changes were refused since the last read (removeDelivered()
    // then owes their first read, which the follow-up thread makes at once).
    [[nodiscard]] bool hasRefusedToRead() noexcept;
    // The follow-up thread's first read of refused changes, started at
    // `mark`: takeServerFields(); those it could not read wait for
    // readAgain(). Settles the debt and gives its count back unless more
    // were refused meanwhile.
    void readRefused(PumpDebts::Mark mark) noexcept;
    // Adds `changes` to those takeServerFields() reads, here and in the
    // events storage (so that a process that ends first still reads them),
    // and to those noted meanwhile of every read under way, whose removal
    // of the stored rows leaves them.
    void noteRefused(const RefusedChanges& changes) noexcept;
    // One document's refused fields, properties (name, note, folder, sign
    // order) and participants: the server asked outside the apply mutex, the
    // model changed under it; fields that took the server's state have the
    // images they name and this device lacks fetched (as for a field a pull
    // applies). False when the server's copy was not read (no
    // answer, a server error): they wait for the next read, at the next
    // delivered row or pull that reaches the server's end. True once read,
    // refused (the document is no longer this user's) or gone here.
    bool takeServerFieldsOf(const Object::ID& documentID, const std::vector<Object::ID>& fields,
                            const std::set<DocumentHold>& properties = {},
                            const std::vector<DocumentParticipant::ID>& participants = {});
    // The participants' part of takeServerFieldsOf(), under the apply
    // mutex: each not held here and unchanged since `before` takes its entry
    // in the server's description `copy` (or its absence), with the events
    // of what changed added to `made`.
    void takeServerParticipants(EventsStorage& storage, const std::shared_ptr<DocumentImpl>& local,
                                const std::shared_ptr<DocumentImpl>& copy,
                                const std::vector<DocumentParticipant::ID>& participants,
                                const std::vector<std::optional<DocumentParticipant>>& before,
                                std::vector<std::shared_ptr<Event>>& made);
    // Forgets those the stored position has passed. Takes the apply mutex.
    void forgetAppliedBelow(std::uint64_t position);
    // The incoming worker's task: park, or apply.
    void applyPushed(const EventInfo& event);
    // Whether a pushed event is a contacts or participant event a pull has
    // read already (at or below the stored position): it is not applied
    // again.
    bool pulledAlready(const EventInfo& event);
    // Whether the event was caused by this device of the signed-in user.
    [[nodiscard]] bool isOwnEcho(const EventInfo& event) const;
    // One event into `context` (no broadcast); the table's rows.
    void applyOne(EventerDetail::ApplyContext& context);
    void applyFileUploaded(EventerDetail::ApplyContext& context);
    void applyLegalsChanged(EventerDetail::ApplyContext& context);
    void applyContactsSaved(EventerDetail::ApplyContext& context);
    void applyContactsRemoved(EventerDetail::ApplyContext& context);
    void applyDocumentCreated(EventerDetail::ApplyContext& context);
    void applyDocumentChanged(EventerDetail::ApplyContext& context);
    void applyParticipantAdded(EventerDetail::ApplyContext& context);
    void applyDocumentRemoved(EventerDetail::ApplyContext& context);
    void applyDocumentRead(EventerDetail::ApplyContext& context);
    void applyFieldDeleted(EventerDetail::ApplyContext& context);
    void applyOwnFieldDeleted(EventerDetail::ApplyContext& context); // FieldDeleted of this device
    void applyParticipantChanged(EventerDetail::ApplyContext& context);
    void applyParticipantRemoved(EventerDetail::ApplyContext& context);
    void applyFieldChanged(EventerDetail::ApplyContext& context);
    void applySignOrder(EventerDetail::ApplyContext& context);
    void applyParentChanged(EventerDetail::ApplyContext& context);
    // The server's answer to a document's description: its status (NoReply
    // when none came) and the document when it gave one.
    struct ServerDescription
    {
        int status = ReplyStatus::NoReply;
        std::shared_ptr<DocumentImpl> document;
    };
    // The server's copy of the event's document when this user may see it
    // now; kept as the document at hand with DocumentAdded made
    // (DocumentCreated, DocumentCopied, DocumentChanged). With `asMember`,
    // kept whoever caused the event, as a first load keeps what the server
    // lists. A description the server could not give (an answer that is
    // neither the document nor a refusal) is remembered; one it gave or
    // refused is forgotten.
    // With `described`, the server's answer asked for beforehand (without
    // the apply mutex) stands for the request.
    void fetchEventDocument(EventerDetail::ApplyContext& context, bool asMember = false,
                            const ServerDescription* described = nullptr);
    // Documents the server could not describe when an event asked for them
    // (BadInput, a description without this user's content key), or that a
    // first load listed and could not get: asked for again at every pass
    // and with any later event naming them until the server describes or
    // refuses them, so that a share still being set up is not passed over
    // for good. Kept in the events storage, so a process that ends meanwhile
    // asks on its next start; at most MaxUndescribed, the oldest forgotten
    // first. rememberUndescribed() is false when the storage could not keep
    // it. The caller holds the apply mutex.
    [[nodiscard]] bool rememberUndescribed(const Object::ID& documentID, int status, std::int64_t eventID);
    void forgetUndescribed(const Object::ID& documentID);
    [[nodiscard]] bool isUndescribed(const Object::ID& documentID);
    // Asks for the remembered documents this pull has not asked for yet
    // (all of them outside a pull); by readAgain(). Asks the server outside
    // the apply mutex, then keeps what it described under it. False when
    // some are still to describe.
    bool describeAgain();
    // A local copy held without content (no PDF, no fields) replaced by the
    // server's copy when that names the PDF (DocumentCreated, DocumentCopied).
    void completeContentless(EventerDetail::ApplyContext& context);
    // Asks the server to describe `documentID`; takes no mutex of the pump.
    ServerDescription describeOnServer(const Object::ID& documentID);
    // The server's description of the event's document; null when refused
    // or unanswered (the context says which). With `described`, that answer
    // stands for the request.
    std::shared_ptr<DocumentImpl> serverCopy(EventerDetail::ApplyContext& context, int* status = nullptr,
                                             const ServerDescription* described = nullptr);
    // Makes the server's file (of document or owner `owner`) present here:
    // true once it is; false when the server refused it (logged) or gave no
    // usable reply (the context says so).
    bool downloadForEvent(EventerDetail::ApplyContext& context, const Object::ID& owner,
                          const Object::ID& fileID);

    // First: OpenSSL is set up before the workers start, so its clean-up at
    // exit runs after they have been joined and their thread state freed.
    const bool m_openSslReady;

    // Serialises subscribe(); held across one round of a receiver's
    // subscription.
    std::mutex m_subscribeMutex;
    // Guards the receiver pointer only (copies and swaps).
    mutable std::mutex m_receiverMutex;
    std::shared_ptr<NotificationReceiver> m_receiver;
    // stopAll() calls so far; changed under m_receiverMutex. A subscription
    // and its callbacks act only while it is the one they started with.
    std::atomic<std::uint64_t> m_subscriptionEpoch{0};

    // The resubscription thread and its requests.
    mutable std::mutex m_resubscribeMutex;
    std::condition_variable m_resubscribeCondition;
    std::thread m_resubscribeThread;
    // Raised by stopPushChannel(); a thread ends once it differs from the
    // value it was started with.
    std::uint64_t m_resubscribeGeneration = 0;
    bool m_resubscribeWanted = false;
    bool m_renewWanted = false;
    // The pending attempt follows a round that reached no endpoint.
    bool m_probeForReturn = false;
    // serverAnswers() ended the pause.
    bool m_resubscribeCut = false;
    // resubscriptionPause().
    std::chrono::milliseconds m_pausing{0};
    SubscriptionTimings m_timings;
    std::chrono::milliseconds m_nextDelay{m_timings.firstDelay};
    // When the running stream started; empty without one.
    std::optional<std::chrono::steady_clock::time_point> m_streamSince;
    // pushChannelFailure().
    std::string m_channelFailure;

    std::mutex m_stateMutex;
    std::condition_variable m_stateCondition;
    std::atomic<std::uint8_t> m_flags{0};
    // Set by close() until open(). Work is counted before this is read, and
    // close() sets it before it waits for the counts to drain, so a task
    // either is refused or is waited for.
    std::atomic<bool> m_closed{false};
    // Set by each pull thread as it ends (lastPullFailed()).
    std::atomic<bool> m_lastPullFailed{false};
    // Changes recorded while closed that left no row, not yet logged.
    std::atomic<std::size_t> m_droppedWhileClosed{0};
    std::atomic<int> m_incomingCount{0};
    std::atomic<int> m_outgoingCount{0};
    // Requests of requestUnlessStopping() queued or running on the fetch
    // worker.
    std::atomic<int> m_fetchCount{0};
    // Set when both counts reach 0; the first idle hook to see it announces.
    std::atomic<bool> m_idleToAnnounce{false};

    // Events recorded and not yet taken by the store stage, with their row
    // number when the recorder already stored them (0 otherwise).
    std::mutex m_inboxMutex;
    std::vector<StoredEvent> m_inbox;
    // Tests' hook at the start of a store task; under m_inboxMutex.
    std::function<void()> m_storeHook;

    // Guards the claims of rows being pushed. Held across the write of a row
    // written ahead (storeNow()), so that a claim of it waits for the write;
    // a leaf otherwise (nothing is called under it).
    std::mutex m_claimMutex;
    std::unordered_set<std::int64_t> m_claimed;
    // The claimed rows whose request has gone out (a subset), each with the
    // number of its send.
    std::unordered_map<std::int64_t, std::uint64_t> m_sent;
    std::uint64_t m_sendCount = 0;
    // The claimed rows whose recorder holds them still (a subset).
    std::unordered_set<std::int64_t> m_recorderClaims;
    // Rows written ahead of a change that was not made and that could not be
    // taken back (takeBackStoredEvent()): never sent, deleted as soon as the
    // queue lets them go. Row numbers of this session's storage: forgotten
    // at open().
    std::unordered_set<std::int64_t> m_untaken;

    // By document, the name its last rename delivered from this run sent:
    // the echo that carries it answers for the document's name hold.
    std::mutex m_pushedNamesMutex;
    std::map<Object::ID, std::string> m_pushedNames;

    // By hold key (a field, or a participant's place on a document), the
    // changes and deletions of it (invitations and removals) delivered from
    // this run whose echo has not been read yet, and the server events
    // counted as their echoes, until the stored position passes them.
    struct DueEchoes
    {
        std::size_t due = 0;
        std::set<std::int64_t> counted;
    };
    std::mutex m_dueEchoesMutex;
    std::map<std::string, DueEchoes> m_dueEchoes;
    // The rows whose answer was lost in this run (noteUnanswered()): the
    // number of the first pull that reaches the server's end for them, and
    // the stored position when the loss was noted (their echo comes after
    // it). The pulls started in this run, and the last one that reached the
    // server's end. Guarded by m_unansweredMutex, a leaf.
    struct Unanswered
    {
        std::uint64_t pullNeeded = 0;
        std::uint64_t position = 0;
    };
    std::mutex m_unansweredMutex;
    std::map<std::int64_t, Unanswered> m_unanswered;
    std::uint64_t m_pullsStarted = 0;
    std::uint64_t m_pullReachedEnd = 0;
    // The people (contactPersonKeys()) of contacts rows delivered from this
    // run, with the count of deliveries at the last, until a pull that
    // started after it reached the server's end; the people another device's
    // change of which was applied while a queued row of this device named
    // them. Guarded by m_contactChangesMutex, a leaf.
    std::mutex m_contactChangesMutex;
    std::map<std::string, std::uint64_t> m_contactsDelivered;
    std::set<std::string> m_contactsChangedElsewhere;
    std::uint64_t m_contactDeliveries = 0;
    // The hold keys of changes of participants (ParticipantChanged)
    // delivered from this run whose echo has not been read: any echo answers
    // for them (they are not counted as due), and keepsHold() keeps them.
    std::set<std::string> m_changesOut;

    // The holds (fields, names, participants) of rows the server refused
    // (it changed nothing there, so no answer of it comes back), by hold
    // key, released once their rows are removed.
    std::mutex m_refusedMutex;
    std::vector<std::string> m_refusedHolds;
    // The fields of those rows, the document properties of the refused
    // renames, notes, moves and sign orders, and the participants of those
    // rows, for takeServerFields(); each also in the events storage until
    // the server's state of it has been read (noteRefused()).
    RefusedChanges m_refused;
    // Those whose read failed, for readAgain() only; the pause before the
    // next round of reads and when it ends (zero: the first, now).
    RefusedChanges m_refusedUnread;
    // Of each takeServerFields() under way, the changes refused since it
    // took its own (noteRefused() adds to them).
    std::vector<RefusedChanges*> m_refusedReads;
    std::chrono::milliseconds m_readDelay{0};
    std::chrono::steady_clock::time_point m_readNotBefore{};

    mutable std::mutex m_failureMutex;
    std::unordered_map<std::int64_t, int> m_failures;

    // Rows the push stage left behind earlier rows of their document, by
    // row number, with their document and event; a row leaves the map when
    // it is handed on or delivered, or when its document no longer has it
    // queued. Rows without a document (documentID zero) left behind a pass
    // are handed on as it ends. What is left when the pump stops waits for
    // the next pass.
    struct LeftRow
    {
        Object::ID documentID;
        std::shared_ptr<Event> event;
    };
    std::mutex m_leftMutex;
    std::map<std::int64_t, LeftRow> m_leftRows;

    std::mutex m_pushThreadMutex;
    std::thread m_pushThread;
    std::atomic<std::thread::id> m_pushThreadID{};
    // The threads of pullLegals() while they run: initials, signature.
    std::atomic<std::thread::id> m_legalsThreadIDs[2]{};

    // Serialises every application (pull thread, incoming worker) and
    // guards m_pulling and m_parked. Top of the lock order.
    mutable std::mutex m_applyMutex;
    bool m_pulling = false;
    std::deque<EventInfo> m_parked;
    // Pushed events applied above the stored position, by identifier, and
    // the user they were applied for; at most MaxAppliedLive, the oldest
    // forgotten first. Kept whole: their keys drop a pull page's older
    // events also when a later page brings them.
    static constexpr std::size_t MaxAppliedLive = 4096;
    std::map<std::int64_t, EventInfo> m_appliedLive;
    std::int64_t m_appliedLiveUser = 0;
    // The documents the server could not describe that were asked for since
    // the running pull started (startParking()): its describeAgain() passes
    // over them.
    std::set<Object::ID> m_askedThisPull;
    // m_parked.size(), readable without the apply mutex.
    std::atomic<std::size_t> m_parkedCount{0};
    // How many contact events of the server were applied here: a pass's
    // copy of the server's address book read before the last one is stale.
    std::atomic<std::uint64_t> m_contactEventsApplied{0};

    std::mutex m_pullThreadMutex;
    std::thread m_pullThread;
    std::atomic<std::thread::id> m_pullThreadID{};

    // The follow-up thread and its requests (guarded by m_followUpMutex, a
    // leaf).
    std::mutex m_followUpMutex;
    std::condition_variable m_followUpCondition;
    std::thread m_followUpThread;
    // Raised by stopFollowUp(); a thread ends once it differs from the value
    // it was started with.
    std::uint64_t m_followUpGeneration = 0;
    bool m_pullWanted = false;
    // What the pump owes (push, pull, read, an end to announce).
    PumpDebts m_debts;
    // m_debts owes a push, readable without the mutex (holdsRowsForTheServer()).
    std::atomic<bool> m_pushOwed{false};
    bool m_retryCut = false;
    // The pause of the next retry; zero: the first.
    std::chrono::milliseconds m_retryDelay{0};

    // Held-back pushed events by event identifier, with their document and
    // the mark they were held at (guarded by m_heldBackMutex, a leaf).
    struct HeldBackEvent
    {
        Object::ID document;
        std::uint64_t mark = 0;
    };
    mutable std::mutex m_heldBackMutex;
    mutable std::condition_variable m_heldBackCondition;
    std::map<std::int64_t, HeldBackEvent> m_heldBack;
    // Pushed events queued or parked, counted by document.
    std::map<Object::ID, std::size_t> m_unapplied;
    std::uint64_t m_heldBackMarks = 0;

    // Last: their threads use everything above.
    LockFreeWorker m_incomingWorker;
    LockFreeWorker m_outgoingWorker;
    LockFreeWorker m_pushWorker;
    // Server requests of applications (requestUnlessStopping()).
    LockFreeWorker m_fetchWorker;
};

} // namespace CQ
