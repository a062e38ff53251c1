#include "sync/ProtoEventer.h"

#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/DocumentWriteBatch.h"
#include "documents/ModelContext.h"
#include "foundation/Log.h"
#include "protocol/NotificationReceiver.h"
#include "protocol/ReplyStatus.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "session/ContactsHelper.h"
#include "session/SessionImpl.h"
#include "storage/EventsStorage.h"
#include "storage/SchemaStorage.h"
#include "storage/Storage.h"
#include "sync/ProtoEventerDetail.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <openssl/ssl.h>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace CQ {

namespace EventerDetail {

std::shared_ptr<SessionImpl> session() noexcept
{
    try {
        return SessionImpl::getInstance();
    } catch (...) {
        return nullptr;
    }
}

void adoptFormerIdentifier(std::vector<corequill::EventListResponse::EventInfo>& events,
                           const SessionImpl& session)
{
    const SessionConfig config = session.config();
    if (config.formerDeviceID.empty())
        return;
    const std::int64_t user = session.userID();
    for (auto& event : events) {
        if (event.device_id() == config.formerDeviceID && event.user_id() == user)
            event.set_device_id(config.deviceID);
    }
}

OwnDevice ownDevice(const SessionImpl& session)
{
    return OwnDevice(session.userID(), session.config().deviceID);
}

std::optional<OwnDevice> ownDevice()
{
    const auto current = session();
    if (!current)
        return std::nullopt;
    return ownDevice(*current);
}

Object::ID documentIDOf(const Event& event) noexcept
{
    if (const auto* document = dynamic_cast<const DocumentEvent*>(&event))
        return document->documentID();
    if (const auto* file = dynamic_cast<const FileEvent*>(&event))
        return file->documentID();
    return {};
}

std::optional<Object::ID> signedInOwner()
{
    if (const auto user = ProtoKernel::getInstance()->currentUserID())
        return Object::ID::fromHalves(static_cast<std::uint64_t>(*user), 0);
    return std::nullopt;
}

DocumentParticipant::ID signedInParticipant()
{
    const auto current = session();
    return DocumentParticipant::ID::fromUser(current ? current->userID() : 0);
}

} // namespace EventerDetail

using EventerDetail::findDocument;
using EventerDetail::session;

namespace {

constexpr Event::Info recorded(std::int32_t kind) noexcept
{
    return Event::Info{0, kind};
}

// The storage owner with its storages open; reopened with the session's key
// while signed in and not stopping. Null otherwise.
std::shared_ptr<Storage> openStorage(bool stopping)
{
    const auto storage = Storage::getInstance();
    if (storage->isOpen())
        return storage;
    if (stopping)
        return nullptr;
    const auto current = session();
    if (!current || !current->isLoggedIn())
        return nullptr;
    (void)storage->openIfClosed(current->storageKey());
    return storage->isOpen() ? storage : nullptr;
}

} // namespace

ProtoEventer::ProtoEventer()
    : m_openSslReady(OPENSSL_init_ssl(0, nullptr) == 1)
    , m_incomingWorker([this] { onWorkerBusy(); }, [this] { onWorkerIdle(); })
    , m_outgoingWorker([this] { onWorkerBusy(); }, [this] { onWorkerIdle(); })
    , m_pushWorker([this] { onWorkerBusy(); }, [this] { onWorkerIdle(); })
{}

ProtoEventer::~ProtoEventer()
{
    m_closed.store(true);
    stopAll();
    raiseFlags(Stopping);
    m_outgoingWorker.stop();
    m_pushWorker.stop();
    m_incomingWorker.stop();
    joinPushThread();
    // Stopping is set: the pull thread ends at its next check.
    joinPullThread();
    // Let go outside the lock: the receiver's destructor joins its threads.
    std::shared_ptr<NotificationReceiver> receiver;
    {
        const std::lock_guard lock(m_receiverMutex);
        receiver = std::move(m_receiver);
    }
}

void ProtoEventer::setFlags(std::uint8_t flags)
{
    m_flags.exchange(flags);
    wakeAll();
}

void ProtoEventer::raiseFlags(std::uint8_t bits) noexcept
{
    m_flags.fetch_or(bits);
    if ((bits & Stopping) != 0)
        wakeAll();
}

void ProtoEventer::clearFlags(std::uint8_t bits)
{
    m_flags.fetch_and(static_cast<std::uint8_t>(~bits));
    wakeAll();
}

bool ProtoEventer::takeThreadBit(std::uint8_t bit, bool needsPassword)
{
    for (;;) {
        waitUntilIdle();
        if (isStopping() || isClosed())
            return false;
        const auto current = session();
        if (!current || current->sessionToken(false).empty() ||
            (needsPassword && !current->hasAccountPassword()))
            return false;
        // Taken by compare-and-swap: a caller that lost the race waits for
        // the winner's thread.
        std::uint8_t expected = flags();
        if ((expected & (ThreadMask | Stopping)) == 0 &&
            m_flags.compare_exchange_strong(expected, static_cast<std::uint8_t>(expected | bit)))
            return true;
    }
}

void ProtoEventer::wakeAll()
{
    // Taking the mutex orders the change before a waiter's next check, so
    // the wake-up cannot fall between its check and its wait.
    {
        const std::lock_guard lock(m_stateMutex);
    }
    m_stateCondition.notify_all();
}

// Recording.

void ProtoEventer::queueFileEvent(const Object::ID& fileID)
{
    queueFileEvent(Object::ID(), fileID);
}

void ProtoEventer::queueAnnotationFileEvent(const Object::ID& fileID)
{
    queueAnnotationFileEvent(Object::ID(), fileID);
}

StoredEvent ProtoEventer::storeAnnotationFileEvent(const Object::ID& fileID)
{
    if (fileID.isZero())
        return {};
    try {
        return storeNow(
            std::make_shared<FileEventImpl>(recorded(EventKind::FileUploaded), fileID, Object::ID()));
    } catch (const std::exception&) {
        return {};
    }
}

StoredEvent ProtoEventer::storeLegalsChanged(std::int32_t kind)
{
    try {
        return storeNow(std::make_shared<LegalsEventImpl>(recorded(kind)));
    } catch (const std::exception&) {
        return {};
    }
}

void ProtoEventer::noteImageRemoved(const Object::ID& fileID)
{
    const auto storage = fileID.isZero() ? nullptr : eventsStorage();
    if (storage && storage->addRemovedImage(fileID) != Result::Ok)
        Log::warning("sync", "the removed image " + fileID.toString() +
                                 " could not be noted; the server may bring it back");
}

void ProtoEventer::queueInitialsChanged()
{
    try {
        queueEvent(std::make_shared<LegalsEventImpl>(recorded(EventKind::InitialsChanged)));
    } catch (const std::exception&) {
    }
}

void ProtoEventer::queueSignatureChanged()
{
    try {
        queueEvent(std::make_shared<LegalsEventImpl>(recorded(EventKind::SignatureChanged)));
    } catch (const std::exception&) {
    }
}

void ProtoEventer::queueDocumentEvent76(const Document::ID& documentID)
{
    try {
        queueEvent(std::make_shared<DocumentEventImpl>(recorded(EventKind::DocumentUploaded), documentID,
                                                       Model::actingParticipant()));
    } catch (const std::exception&) {
    }
}

