#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/DocumentPreviewProvider.h"
#include "documents/EventRecorder.h"
#include "files/manager/FileManager.h"
#include "foundation/EventKind.h"
#include "foundation/LockFreeWorker.h"
#include "records/DocumentEvents.h"
#include "session/SessionImpl.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

namespace CQ {

namespace {

bool isSignedOut()
{
    try {
        return SessionImpl::getInstance()->state() == SessionImpl::SignedOut;
    } catch (const std::exception&) {
        // Process exit: the session has gone.
        return true;
    }
}

std::int64_t nowInSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

bool sameUser(const DocumentParticipant::ID& id, std::int64_t userID)
{
    return id.kind == DocumentParticipant::ID::UserKind && id.userID == userID;
}

bool hasEmptyField(const AnnotationStoreImpl& store, const DocumentParticipant::ID& participant)
{
    return !store.getPlaceholderIDsForUser(participant, false).empty();
}

} // namespace

// Worker and posting.

std::shared_ptr<LockFreeWorker> DocumentManagerImpl::worker()
{
    try {
        const std::lock_guard lock(m_workerMutex);
        if (m_shutDown)
            return {};
        if (!m_worker)
            m_worker = std::make_shared<LockFreeWorker>();
        return m_worker;
    } catch (const std::exception&) {
        // No thread could be made: as if stopped.
        return {};
    }
}

bool DocumentManagerImpl::isWorkerThread() const noexcept
{
    std::shared_ptr<LockFreeWorker> current;
    {
        const std::lock_guard lock(m_workerMutex);
        current = m_worker;
    }
    return current && current->isWorkerThread();
}

Result DocumentManagerImpl::postTask(const std::function<Result()>& body)
{
    if (!isReady() || isSignedOut())
        return Result::NotReady;
    // The task would wait behind the one this thread is running.
    if (isWorkerThread())
        return Result::Busy;
    const std::shared_ptr<LockFreeWorker> current = worker();
    if (!current)
        return Result::Busy;
    try {
        // The body is referred to, not copied: this thread waits until the
        // task has run or has been dropped.
        auto result = current->addTask([&body] { return body(); });
        return result.get();
    } catch (const std::exception&) {
        // A stopped worker, a task dropped by stop(), or a body that threw.
        return Result::Busy;
    }
}

bool DocumentManagerImpl::postTaskNoWait(std::function<void()> body)
{
    const std::shared_ptr<LockFreeWorker> current = worker();
    if (!current || !body)
        return false;
    try {
        current->addTaskNoFuture([body = std::move(body)] {
            try {
                body();
            } catch (...) {
                // Nothing may leave a task without a future.
            }
        });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Threads.

bool DocumentManagerImpl::startThread(ThreadRole role, std::function<void()> body,
                                      std::function<void()> cancel)
{
    if (!body)
        return false;
    std::vector<std::unique_ptr<OwnedThread>> ended;
    bool started = false;
    {
        const std::lock_guard lock(m_threadMutex);
        if (!m_shutDown) {
            // Threads whose body has returned are joined below, so the table
            // never grows with finished transfers.
            const auto firstEnded = std::stable_partition(
                m_threads.begin(), m_threads.end(), [](const auto& owned) { return !owned->done->load(); });
            std::move(firstEnded, m_threads.end(), std::back_inserter(ended));
            m_threads.erase(firstEnded, m_threads.end());

            auto owned = std::make_unique<OwnedThread>();
            owned->role = role;
            owned->cancel = std::move(cancel);
            owned->done = std::make_shared<std::atomic<bool>>(false);
            try {
                owned->thread = std::thread([body = std::move(body), done = owned->done]() mutable {
                    try {
                        body();
                    } catch (...) {
                        // The body's own failure ends only its thread.
                    }
                    // What the body holds (its document) goes before the
                    // thread counts as ended.
                    body = nullptr;
                    done->store(true);
                });
                m_threads.push_back(std::move(owned));
                started = true;
            } catch (const std::exception&) {
                started = false;
            }
        }
    }
    for (const auto& owned : ended)
        if (owned->thread.joinable())
            owned->thread.join();
    return started;
}

void DocumentManagerImpl::stopThreads(ThreadRole role)
{
    std::vector<std::unique_ptr<OwnedThread>> stopping;
    {
        const std::lock_guard lock(m_threadMutex);
        const std::thread::id self = std::this_thread::get_id();
        // A thread cannot join itself: its entry stays for a later stop.
        const auto first = std::stable_partition(m_threads.begin(), m_threads.end(), [&](const auto& owned) {
            return owned->role != role || owned->thread.get_id() == self;
        });
        std::move(first, m_threads.end(), std::back_inserter(stopping));
        m_threads.erase(first, m_threads.end());
    }
    // Every thread is asked first, so they wind down together.
    for (const auto& owned : stopping) {
        if (!owned->cancel)
            continue;
        try {
            owned->cancel();
        } catch (...) {
            // A failed request to stop still ends in the join.
        }
    }
    for (const auto& owned : stopping) {
        try {
            if (owned->thread.joinable())
                owned->thread.join();
        } catch (const std::system_error&) {
            // Not joinable after all: nothing runs on it.
        }
    }
}

void DocumentManagerImpl::shutdown() noexcept
{
    m_notReady = true;
    try {
        std::shared_ptr<LockFreeWorker> stopping;
        {
            const std::lock_guard lock(m_workerMutex);
            m_shutDown = true;
            // The worker cannot stop itself: a call from a task only sets the
            // flags, and a later call from another thread finishes the job.
            if (m_worker && m_worker->isWorkerThread())
                return;
            stopping = std::move(m_worker);
        }
        if (stopping)
            stopping->stop();
        stopThreads(ThreadRole::Transfer);
        stopThreads(ThreadRole::Background);
        m_cache.saveAll();
    } catch (...) {
        // Shutting down goes on regardless; unsaved changes are lost.
    }
}

// Save, remove, save all.

Result DocumentManagerImpl::saveDocument(const std::shared_ptr<Document>& document,
                                         DocumentPreviewProvider& provider, bool force)
{
    const std::shared_ptr<DocumentImpl> target = std::dynamic_pointer_cast<DocumentImpl>(document);
    if (!target)
        return Result::Invalid;
    return postTask([&] { return saveDocumentTask(target, provider, force); });
}

Result DocumentManagerImpl::refreshPreview(const std::shared_ptr<Document>& document,
                                           DocumentPreviewProvider& provider)
{
    const std::shared_ptr<DocumentImpl> target = std::dynamic_pointer_cast<DocumentImpl>(document);
    if (!target)
        return Result::Invalid;
    return postTask([&] { return saveDocumentTask(target, provider, true, true); });
}

Result DocumentManagerImpl::saveDocumentTask(const std::shared_ptr<DocumentImpl>& document,
                                             DocumentPreviewProvider& provider, bool force, bool freshPreview)
{
    // A save that waited behind the document's removal writes nothing: no preview file, no
    // preview rows for a document the server is told is gone.
    if (document->isRemoved())
        return Result::Failed;
    const std::shared_ptr<AnnotationStoreImpl> store = document->getContentImpl()->getAnnotationStoreImpl();
    if (!force && !document->hasChanges() && !store->canCurrentUserFill())
        return Result::Unavailable;

    // The new preview's rows, written ahead of the save below and handed on
    // after it.
    RowsWrittenAhead previewRows;
    bool newPreview = false;
    if (dynamic_cast<HasPreviewProvider*>(&provider) == nullptr &&
        (freshPreview || document->getPreviewFileID().isZero() || store->isFirstPageChanged())) {
        std::string path;
        try {
            path = provider.makePreviewFile(document);
        } catch (...) {
            path.clear();
        }
        if (!path.empty()) {
            // The file is in the store before the document names it, so the
            // upload of the new preview never looks for a missing file; when
            // storing fails, or the queue refuses the preview's rows, the
            // earlier preview stays (and the new file goes).
            const Object::ID fileID = Object::ID::generate();
            const auto files = FileManager::getInstance();
            if (files->addFile(fileID, path, document->getEncryptionKey()) == 0) {
                newPreview = document->changePreviewAhead(fileID, previewRows) == Result::Ok;
                if (!newPreview)
                    files->releaseFile(fileID);
            }
        }
    }

    document->setUpdateDate(nowInSeconds());
    const Result stored = m_cache.store(document);
    if (stored == Result::Ok) {
        document->setChanged(false);
        store->resetFirstPageChanged();
    }
    // Made here whatever the write answered (a failed write leaves the
    // document changed, for the next save).
    previewRows.handOn();
    // The document names its new preview from now on, here: its lists show
    // it at once, not once the upload got through (it may wait behind other
    // rows, or for the server).
    if (newPreview) {
        try {
            broadcast(DocumentEventImpl(Event::Info{0, EventKind::PreviewUploaded}, document->getID(),
                                        DocumentParticipant::noParticipant()));
        } catch (const std::exception&) {
            // A listener threw: those not reached yet miss the event.
        }
    }
    return stored;
}

Result DocumentManagerImpl::saveAll()
{
    return postTask([this] {
        m_cache.saveAll();
        return Result::Ok;
    });
}

Result DocumentManagerImpl::removeDocument(const Object::ID& id)
{
    return postTask([&] { return m_cache.remove(id); });
}

Result DocumentManagerImpl::removeDocument(const Object::ID& id, const std::function<void()>& recordRemoval)
{
    return postTask([&] { return m_cache.remove(id, recordRemoval, DocumentCache::Recording::Removal); });
}

// The three checks, from in-memory copies.

bool DocumentManagerImpl::isWaitingFor(const std::shared_ptr<Document>& document,
                                       const DocumentParticipant::ID& participant) const
{
    const std::shared_ptr<DocumentImpl> target = std::dynamic_pointer_cast<DocumentImpl>(document);
    if (!target)
        return false;
    try {
        const Document::State state = target->getState();
        if (state > Document::StateSigning)
            return false;
        const std::shared_ptr<DocumentParticipantManagerImpl> people = target->getParticipantManagerImpl();
        if (state == Document::StateDraft)
            return participant == people->getAuthor().id;
        const std::vector<DocumentParticipant> list = people->data().participants;
        const auto found = findParticipant(participant, list);
        return found != list.end() && found->role == DocumentParticipant::RoleSigner &&
               (found->status == DocumentParticipant::StatusUnread ||
                found->status == DocumentParticipant::StatusSigning);
    } catch (const std::exception&) {
        return false;
    }
}

bool DocumentManagerImpl::isReadyToSend(const std::shared_ptr<Document>& document,
                                        const DocumentParticipant::ID& participant) const
{
    if (!isWaitingFor(document, participant))
        return false;
    const std::shared_ptr<DocumentImpl> target = std::dynamic_pointer_cast<DocumentImpl>(document);
    try {
        const std::shared_ptr<AnnotationStoreImpl> store = target->getContentImpl()->getAnnotationStoreImpl();
        const std::shared_ptr<DocumentParticipantManagerImpl> people = target->getParticipantManagerImpl();
        const DocumentParticipantManagerData record = people->data();
        if (target->getState() == Document::StateDraft && participant == record.author.id) {
            if (record.participants.empty())
                return false;
            // A page entry stays once a field was placed on the page.
            if (store->data().empty())
                return false;
            if (record.participants.front().role != DocumentParticipant::RoleSigner &&
                (store->getAnnotationIDsForUser(participant).empty() || hasEmptyField(*store, participant)))
                return false;
            for (const DocumentParticipant& other : record.participants)
                if (other.role == DocumentParticipant::RoleSigner && !hasEmptyField(*store, other.id))
                    return false;
        }
        return !hasEmptyField(*store, participant);
    } catch (const std::exception&) {
        return false;
    }
}

bool DocumentManagerImpl::canArchiveDocument(const std::shared_ptr<Document>& document,
                                             std::int64_t userID) const
{
    const std::shared_ptr<DocumentImpl> target = std::dynamic_pointer_cast<DocumentImpl>(document);
    if (!target)
        return false;
    try {
        return target->getState() == Document::StateCompleted &&
               sameUser(target->getParticipantManagerImpl()->getAuthor().id, userID);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace CQ