void ProtoEventer::queueContactsSaved(const std::vector<ContactInfo>& contacts)
{
    if (contacts.empty())
        return;
    try {
        queueEvent(std::make_shared<ContactEventImpl>(recorded(EventKind::ContactsSaved), contacts));
    } catch (const std::exception&) {
    }
}

void ProtoEventer::queueContactsRemoved(const std::vector<DocumentParticipant::ID>& participants)
{
    if (participants.empty())
        return;
    try {
        queueEvent(std::make_shared<ContactEventImpl>(recorded(EventKind::ContactsRemoved), participants));
    } catch (const std::exception&) {
    }
}

bool ProtoEventer::pushContactsRemovedNow(const std::vector<DocumentParticipant::ID>& participants)
{
    if (participants.empty() || isClosed() || sendingHeld())
        return false;
    try {
        const ContactEventImpl event(recorded(EventKind::ContactsRemoved), participants);
        // A queued row of these contacts keeps its place before this one.
        const auto storage = eventsStorage();
        if (!storage || followsFailedRow(*storage, std::numeric_limits<std::int64_t>::max(), event))
            return false;
        return pushEvent(event);
    } catch (const std::exception&) {
        return false;
    }
}

void ProtoEventer::queueEvent(const std::shared_ptr<Event>& event)
{
    if (!event)
        return;
    // Written on the caller's thread, before the change is reported done:
    // a process that ends right after still has the row for its next start.
    // When the queue cannot take it here, the store stage tries again and
    // tells the failure.
    StoredEvent stored{0, event};
    try {
        if (const auto storage = eventsStorage()) {
            const std::vector<std::int64_t> rows = storage->addEvents({event});
            if (!rows.empty() && rows.front() > 0)
                stored.rowID = rows.front();
        }
    } catch (...) {
        // Left to the store stage.
    }
    post(std::move(stored));
}

void ProtoEventer::queueUnansweredEvent(const std::shared_ptr<Event>& event, int status)
{
    if (!event)
        return;
    StoredEvent stored{0, event};
    try {
        if (const auto storage = eventsStorage()) {
            const std::vector<std::int64_t> rows = storage->addEvents({event});
            if (!rows.empty() && rows.front() > 0) {
                stored.rowID = rows.front();
                noteUnanswered(*storage, stored.rowID, *event, status);
            }
        }
    } catch (...) {
        // Left to the store stage.
    }
    post(std::move(stored));
}

void ProtoEventer::queueStoredEvent(const StoredEvent& stored)
{
    if (stored.rowID <= 0)
        return;
    if (!stored.event) {
        releaseRecorderClaim(stored.rowID);
        return;
    }
    try {
        post(stored);
    } catch (...) {
        // Out of memory: the row stays for a later pass.
        releaseRecorderClaim(stored.rowID);
    }
}

StoredEvent ProtoEventer::storeNow(std::shared_ptr<Event> event)
{
    try {
        // Written and claimed in one step: a pass that reads the row finds
        // it claimed, and leaves it until the change it goes with is made
        // here and the row handed on (or taken back).
        const std::lock_guard lock(m_claimMutex);
        StoredEvent stored = StoringEventRecorder::storeNow(std::move(event));
        if (stored.rowID <= 0)
            return stored;
        try {
            m_claimed.insert(stored.rowID);
            m_recorderClaims.insert(stored.rowID);
        } catch (...) {
            // Out of memory: a row nobody holds must not wait in the queue
            // for a change that is reported as not made.
            m_claimed.erase(stored.rowID);
            m_recorderClaims.erase(stored.rowID);
            if (!StoringEventRecorder::takeBackStoredEvent(stored))
                return stored;
            return {};
        }
        return stored;
    } catch (...) {
        return {};
    }
}

bool ProtoEventer::takeBackStoredEvent(const StoredEvent& stored)
{
    const bool removed = StoringEventRecorder::takeBackStoredEvent(stored);
    if (!removed && stored.rowID > 0) {
        // Its change was not made, and the user was told so: a pass that
        // meets the row drops it unsent, and the store stage deletes it as
        // soon as it can.
        try {
            const std::lock_guard lock(m_claimMutex);
            m_untaken.insert(stored.rowID);
        } catch (...) {
            // Out of memory: a state change is still dropped by its
            // document's state when a push meets it.
        }
    }
    releaseRecorderClaim(stored.rowID);
    return removed;
}

bool ProtoEventer::keepsHold(const std::string& key) noexcept
{
    try {
        const std::lock_guard lock(m_dueEchoesMutex);
        const auto found = m_dueEchoes.find(key);
        return (found != m_dueEchoes.end() && found->second.due > 0) || m_changesOut.count(key) != 0;
    } catch (...) {
        return true; // The mutex failed: the hold stays, as it did.
    }
}

void ProtoEventer::post(StoredEvent event)
{
    // The count covers the event until its push stage has ended.
    m_outgoingCount.fetch_add(1);
    const std::int64_t rowID = event.rowID;
    if (isClosed()) {
        // Signed out: no task starts. A written row waits for the next
        // session's push; one that could not be written is counted, and the
        // log-out tells them all in one line.
        if (rowID <= 0)
            m_droppedWhileClosed.fetch_add(1);
        releaseRecorderClaim(rowID);
        taskEnded(m_outgoingCount);
        return;
    }
    bool first = false;
    try {
        const std::lock_guard lock(m_inboxMutex);
        first = m_inbox.empty();
        m_inbox.push_back(std::move(event));
    } catch (...) {
        releaseRecorderClaim(rowID);
        taskEnded(m_outgoingCount);
        return;
    }
    if (!first)
        return; // The store task already posted takes it along.
    try {
        m_outgoingWorker.addTaskNoFuture([this] { storeEvents(); });
    } catch (...) {
        // The workers have stopped (process exit): the waiting events are
        // dropped (those already stored stay for a later pass).
        std::vector<StoredEvent> dropped;
        {
            const std::lock_guard lock(m_inboxMutex);
            dropped.swap(m_inbox);
        }
        for (const StoredEvent& stored : dropped)
            releaseRecorderClaim(stored.rowID);
        taskEnded(m_outgoingCount, static_cast<int>(dropped.size()));
    }
}

void ProtoEventer::setStoreHookForTests(std::function<void()> hook)
{
    const std::lock_guard lock(m_inboxMutex);
    m_storeHook = std::move(hook);
}

void ProtoEventer::storeEvents()
{
    std::function<void()> hook;
    {
        const std::lock_guard lock(m_inboxMutex);
        hook = m_storeHook;
    }
    if (hook)
        hook();
    std::vector<StoredEvent> events;
    {
        const std::lock_guard lock(m_inboxMutex);
        events.swap(m_inbox);
    }
    std::size_t handedOn = 0;
    bool storageOpen = false;
    try {
        // Whatever arrived meanwhile is stored in one transaction; events
        // the recorder stored itself keep their rows.
        if (const auto storage = eventsStorage()) {
            storageOpen = true;
            removeUntakenRows(*storage);
            std::vector<std::shared_ptr<Event>> unstored;
            for (const StoredEvent& event : events)
                if (event.rowID <= 0)
                    unstored.push_back(event.event);
            if (!unstored.empty()) {
                std::vector<std::int64_t> rowIDs = storage->addEvents(unstored);
                rowIDs.resize(unstored.size(), 0);
                std::size_t next = 0;
                for (StoredEvent& event : events)
                    if (event.rowID <= 0)
                        event.rowID = rowIDs[next++];
            }
            // Rows without a document after one a push thread claimed
            // first: that thread pushes it, and the later ones wait among
            // the rows left until its pass has ended, so that none overtakes
            // it (the pass read its rows before they were written). A
            // document's later rows go on to the push stage, which leaves
            // them behind the claimed one until it is delivered.
            bool takenOver = false;
            bool leftAny = false;
            for (const StoredEvent& event : events) {
                const std::int64_t rowID = event.rowID;
                if (rowID <= 0)
                    continue;
                const bool withoutDocument = EventerDetail::documentIDOf(*event.event).isZero();
                if (withoutDocument && takenOver) {
                    // Unclaimed, so that the pass's end can hand it on.
                    releaseRecorderClaim(rowID);
                    leaveBehindPass(rowID, event.event);
                    leftAny = true;
                    continue;
                }
                // A row written ahead comes claimed by its recorder: this
                // stage takes that claim over.
                if (!takeRecorderClaim(rowID) && !claim(rowID)) {
                    takenOver = takenOver || withoutDocument;
                    continue;
                }
                if (handToPushWorker(storage, rowID, event.event))
                    ++handedOn;
            }
            // The pass ended before they were noted: nobody else hands them
            // on.
            if (leftAny && (flags() & PushRunning) == 0)
                handOnRowsLeftBehindPass(storage, false);
        }
    } catch (...) {
        // Nothing leaves a task: the events not handed on stay stored (or
        // are told below when they were not).
    }
    // Rows written ahead that this stage did not hand on (the storage
    // closed, a failure): their recorder's claim ends here, and a later pass
    // pushes them.
    for (const StoredEvent& event : events)
        releaseRecorderClaim(event.rowID);
    reportUnstored(events, storageOpen);
    taskEnded(m_outgoingCount, static_cast<int>(events.size() - handedOn));
}

void ProtoEventer::reportUnstored(const std::vector<StoredEvent>& events, bool storageOpen) noexcept
{
    // A change whose row could not be written never reaches the server:
    // one log line per event, and the documents concerned are announced as
    // failed (DocumentUploadFailed). A creation left out is queued again at the next sign-in.
    try {
        std::vector<Object::ID> documents;
        for (const StoredEvent& stored : events) {
            if (stored.rowID > 0)
                continue;
            const Event& event = *stored.event;
            const Object::ID documentID = EventerDetail::documentIDOf(event);
            Log::warning("sync", std::string("store: event ") + std::to_string(event.info().eventType) +
                                     " of document " + documentID.toString() + " could not be stored (" +
                                     (storageOpen ? "write failed" : "storage closed") +
                                     "); it does not reach the server");
            if (storageOpen && !documentID.isZero() &&
                std::find(documents.begin(), documents.end(), documentID) == documents.end())
                documents.push_back(documentID);
        }
        for (const Object::ID& documentID : documents)
            Model::broadcast(DocumentEventImpl(recorded(EventKind::DocumentUploadFailed), documentID,
                                               DocumentParticipant::noParticipant()));
    } catch (...) {
        // Nothing leaves a task.
    }
}

void ProtoEventer::pushStored(const std::shared_ptr<EventsStorage>& storage, std::int64_t rowID,
                              const std::shared_ptr<Event>& event)
{
    // Held (a stop, a log-out): the row stays as stored for the next pass.
    // Marking it would cost each queued row a transaction of its own, which
    // the stop waits for, and count a push that was never tried as failed.
    // Likewise a row behind a failed one it keeps its order with, and a
    // state change behind its document's other rows (handed on again once
    // they are delivered).
    if (sendingHeld() || stateSwitchWaits(*storage, rowID, *event)) {
        release(rowID);
        taskEnded(m_outgoingCount);
        return;
    }
    if (!mayGoPastEarlierRows(*storage, rowID, event)) {
        taskEnded(m_outgoingCount);
        return;
    }
    // Behind an earlier row of its document: left (released) to follow it.
    if (!mayGoPastQueuedRows(*storage, rowID, event)) {
        taskEnded(m_outgoingCount);
        return;
    }
    try {
        // Still there? A row its recorder stored before handing it on may
        // have been delivered and removed by a pass meanwhile.
        if (!storage->hasEvent(rowID)) {
            release(rowID);
            taskEnded(m_outgoingCount);
            return;
        }
        const Object::ID documentID = EventerDetail::documentIDOf(*event);
        if (bool removed = false; dropUnmade(*storage, rowID, *event, removed)) {
            if (removed && !documentID.isZero()) {
                handOnLeftRow(storage, documentID);
                handOnStateSwitch(storage, documentID);
            }
            taskEnded(m_outgoingCount);
            return;
        }
        // A row whose last push may have been carried out waits for a pull
        // to tell (a pass sends it then, if it must go).
        if (awaitsSettle(*storage, rowID, *event)) {
            release(rowID);
            taskEnded(m_outgoingCount);
            return;
        }
        int answer = ReplyStatus::NoItemResult;
        noteSent(rowID);
        bool bookTurnTaken = false;
        const bool delivered = pushEvent(*event, &answer, &bookTurnTaken);
        if (bookTurnTaken) {
            waitForBookTurn(storage, rowID, event);
            taskEnded(m_outgoingCount);
            return;
        }
        const auto document = findDocument(documentID);
        const auto content = document ? document->getContentImpl() : nullptr;
        const bool failedBefore = content && content->hasFailedRows();
        if (delivered) {
            // At once, also while more rows wait: a process ended before a
            // later removal would send this row again, over newer changes.
            removeDelivered(*storage, rowID);
        } else {
            // Known before the row is let go: a pull waiting for this push
            // reads its echo next.
            noteUnanswered(*storage, rowID, *event, answer);
            (void)storage->markEvent(rowID);
            // Let go before the retry is owed: a retry run starting between
            // the two would pass over the row still claimed here, and yet
            // count as having pushed the whole queue, leaving it nothing owed.
            release(rowID);
            noteFailure(rowID);
        }

        if (content) {
            const bool failedNow = content->hasFailedRows();
            // An upload dropped for a file lost everywhere was told as failed.
            const bool lostUpload =
                answer != ReplyStatus::Ok && event->info().eventType == EventKind::FileUploaded;
            if (delivered && failedBefore && !failedNow && !lostUpload)
                Model::broadcast(DocumentEventImpl(recorded(EventKind::DocumentUploaded), documentID,
                                                   DocumentParticipant::noParticipant()));
            else if (!delivered && !failedBefore && failedNow)
                Model::broadcast(DocumentEventImpl(recorded(EventKind::DocumentUploadFailed), documentID,
                                                   DocumentParticipant::noParticipant()));
        }

        if (delivered && event->info().eventType == EventKind::DocumentStateChanged)
            settleStateSwitch(*event);
        if (delivered && answer == ReplyStatus::Ok && event->info().eventType == EventKind::DocumentAdded &&
            !documentID.isZero())
            inviteUninvited(*storage, documentID);
        if (delivered && !documentID.isZero()) {
            handOnLeftRow(storage, documentID);
            handOnStateSwitch(storage, documentID);
        }
    } catch (...) {
        // Nothing leaves a task; an unfinished row stays for a later pass.
        release(rowID);
    }
    taskEnded(m_outgoingCount);
}

void ProtoEventer::leaveBehindPass(std::int64_t rowID, const std::shared_ptr<Event>& event)
{
    const std::lock_guard lock(m_leftMutex);
    m_leftRows[rowID] = LeftRow{Object::ID(), event};
}

void ProtoEventer::waitForBookTurn(const std::shared_ptr<EventsStorage>& storage, std::int64_t rowID,
                                   const std::shared_ptr<Event>& event)
{
    const std::weak_ptr<ProtoEventer> weak = weak_from_this();
    ContactsHelper::getInstance()->setBookChangeFreed([weak] {
        if (const auto self = weak.lock())
            self->handOnRowsWaitingForBook();
    });
    // Noted before the turn is looked at again: a turn given back from now
    // on finds the row, and one given back before is seen free below.
    leaveBehindPass(rowID, event);
    release(rowID);
    Log::debug("sync", "push: contact row " + std::to_string(rowID) +
                           " waits for this device's change of the address book to end");
    if (ContactsHelper::getInstance()->isBookChanging())
        return;
    if ((flags() & PushRunning) == 0)
        handOnRowsLeftBehindPass(storage, false);
}

void ProtoEventer::handOnRowsWaitingForBook() noexcept
{
    try {
        {
            const std::lock_guard lock(m_leftMutex);
            if (std::none_of(m_leftRows.begin(), m_leftRows.end(),
                             [](const auto& entry) { return entry.second.documentID.isZero(); }))
                return;
        }
        if (isClosed())
            return;
        m_outgoingCount.fetch_add(1);
        try {
            m_pushWorker.addTaskNoFuture([this] {
                // A pass under way hands them on as it ends.
                if ((flags() & PushRunning) == 0)
                    handOnRowsLeftBehindPass(eventsStorage(), false);
                taskEnded(m_outgoingCount);
            });
        } catch (...) {
            // Stopped workers: the rows wait for a later pass.
            taskEnded(m_outgoingCount);
        }
    } catch (...) {
        // Out of memory or a failed mutex: the rows wait for a later pass.
    }
}

bool ProtoEventer::mayGoPastEarlierRows(EventsStorage& storage, std::int64_t rowID,
                                        const std::shared_ptr<Event>& event)
{
    const auto releasedIfFollowing = [&] {
        if (!followsFailedRow(storage, rowID, *event))
            return true;
        release(rowID);
        return false;
    };
    if (!EventerDetail::documentIDOf(*event).isZero())
        return releasedIfFollowing();
    // Noted before the check: a pass that ends from now on finds it.
    try {
        leaveBehindPass(rowID, event);
    } catch (...) {
        return releasedIfFollowing(); // Out of memory: as before.
    }
    const auto forget = [this, rowID] {
        const std::lock_guard lock(m_leftMutex);
        m_leftRows.erase(rowID);
    };
    if (!followsFailedRow(storage, rowID, *event)) {
        forget();
        return true;
    }
    release(rowID);
    // The earlier row may have gone between the check and the release, its
    // pass ending with this row still claimed: then it goes now, unless
    // someone took it up meanwhile. Otherwise the pass under way hands it on
    // as it ends, or (behind a failed row) a later pass takes it.
    if (followsFailedRow(storage, rowID, *event) || !claim(rowID))
        return false;
    forget();
    return true;
}

void ProtoEventer::handOnRowsLeftBehindPass(const std::shared_ptr<EventsStorage>& storage,
                                            bool passEnds) noexcept
{
    std::vector<std::pair<std::int64_t, std::shared_ptr<Event>>> rows;
    bool cleared = false;
    // Asked before the lock: it reads the session's state.
    const bool held = !storage || sendingHeld();
    try {
        // The rows are taken and the pass's bit cleared in one step: a row
        // noted later finds the bit clear, and its noter hands it on. Only
        // the bit changes under the lock; its waiters are woken after it.
        const std::lock_guard lock(m_leftMutex);
        if (!held) {
            for (auto entry = m_leftRows.begin(); entry != m_leftRows.end();) {
                // One claimed (its turn still under way) stays for that turn.
                if (entry->second.documentID.isZero() && claim(entry->first)) {
                    rows.emplace_back(entry->first, entry->second.event);
                    entry = m_leftRows.erase(entry);
                } else {
                    ++entry;
                }
            }
            // Counted before the bit goes, so a stop waits for them.
            m_outgoingCount.fetch_add(static_cast<int>(rows.size()));
        }
        if (passEnds) {
            m_flags.fetch_and(static_cast<std::uint8_t>(~PushRunning));
            cleared = true;
        }
    } catch (...) {
        // The rows not taken stay for a later pass.
    }
    try {
        if (cleared)
            wakeAll();
        else if (passEnds)
            clearFlags(PushRunning);
    } catch (...) {
    }
    // In row order, to the one push worker.
    for (const auto& [rowID, event] : rows) {
        if (!handToPushWorker(storage, rowID, event))
            taskEnded(m_outgoingCount);
    }
}

void ProtoEventer::removeDelivered(EventsStorage& storage, std::int64_t rowID) noexcept
{
    bool answerDue = false;
    try {
        std::string holdKey;
        (void)storage.removeEvent(rowID, holdKey);
        releaseRefusedFields(storage);
        forgetFailures({rowID});
        {
            const std::lock_guard lock(m_leftMutex);
            m_leftRows.erase(rowID);
        }
        // The row's hold, once no queued row names it (and the server did
        // not refuse it), stands only until its answer is read: a pull to
        // the server's end reads it within this run, ends the hold and
        // applies what it held back.
        if (!holdKey.empty() && storage.isHoldSettled(holdKey)) {
            const std::lock_guard lock(m_resubscribeMutex);
            answerDue = m_timings.pullAfterDelivery;
        }
    } catch (...) {
        // The row stays and is pushed again by a later pass.
    }
    if (answerDue)
        wantPull();
    // The server answers: rows a failure keeps are tried again after the
    // first pause, not a long one an outage grew.
    shortenRetryWait();
    try {
        release(rowID);
    } catch (...) {
        // The claim mutex failed: nothing can be done about it here.
    }
    // Those refused since the last read are read by the follow-up thread:
    // neither this delivery nor the rows after it wait on the server's
    // description of their documents.
    if (!isClosed() && hasRefusedToRead())
        owe(PumpDebts::Debt::Refused);
}

bool ProtoEventer::hasRefusedToRead() noexcept
{
    try {
        const std::lock_guard lock(m_refusedMutex);
        return !m_refused.empty();
    } catch (...) {
        return true; // Read once too often rather than never.
    }
}

void ProtoEventer::readRefused(PumpDebts::Mark mark) noexcept
{
    // One whose document the server did not describe is asked for again by
    // readAgain(), after its pause.
    if (!takeServerFields())
        readFailed();
    bool done = false;
    try {
        const std::lock_guard lock(m_followUpMutex);
        // Those refused meanwhile are still to read, and stay counted.
        done = m_debts.owes(PumpDebts::Debt::Refused) && m_debts.settle(PumpDebts::Debt::Refused, mark);
    } catch (...) {
        return; // Still owed: read once more.
    }
    if (!done)
        return;
    taskEnded(m_incomingCount);
    // The count it gave back kept the delivery's end from being announced
    // (the session's synchronising state): announced here once nothing is
    // left.
    onWorkerIdle();
}

bool ProtoEventer::takeServerFields(bool unreadToo) noexcept
{
    // By document: its refused fields, whether its name was refused, and
    // its participants whose change ended without coming back.
    struct Refused
    {
        std::vector<Object::ID> fields;
        std::set<DocumentHold> properties;
        std::vector<DocumentParticipant::ID> participants;
    };
    std::map<Object::ID, Refused> byDocument;
    // Those noted again while this read runs keep their stored rows: the
    // description read may be older than their refusal.
    RefusedChanges notedMeanwhile;
    struct Reading
    {
        ProtoEventer& pump;
        RefusedChanges* noted = nullptr;
        ~Reading()
        {
            if (!noted)
                return;
            try {
                const std::lock_guard lock(pump.m_refusedMutex);
                auto& reads = pump.m_refusedReads;
                reads.erase(std::remove(reads.begin(), reads.end(), noted), reads.end());
            } catch (...) {
                // The mutex failed: nothing can be done about it here.
            }
        }
    } reading{*this};
    try {
        RefusedChanges taken;
        {
            const std::lock_guard lock(m_refusedMutex);
            m_refusedReads.push_back(&notedMeanwhile);
            reading.noted = &notedMeanwhile;
            std::swap(taken, m_refused);
            if (unreadToo) {
                taken.add(m_refusedUnread);
                m_refusedUnread = RefusedChanges();
            }
        }
        for (const auto& [documentID, fieldID] : taken.fields) {
            auto& refused = byDocument[documentID].fields;
            if (std::find(refused.begin(), refused.end(), fieldID) == refused.end())
                refused.push_back(fieldID);
        }
        for (const auto& [documentID, property] : taken.properties)
            byDocument[documentID].properties.insert(property);
        for (const auto& [documentID, participant] : taken.participants) {
            auto& refused = byDocument[documentID].participants;
            if (std::find(refused.begin(), refused.end(), participant) == refused.end())
                refused.push_back(participant);
        }
    } catch (...) {
        return false;
    }
    bool allRead = true;
    for (const auto& [documentID, refused] : byDocument) {
        try {
            RefusedChanges these;
            for (const Object::ID& field : refused.fields)
                these.fields.emplace_back(documentID, field);
            for (const DocumentHold property : refused.properties)
                these.properties.emplace_back(documentID, property);
            for (const DocumentParticipant::ID& participant : refused.participants)
                these.participants.emplace_back(documentID, participant);
            std::vector<Object::ID> fields = refused.fields;
            std::sort(fields.begin(), fields.end());
            if (!isStopping() &&
                takeServerFieldsOf(documentID, fields, refused.properties, refused.participants)) {
                // Read: the stored ones go, but for those refused again
                // meanwhile (one the storage keeps is read once more at the
                // next start, no harm done). Under the mutex noteRefused()
                // stores and notes under: a refusal is either noted here
                // before its row goes, or stored anew after.
                if (const auto storage = eventsStorage()) {
                    const std::lock_guard lock(m_refusedMutex);
                    (void)storage->removeRefusedChanges(these, notedMeanwhile);
                }
                continue;
            }
            // Not read: kept for the next read, so that the change passed
            // over while they were held still reaches this device.
            allRead = false;
            const std::lock_guard lock(m_refusedMutex);
            m_refusedUnread.add(these);
        } catch (...) {
            // Out of memory or the kernel gone at process exit: the fields,
            // the name and the participants keep their state here until the
            // next start reads the stored ones.
        }
    }
    return allRead;
}

void ProtoEventer::readAgain(bool whenDue) noexcept
{
    try {
        if (whenDue) {
            const std::lock_guard lock(m_refusedMutex);
            if (std::chrono::steady_clock::now() < m_readNotBefore)
                return; // Owed: read when the pause is over.
        }
        const PumpDebts::Mark mark = debtMark(PumpDebts::Debt::Read);
        const bool described = describeAgain();
        const bool read = takeServerFields(true);
        if (isStopping())
            return;
        if (!described || !read) {
            readFailed();
            return;
        }
        {
            const std::lock_guard lock(m_refusedMutex);
            m_readDelay = std::chrono::milliseconds{0};
            m_readNotBefore = {};
        }
        settleDebt(PumpDebts::Debt::Read, mark);
    } catch (...) {
        // Still owed, or read at the next pass.
    }
}

void ProtoEventer::readFailed() noexcept
{
    try {
        SubscriptionTimings timings;
        {
            const std::lock_guard lock(m_resubscribeMutex);
            timings = m_timings;
        }
        {
            const std::lock_guard lock(m_refusedMutex);
            m_readDelay = m_readDelay.count() == 0 ? timings.retryFirstDelay
                                                   : std::min(2 * m_readDelay, timings.retryMaxDelay);
            m_readNotBefore = std::chrono::steady_clock::now() + m_readDelay;
        }
    } catch (...) {
        // The pause stays as it was.
    }
    owe(PumpDebts::Debt::Read);
}

void ProtoEventer::noteRefused(const RefusedChanges& changes) noexcept
{
    try {
        // Stored first: a process that ends right after the row's removal
        // still reads them at its next start. Stored and noted under one
        // lock with the reads' removals (takeServerFields()).
        const auto storage = eventsStorage();
        const std::lock_guard lock(m_refusedMutex);
        if (!storage || storage->addRefusedChanges(changes) != Result::Ok)
            Log::warning("sync", "push: a refused change could not be kept for the next start; it is read "
                                 "from the server in this run only");
        m_refused.add(changes);
        for (RefusedChanges* read : m_refusedReads)
            read->add(changes);
    } catch (...) {
        // Out of memory: it keeps its state here.
    }
}

namespace {

// A field of a document's store with the page it is on.
struct PlacedField
{
    std::shared_ptr<AnnotationImpl> field;
    std::uint32_t page = 0;
};

std::shared_ptr<AnnotationStoreImpl> fieldStoreOf(const std::shared_ptr<DocumentImpl>& document)
{
    const auto content = document ? document->getContentImpl() : nullptr;
    return content ? content->getAnnotationStoreImpl() : nullptr;
}

// None when the store lacks the field.
std::optional<PlacedField> placedField(const std::shared_ptr<AnnotationStoreImpl>& store,
                                       const Object::ID& id)
{
    PlacedField placed;
    if (!store || store->getAnnotation(id, placed.field) != Result::Ok || !placed.field ||
        store->getAnnotationPage(id, placed.page) != Result::Ok)
        return std::nullopt;
    return placed;
}

std::shared_ptr<DocumentImpl> localDocument(const Object::ID& documentID)
{
    std::shared_ptr<DocumentImpl> local;
    if (DocumentManagerImpl::getInstance()->getDocumentImpl(documentID, local) != Result::Ok)
        return nullptr;
    return local;
}

// A field's page and data here, to see whether a pull changed it.
std::optional<std::pair<std::uint32_t, AnnotationData>> fieldStateHere(const Object::ID& documentID,
                                                                       const Object::ID& fieldID)
{
    const auto placed = placedField(fieldStoreOf(localDocument(documentID)), fieldID);
    if (!placed)
        return std::nullopt;
    return std::make_pair(placed->page, placed->field->data());
}

// A property of a document as a text, to see whether a pull changed it.
std::string propertyValue(DocumentImpl& document, DocumentHold property)
{
    switch (property) {
    case DocumentHold::Note:
        return document.getNote();
    case DocumentHold::Folder:
        return document.getParentID().toString();
    case DocumentHold::SignOrder: {
        const auto participants = document.getParticipantManagerImpl();
        return participants && participants->hasSignOrder() ? "1" : "0";
    }
    case DocumentHold::Name:
        break;
    }
    return document.getName();
}

// The document here takes the property of the server's description `copy`;
// the event that tells of it.
std::shared_ptr<Event> takeProperty(DocumentImpl& local, DocumentImpl& copy, DocumentHold property)
{
    const Object::ID& documentID = local.getID();
    const DocumentParticipant::ID& nobody = DocumentParticipant::noParticipant();
    switch (property) {
    case DocumentHold::Note:
        local.setNote(copy.getNote());
        return std::make_shared<DocumentFieldsUpdateEventImpl>(
            recorded(EventKind::DocumentPropertiesChanged), documentID, nobody,
            DocumentFieldsUpdateEventImpl::Fields().set(DocumentFieldsUpdateEventImpl::NoteField));
    case DocumentHold::Folder:
        local.setParentID(copy.getParentID());
        return std::make_shared<DocumentChangeParentEventImpl>(recorded(EventKind::DocumentMoved), documentID,
                                                               copy.getParentID(), nobody);
    case DocumentHold::SignOrder: {
        const auto participants = local.getParticipantManagerImpl();
        const auto server = copy.getParticipantManagerImpl();
        if (!participants || !server)
            return nullptr;
        (void)participants->setSignOrder(server->hasSignOrder());
        return std::make_shared<DocumentEventImpl>(recorded(EventKind::SignOrderChanged), documentID, nobody);
    }
    case DocumentHold::Name:
        break;
    }
    local.setName(copy.getName());
    return std::make_shared<DocumentEventImpl>(recorded(EventKind::DocumentRenamed), documentID, nobody);
}

// The participant's list entry on the document, or none.
std::optional<DocumentParticipant> participantEntry(const std::shared_ptr<DocumentImpl>& document,
                                                    const DocumentParticipant::ID& participant)
{
    const auto participants = document ? document->getParticipantManagerImpl() : nullptr;
    DocumentParticipant record;
    if (!participants || participants->getParticipant(participant, record) != Result::Ok)
        return std::nullopt;
    return record;
}

} // namespace

bool ProtoEventer::takeServerFieldsOf(const Object::ID& documentID, const std::vector<Object::ID>& fields,
                                      const std::set<DocumentHold>& properties,
                                      const std::vector<DocumentParticipant::ID>& participants)
{
    // The fields and the properties as they are here before the server is
    // asked: one a pull changes meanwhile took a later change of the
    // server's order than the one passed over, and keeps it.
    std::vector<std::optional<std::pair<std::uint32_t, AnnotationData>>> before;
    std::map<DocumentHold, std::string> propertiesBefore;
    std::vector<std::optional<DocumentParticipant>> entriesBefore;
    {
        const std::lock_guard lock(m_applyMutex);
        for (const Object::ID& fieldID : fields)
            before.push_back(fieldStateHere(documentID, fieldID));
        const auto local = !properties.empty() || !participants.empty() ? localDocument(documentID) : nullptr;
        for (const DocumentHold property : local ? properties : std::set<DocumentHold>())
            propertiesBefore[property] = propertyValue(*local, property);
        for (const DocumentParticipant::ID& participant : participants)
            entriesBefore.push_back(participantEntry(local, participant));
    }
    std::shared_ptr<DocumentImpl> copy;
    const int status = ProtoKernel::getInstance()->documentInfo(documentID, copy);
    const auto copyStore = fieldStoreOf(copy);
    if (status != ReplyStatus::Ok || !copy || (!fields.empty() && !copyStore)) {
        // Refused: the document is no longer this user's, and its removal
        // comes as an event. Gone here: nothing is left to mend.
        const bool done = EventerDetail::refused(status) || !localDocument(documentID);
        Log::warning("sync", "push: document " + documentID.toString() + " not read (" +
                                 std::to_string(status) +
                                 ") after the server refused a change of its fields, name or participants; " +
                                 (done ? "they keep their state here"
                                       : "they keep their state here until a read of it succeeds"));
        return done;
    }
    std::vector<std::shared_ptr<Event>> made;
    // The document whose fields took the server's state: one may name an
    // image this device never held, fetched as for a field a pull applies.
    std::shared_ptr<DocumentImpl> fieldsTaken;
    {
        const std::lock_guard lock(m_applyMutex);
        const auto storage = eventsStorage();
        const auto local = localDocument(documentID);
        const auto store = fieldStoreOf(local);
        if (!storage || !local || (!fields.empty() && !store))
            return true;
        DocumentWriteBatch batch;
        for (const auto& [property, valueBefore] : propertiesBefore) {
            // A later change here, not yet answered for, keeps the property;
            // an empty name is a text that did not decipher.
            const std::string server = propertyValue(*copy, property);
            if (storage->isDocumentHeld(property, documentID) ||
                propertyValue(*local, property) != valueBefore || server == valueBefore ||
                (property == DocumentHold::Name && server.empty()))
                continue;
            if (auto event = takeProperty(*local, *copy, property)) {
                Log::info("sync",
                          "push: document " + documentID.toString() +
                              " takes the server's value of a property whose change here was refused");
                made.push_back(std::move(event));
            }
        }
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const Object::ID& fieldID = fields[k];
            // A later change here, not yet answered for, keeps it.
            if (storage->isFieldHeld(fieldID) || fieldStateHere(documentID, fieldID) != before[k])
                continue;
            const auto server = placedField(copyStore, fieldID);
            const auto here = placedField(store, fieldID);
            std::int32_t kind = EventKind::FieldChanged;
            if (server && here && here->page == server->page) {
                here->field->setData(server->field->data());
            } else {
                if (here && store->removeAnnotation(fieldID) != Result::Ok)
                    continue;
                kind = EventKind::FieldRemoved;
                if (server) {
                    const auto field = AnnotationImpl::createByType(fieldID, server->field->getType(), local);
                    field->setData(server->field->data());
                    if (store->addAnnotationToPage(server->page, field) == Result::Ok)
                        kind = here ? EventKind::FieldChanged : EventKind::FieldAdded;
                }
                if (!here && kind == EventKind::FieldRemoved)
                    continue;
            }
            Log::info("sync", "push: field " + fieldID.toString() + " of document " + documentID.toString() +
                                  " takes the server's state after its change here was refused");
            made.push_back(std::make_shared<DocumentAnnotationEventImpl>(
                recorded(kind), documentID, fieldID, DocumentParticipant::noParticipant()));
            fieldsTaken = local;
        }
        takeServerParticipants(*storage, local, copy, participants, entriesBefore, made);
        if (!made.empty() && DocumentManagerImpl::getInstance()->markDirty(local) == Result::Ok)
            local->setChanged(false);
        (void)batch.flush();
    }
    for (const auto& event : made)
        Model::broadcast(*event);
    if (fieldsTaken)
        fieldsTaken->getContentImpl()->fetchMissingImages();
    return true;
}

void ProtoEventer::takeServerParticipants(EventsStorage& storage, const std::shared_ptr<DocumentImpl>& local,
                                          const std::shared_ptr<DocumentImpl>& copy,
                                          const std::vector<DocumentParticipant::ID>& participants,
                                          const std::vector<std::optional<DocumentParticipant>>& before,
                                          std::vector<std::shared_ptr<Event>>& made)
{
    const Object::ID documentID = local->getID();
    const auto manager = local->getParticipantManagerImpl();
    for (std::size_t k = 0; k < participants.size() && k < before.size(); ++k) {
        const DocumentParticipant::ID& participant = participants[k];
        // A later change here, not yet answered for, keeps it, and so does
        // one a pull made meanwhile (a later change in the server's order).
        if (storage.isParticipantHeld(documentID, participant) ||
            participantEntry(local, participant) != before[k] || manager->getAuthor().id == participant)
            continue;
        const auto server = participantEntry(copy, participant);
        const auto& here = before[k];
        std::vector<Object::ID> fieldsTouched;
        std::int32_t kind = EventKind::ParticipantChanged;
        if (server && here) {
            if (*server == *here || manager->updateParticipant(*server, &fieldsTouched) != Result::Ok)
                continue;
        } else if (server) {
            if (manager->addParticipant(*server) != Result::Ok)
                continue;
            kind = EventKind::ParticipantInvited;
        } else if (here) {
            // Its fields go with it, but for those changed here and not yet
            // answered for: the server keeps them.
            std::set<Object::ID> kept;
            const auto store = fieldStoreOf(local);
            for (const Object::ID& field :
                 store ? store->getAnnotationIDsForUser(participant) : std::vector<Object::ID>()) {
                if (storage.isFieldHeld(field))
                    kept.insert(field);
            }
            if (manager->removeParticipant(participant, &fieldsTouched, kept) != Result::Ok)
                continue;
            kind = EventKind::ParticipantRemoved;
        } else {
            continue;
        }
        Log::info("sync", "push: a participant of document " + documentID.toString() +
                              " takes the server's state after their change here ended unanswered");
        const std::int32_t fieldKind =
            kind == EventKind::ParticipantRemoved ? EventKind::FieldRemoved : EventKind::FieldChanged;
        for (const Object::ID& field : fieldsTouched)
            made.push_back(std::make_shared<DocumentAnnotationEventImpl>(
                recorded(fieldKind), documentID, field, DocumentParticipant::noParticipant()));
        made.push_back(std::make_shared<DocumentParticipantEventImpl>(recorded(kind), documentID, participant,
                                                                      DocumentParticipant::noParticipant()));
    }
}

// Counting and the hooks.

void ProtoEventer::taskEnded(std::atomic<int>& count, int tasks)
{
    if (tasks <= 0)
        return;
    count.fetch_sub(tasks);
    // Announced once per return to idle, by whichever worker's idle hook
    // comes first (the store and push stages both end work of one event).
    if (m_outgoingCount.load() == 0 && m_incomingCount.load() == 0)
        m_idleToAnnounce.store(true);
    try {
        wakeAll();
    } catch (...) {
        // Locking a standard mutex only throws on a broken system.
    }
}

void ProtoEventer::onWorkerBusy() noexcept
{
    const auto current = session();
    if (!current || current->state() == SessionImpl::Synchronising || isStopping())
        return;
    const int outgoing = m_outgoingCount.load();
    const int incoming = m_incomingCount.load();
    if (outgoing + incoming == 1) {
        try {
            current->notifySyncStarted();
        } catch (...) {
        }
    }
}

void ProtoEventer::onWorkerIdle() noexcept
{
    if (m_outgoingCount.load() != 0 || m_incomingCount.load() != 0)
        return;
    try {
        wakeAll();
        if (!m_idleToAnnounce.exchange(false) || deferEndToPull())
            return;
        if (const auto current = session())
            current->notifySyncFinished();
    } catch (...) {
    }
}

// Waiting and stopping.

void ProtoEventer::waitUntilIdle()
{
    checkNotOnPumpThread("waitUntilIdle");
    std::unique_lock lock(m_stateMutex);
    m_stateCondition.wait(lock, [this] { return (flags() & ThreadMask) == 0; });
}

void ProtoEventer::waitUntilDrained()
{
    checkNotOnPumpThread("waitUntilDrained");
    std::unique_lock lock(m_stateMutex);
    m_stateCondition.wait(lock, [this] { return drained(); });
}

void ProtoEventer::stop()
{
    checkNotOnPumpThread("stop");
    if (!isStopping() && drained()) {
        joinPushThread();
        joinPullThread();
        return;
    }
    if (!beginStop()) {
        waitForOtherStop();
        return;
    }
    finishStop();
}

bool ProtoEventer::beginStop()
{
    if ((m_flags.fetch_or(Stopping) & Stopping) != 0)
        return false;
    wakeAll();
    return true;
}

bool ProtoEventer::drained() const noexcept
{
    return (flags() & ThreadMask) == 0 && m_outgoingCount.load() == 0 && m_incomingCount.load() == 0 &&
           m_fetchCount.load() == 0;
}

void ProtoEventer::drainCutting()
{
    std::unique_lock lock(m_stateMutex);
    while (!m_stateCondition.wait_for(lock, StopGrace, [this] { return drained(); })) {
        lock.unlock();
        // A pump thread inside a request (a push whose body the server does
        // not read, a reply that never comes) would hold the stop until the
        // request's own deadline: what runs now is cut, and the thread sees
        // Stopping at its next check. A reply that comes within the grace
        // is still taken.
        Log::info("sync", "stop: pump requests still running after " + std::to_string(StopGrace.count()) +
                              " ms are cut");
        try {
            ProtoKernel::getInstance()->interruptRequests();
        } catch (...) {
            // The kernel has gone at process exit: nothing runs on it.
        }
        lock.lock();
    }
}

void ProtoEventer::waitForOtherStop()
{
    // Another stop() runs: this caller, too, returns only once the pump is
    // still (a log-out racing a pass's stop closes the storage next).
    std::unique_lock lock(m_stateMutex);
    m_stateCondition.wait(lock, [&] { return !isStopping() || drained(); });
}

void ProtoEventer::finishStop()
{
    drainCutting();
    joinPushThread();
    joinPullThread();
    clearFlags(Stopping);
}

void ProtoEventer::close()
{
    checkNotOnPumpThread("close");
    m_closed.store(true);
    wakeAll();
    stopAll();
    // Row numbers are the closing account's: a claim left (a row written
    // ahead whose recorder has not handed it on) would hold back the row of
    // that number in the next account's queue. Its recorder's hand-on finds
    // the pump closed; a take-back deletes nothing once the storage is
    // closed, and the row waits for that account's next pass.
    forgetClaims();
    // The account's documents go with it: nothing is waited for any more.
    forgetHeldBack();
    // Its rows whose answer was lost keep their failure mark: its next
    // session settles them with its first pull.
    forgetUnanswered();
    // Its refused changes still to read stay in its storage for its next
    // session.
    try {
        const std::lock_guard lock(m_refusedMutex);
        m_refused = RefusedChanges();
        m_refusedUnread = RefusedChanges();
        m_readDelay = std::chrono::milliseconds{0};
        m_readNotBefore = {};
    } catch (...) {
        // The mutex failed: nothing can be done about it here.
    }
}

void ProtoEventer::open() noexcept
{
    reportDroppedWhileClosed();
    releaseHoldsLeftBehind();
    // The refused changes an earlier run had not read yet are read with the
    // first pull that reaches the server's end.
    try {
        const auto storage = eventsStorage();
        RefusedChanges stored = storage ? storage->refusedChanges() : RefusedChanges();
        const std::lock_guard lock(m_refusedMutex);
        m_refusedUnread = std::move(stored);
    } catch (...) {
        // Out of memory: they are read at the next start.
    }
    // Row numbers of the last session's storage: what such a row left is
    // told by its document's state from now on.
    try {
        const std::lock_guard lock(m_claimMutex);
        m_untaken.clear();
    } catch (...) {
        // The claim mutex failed: nothing can be done about it here.
    }
    // How the last user's pull went says nothing of the next one's.
    m_lastPullFailed.store(false);
    m_closed.store(false);
}

void ProtoEventer::reportDroppedWhileClosed() noexcept
{
    const std::size_t dropped = m_droppedWhileClosed.exchange(0);
    if (dropped == 0)
        return;
    try {
        Log::warning("sync", "store: " + std::to_string(dropped) +
                                 " events recorded while signed out could not be stored (storage closed); "
                                 "they do not reach the server");
    } catch (...) {
        // Out of memory for the line: it is lost, nothing else.
    }
}

void ProtoEventer::stopAll()
{
    checkNotOnPumpThread("stopAll");
    // Stopping first: the resubscription thread, which may wait in
    // pullLast() for a pump thread, gives up once that thread ends (cut
    // short by the stop), and nothing new starts while the push channel
    // is taken down.
    const bool mine = beginStop();
    if (mine)
        drainCutting();
    stopPushChannel();
    stopFollowUp();
    if (mine)
        finishStop();
    else
        waitForOtherStop();
    // Row numbers belong to the storage of this run's user; the rows left
    // wait in the queue for the next pass.
    {
        const std::lock_guard lock(m_leftMutex);
        m_leftRows.clear();
    }
    const std::lock_guard lock(m_failureMutex);
    m_failures.clear();
}

void ProtoEventer::reset()
{
    stopAll();
    joinPushThread();
    joinPullThread();
    forgetClaims();
    {
        const std::lock_guard lock(m_applyMutex);
        forgetParked(m_parked);
        m_parked.clear();
        m_parkedCount.store(0);
        m_pulling = false;
        m_askedThisPull.clear();
        m_appliedLive.clear();
        m_appliedLiveUser = 0;
    }
    forgetHeldBack();
    forgetContactChanges();
    forgetUnanswered();
    {
        const std::lock_guard lock(m_dueEchoesMutex);
        m_dueEchoes.clear();
        m_changesOut.clear();
    }
    {
        const std::lock_guard lock(m_refusedMutex);
        m_refusedHolds.clear();
        m_refused = RefusedChanges();
        m_refusedUnread = RefusedChanges();
        m_readDelay = std::chrono::milliseconds{0};
        m_readNotBefore = {};
    }
    std::shared_ptr<NotificationReceiver> receiver;
    {
        const std::lock_guard lock(m_receiverMutex);
        receiver = std::move(m_receiver);
    }
    receiver.reset();
    setSubscriptionTimings({});
    open();
}

void ProtoEventer::joinPushThread()
{
    const std::lock_guard lock(m_pushThreadMutex);
    if (m_pushThread.joinable())
        m_pushThread.join();
}

void ProtoEventer::checkNotOnPumpThread(const char* operation) const noexcept
{
#ifndef NDEBUG
    if (m_incomingWorker.isWorkerThread() || m_outgoingWorker.isWorkerThread() ||
        m_pushWorker.isWorkerThread() || m_pushThreadID.load() == std::this_thread::get_id() ||
        m_pullThreadID.load() == std::this_thread::get_id() ||
        m_legalsThreadIDs[0].load() == std::this_thread::get_id() ||
        m_legalsThreadIDs[1].load() == std::this_thread::get_id()) {
        std::fprintf(
            stderr,
            "ProtoEventer::%s called on a thread of the event pump (from a listener or a completion); "
            "it would wait for itself\n",
            operation);
        std::abort();
    }
#else
    (void)operation;
#endif
}

// Storage access.

std::shared_ptr<EventsStorage> ProtoEventer::eventsStorage()
{
    try {
        if (const auto storage = openStorage(isStopping()))
            return storage->eventsStorage();
    } catch (...) {
        // Process exit: the storage owner has gone.
    }
    return nullptr;
}

std::shared_ptr<SchemaStorage> ProtoEventer::schemaStorage()
{
    try {
        if (const auto storage = openStorage(isStopping()))
            return storage->schemaStorage();
    } catch (...) {
    }
    return nullptr;
}

// Claims and failures.

bool ProtoEventer::claim(std::int64_t rowID)
{
    const std::lock_guard lock(m_claimMutex);
    return m_claimed.insert(rowID).second;
}

void ProtoEventer::forgetClaims()
{
    const std::lock_guard lock(m_claimMutex);
    m_claimed.clear();
    m_recorderClaims.clear();
    m_sent.clear();
}

void ProtoEventer::noteSent(std::int64_t rowID)
{
    const std::lock_guard lock(m_claimMutex);
    if (m_claimed.count(rowID) != 0)
        m_sent[rowID] = ++m_sendCount;
}

std::uint64_t ProtoEventer::sendCount()
{
    const std::lock_guard lock(m_claimMutex);
    return m_sendCount;
}

void ProtoEventer::release(std::int64_t rowID)
{
    release(std::vector<std::int64_t>{rowID});
}

void ProtoEventer::release(const std::vector<std::int64_t>& rowIDs)
{
    bool sent = false;
    {
        const std::lock_guard lock(m_claimMutex);
        for (const std::int64_t rowID : rowIDs) {
            m_claimed.erase(rowID);
            m_recorderClaims.erase(rowID);
            sent = m_sent.erase(rowID) != 0 || sent;
        }
    }
    // A pull may wait for the push of a sent row to end.
    if (sent)
        wakeAll();
}

bool ProtoEventer::takeRecorderClaim(std::int64_t rowID)
{
    const std::lock_guard lock(m_claimMutex);
    return m_recorderClaims.erase(rowID) != 0;
}

void ProtoEventer::releaseRecorderClaim(std::int64_t rowID) noexcept
{
    if (rowID <= 0)
        return;
    try {
        const std::lock_guard lock(m_claimMutex);
        if (m_recorderClaims.erase(rowID) != 0)
            m_claimed.erase(rowID);
    } catch (...) {
        // The claim mutex failed: nothing can be done about it here.
    }
}

void ProtoEventer::noteFailure(std::int64_t rowID)
{
    {
        const std::lock_guard lock(m_failureMutex);
        ++m_failures[rowID];
    }
    // Kept by a failure, not by a user: pushed again by itself.
    wantRetry();
}

bool ProtoEventer::isParked(std::int64_t rowID) const
{
    const std::lock_guard lock(m_failureMutex);
    const auto found = m_failures.find(rowID);
    return found != m_failures.end() && found->second >= MaxFailedPushes;
}

void ProtoEventer::forgetFailures(const std::vector<std::int64_t>& rowIDs)
{
    const std::lock_guard lock(m_failureMutex);
    for (const std::int64_t rowID : rowIDs)
        m_failures.erase(rowID);
}

} // namespace CQ
