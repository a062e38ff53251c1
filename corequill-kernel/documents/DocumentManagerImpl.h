#pragma once

#include "documents/DocumentCache.h"
#include "documents/PDF.h"
#include "foundation/BroadcasterImpl.h"
#include "foundation/Object.h"
#include "foundation/Result.h"
#include "foundation/Shareton.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"
#include "storage/DocumentFilters.h"
#include "storage/SQLRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace CQ {

class DocumentImpl;
class DocumentPreviewProvider;
class LockFreeWorker;
class Storage;

/// The document model's implementation singleton: the broadcaster through
/// which documents, contents, fields and participants announce their
/// changes, the not-ready flag, the cache of the signed-in user's documents,
/// the worker on which changing operations run, and the threads of content
/// and preview transfers. Made on first use (never during static
/// initialisation) and kept until process exit, independent of sign-in;
/// logging out only empties the cache.
///
/// Reads (getDocumentIDs, findDocuments, getDocument, getDocumentImpl, the
/// three checks, hasCorruptedDocuments) and markDirty run on the calling
/// thread, from any thread, concurrently.
///
/// Tasks. saveDocument, saveAll, removeDocument and the document operations
/// (creation, archiving, finishing, share identifiers) run one at a time, in
/// posting order, on the manager's worker, made with the first task; the
/// caller waits for the result. Posting answers, before anything runs:
/// NotReady (5) when not ready or nobody is signed in (session state 0);
/// Busy (2) when called on the worker's own thread (from a task, or from a
/// listener of a broadcast a task makes: the task would wait behind
/// itself), after shutdown(), or when the task threw or was dropped. A
/// caller of a task operation holds no lock of the model.
///
/// Threads. Content fetches, preview downloads and the re-pushes of a
/// document's queued events run on threads started with startThread(): each
/// holds the document it works for, is owned here and joined by
/// stopThreads(), cleanContentFiles() (transfers; a running fetch is
/// cancelled first) and shutdown() (all). None is detached; none runs past
/// shutdown().
///
/// Lock order of the document model, never reversed:
///
///   undo-history lock -> document write lock -> record mutexes -> storage
///
/// - The undo-history lock (UndoableImpl, recursive, one per document) is
///   held by every history operation, closures included.
/// - The document write lock (DocumentImpl) is held while a document's
///   records are copied and written or its rows removed (DocumentImpl::saveTo,
///   DocumentImpl::removeFrom, reached through markDirty and the cache).
/// - Record mutexes guard data only: the document's record, the content's,
///   the participant manager's, the annotation store's, each field's, the
///   cache's table, and the worker and thread tables here. While one is held
///   no other model lock is taken (the one exception: a field's mutex inside
///   the store's) and nothing is called: no storage, file store, network,
///   recorder, broadcast, session lock, listener, task or join. Values are
///   copied out, the mutex released, then the work is done on the copies.
/// - The storage mutexes (DocumentsStorage, EventsStorage, ...) come last;
///   the storages take no model lock (they work on copies of the records).
/// - Broadcasting (the registry lock of this broadcaster) and recording
///   (eventRecorder()) happen with no write lock and no record mutex held,
///   sometimes under the history lock.
/// - Waiting for a task, and joining a thread, happen with no model lock
///   held at all.
///
/// So a change marks its document changed only after releasing its record
/// mutex; the save it triggers takes the write lock, then each record mutex
/// in turn, then the storage; the change's event is recorded after that.
class DocumentManagerImpl : public Shareton<DocumentManagerImpl>, public BroadcasterImpl
{
public:
    /// Who joins a thread of startThread().
    enum class ThreadRole
    {
        /// A content fetch or a preview download: cancelled and joined by
        /// cleanContentFiles() and shutdown().
        Transfer,
        /// A call into the event pump that may wait for it (pushBy of a
        /// document's rows): joined by shutdown() only.
        Background,
    };

    /// shutdown(), as a fallback when the application did not call it.
    ~DocumentManagerImpl() override;

    // Reads, on the calling thread.

    /// The cached document object, loaded on first use: Ok; NotReady when not
    /// ready or the storage is closed; Failed when the cache does not know
    /// the identifier or nobody is signed in; Rejected (9) when loading
    /// failed.
    [[nodiscard]] Result getDocumentImpl(const Object::ID& id, std::shared_ptr<DocumentImpl>& document);
    /// getDocumentImpl() as the interface sees the document.
    [[nodiscard]] Result getDocument(const Object::ID& id, std::shared_ptr<Document>& document);
    /// Every cached identifier (documents, templates and folders): Ok, or
    /// NotReady when not ready or the storage is closed. A user without
    /// documents gets Ok and an empty list.
    [[nodiscard]] Result getDocumentIDs(std::vector<Object::ID>& ids);
    /// The identifiers the request selects from the documents table, in its
    /// order: Ok (an empty list when none match), NotReady when not ready or
    /// the storage is closed.
    [[nodiscard]] Result findDocuments(const SQLRequest<SelectDocuments>& request,
                                       std::vector<Object::ID>& ids);

    /// Writes the document to the documents storage at once and keeps it in
    /// the cache (DocumentCache::store), on the calling thread, also from
    /// inside a task or a history closure. Invalid (6) for an empty pointer;
    /// NotReady, with nothing written, when not ready, the storage is closed,
    /// nobody is signed in or the object dates from before the cache's last
    /// clear; Failed (3), with nothing written, for a document removed
    /// through the cache; else the write's result. While a
    /// DocumentWriteBatch is open on the calling thread the document is
    /// kept there and written by its flush (Ok after the checks above).
    [[nodiscard]] Result markDirty(const std::shared_ptr<DocumentImpl>& document);

    /// The document when the cache holds it loaded; empty otherwise. Never
    /// loads (the recorder takes a removed document's name from it).
    [[nodiscard]] std::shared_ptr<DocumentImpl> findCachedDocument(const Object::ID& id) const;

    /// The document waits for `participant` now: raw state word 0 and the
    /// participant is the author; or word 1 and the participant is a listed
    /// signer with status 1 (unread) or 3 (signing). False for any other word
    /// (folders, templates, completed, archived, pending) and for an empty
    /// pointer.
    [[nodiscard]] bool isWaitingFor(const std::shared_ptr<Document>& document,
                                    const DocumentParticipant::ID& participant) const;
    /// `participant` may finish the document now: isWaitingFor(), and the
    /// participant has no empty field; for the author of a draft also: at
    /// least one other participant, at least one page entry in the store,
    /// every signer has an empty field of theirs, and unless the first
    /// listed participant is a signer, the author has fields and none empty.
    [[nodiscard]] bool isReadyToSend(const std::shared_ptr<Document>& document,
                                     const DocumentParticipant::ID& participant) const;
    /// Raw state word exactly 2 and the author is the user (kind 1, `userID`).
    [[nodiscard]] bool canArchiveDocument(const std::shared_ptr<Document>& document,
                                          std::int64_t userID) const;

    // Tasks (see the class comment for the posting results).

    /// Saves the document as a task. Invalid (6) for an empty pointer or an
    /// object the manager did not hand out; Failed (3), making and writing
    /// nothing, for a document removed through the cache. Unless `force`: Unavailable (4),
    /// writing nothing, when the document has no unsaved changes and the
    /// signed-in user may not fill its fields. A provider that is not a
    /// HasPreviewProvider is asked for a new preview when the document has
    /// none or a field of page 1 changed; the file goes into the file store
    /// under a new identifier, and only once it is stored does the document
    /// take it (changePreviewAhead: FileDeleted for the old file, PreviewUploaded, DocumentPropertiesChanged
    /// with 16, written to the queue before the save and handed on after it). A provider or file-store
    /// failure, or a queue that refuses those rows, keeps the earlier preview (the new file released) and
    /// does not fail the save. Then the update time becomes now and the document is stored
    /// (DocumentCache::store); on Ok its changed flag and the store's first-page flag are cleared. Records
    /// nothing of its own. Once the document names a new preview, PreviewUploaded is broadcast (the
    /// preview's upload is queued), so lists show it without waiting for the upload.
    [[nodiscard]] Result saveDocument(const std::shared_ptr<Document>& document,
                                      DocumentPreviewProvider& provider, bool force);
    /// As saveDocument with force, but the preview is made afresh whatever changed here: for content
    /// that arrived from the server (another participant's values), which this device's own edit flags
    /// do not count.
    [[nodiscard]] Result refreshPreview(const std::shared_ptr<Document>& document,
                                        DocumentPreviewProvider& provider);
    /// Writes every loaded document with unsaved changes, as a task; Ok (or
    /// the posting result).
    [[nodiscard]] Result saveAll();
    /// Removes the document's rows, queued events, files and cache entry
    /// locally, as a task (DocumentCache::remove). Records nothing.
    [[nodiscard]] Result removeDocument(const Object::ID& id);
    /// removeDocument() for the user's own removal: the removal (DocumentRemoved) is
    /// stored before the rows go and refused with them when it cannot be
    /// (DocumentCache::Recording::Removal); `recordRemoval` runs in the task
    /// once the rows, queued events and files are gone and the removal is
    /// handed on, before the cache entry is erased, so what it records
    /// still finds the document's name in the cache (findCachedDocument)
    /// and follows the removal. It must not throw.
    [[nodiscard]] Result removeDocument(const Object::ID& id, const std::function<void()>& recordRemoval);

    // Document operations (tasks unless said otherwise). Out arguments are
    // written only on Ok. Creations record DocumentAdded (and nothing else of their own);
    // the facade broadcasts DocumentAdded after them.

    /// A new draft from `pdf` in `parentID`, the signed-in user its author
    /// (status 1, role 1, the author's colour). NotReady (5) signed out; the
    /// PDF attach's code (4, 8, 9); Rejected (9) no object or write failed.
    [[nodiscard]] Result createDocument(const PDF& pdf, std::uint32_t pageCount, const Object::ID& parentID,
                                        Object::ID& newID);
    /// A folder named "Untitled folder" in `parentID` with the state word
    /// `state` + 64, the user its author (status 0).
    [[nodiscard]] Result createFolder(const Object::ID& parentID, Object::ID& newID, Document::State state);
    /// A draft copy of the document in its folder: same name, PDF and page
    /// count, each field copied empty and unowned under a new identifier,
    /// the user the only participant, no history.
    [[nodiscard]] Result cloneDocument(const Object::ID& sourceID, Object::ID& newID);
    /// A draft copy of the template in `parentID`. Rejected (9) when the
    /// template's PDF is not local.
    [[nodiscard]] Result createDocumentFromTemplate(const Object::ID& templateID, const Object::ID& parentID,
                                                    Object::ID& newID);
    /// A template (state 5) copied from the document, in `parentID`.
    /// Rejected (9) when the document's PDF is not local.
    [[nodiscard]] Result createTemplateFromDocument(const Object::ID& documentID, Object::ID& newID,
                                                    const Object::ID& parentID);
    /// A template (state 5) from `pdf`, at the root.
    [[nodiscard]] Result createTemplateFromPDF(const PDF& pdf, std::uint32_t pageCount, Object::ID& newID);

    /// A completed document (word exactly 2) of which the user is the author
    /// moves to the root (records DocumentMoved) and becomes archived (3), recording DocumentStateChanged
    /// itself as finishSigningDocument() does (Failed (3) when the events
    /// queue refuses it; the word stays 2 then); the history is cleared.
    /// Rejected (9) otherwise.
    [[nodiscard]] Result archiveDocument(const Object::ID& id);
    /// Ends the user's turn as a task: Rejected (9), changing nothing, while
    /// a failed creation or content upload waits (the content's hasErrors)
    /// or the user is not ready to send; else the word gains 128, a
    /// DocumentEventImpl of kind DocumentStateChanged with the flag set is broadcast on this
    /// broadcaster (its listeners run on the worker), the document is stored
    /// and its history cleared. Records nothing: the caller records DocumentStateChanged on Ok.
    [[nodiscard]] Result tryFinishSigningDocument(const std::shared_ptr<DocumentImpl>& document);
    /// The same for the cached document `id` (its lookup's code first).
    [[nodiscard]] Result tryFinishSigningDocument(const Object::ID& id);
    /// Ends the user's turn, recording DocumentStateChanged itself. As a task: NotReady (5)
    /// nobody signed in; Rejected (9) the user is not ready to send; Failed
    /// (3) the events queue refused the DocumentStateChanged; otherwise the DocumentStateChanged is written
    /// to the queue first, the word gains 128, a DocumentEventImpl of kind DocumentStateChanged with the flag
    /// set is broadcast on this broadcaster, the document is stored (when that fails the word and the queue
    /// are taken back and its code answered) and its history cleared; the DocumentStateChanged is then handed
    /// to the pump, which sends it after every other queued row of the document. When a failed creation or
    /// content upload waits (the content's hasErrors), a thread of startThread() pushes the document's rows
    /// again at once; what still fails stays queued, the DocumentStateChanged behind it.
    [[nodiscard]] Result finishSigningDocument(const Object::ID& id);

    /// The document's share identifier: the stored one (a document created
    /// here keeps "ShareID_" + its identifier until the server's replaces
    /// it), else the server's, which is then stored in the row and in the
    /// cached object. NotReady (5) storage closed; Failed (3) no answer from
    /// the server or no row.
    [[nodiscard]] Result requestShareIDForDocument(const Object::ID& id, std::string& shareID);
    /// The local document with that share identifier, else the server's,
    /// stored in the cache, its preview fetched, and announced with DocumentAdded on
    /// the event pump's broadcaster (after the task, on the calling thread;
    /// nothing goes to the server). NotReady (5) storage closed; Failed (3)
    /// unknown to the server.
    [[nodiscard]] Result requestDocumentForShareID(const std::string& shareID, Object::ID& id);

    /// Cancels running fetches and joins the transfer threads, then drops the
    /// local content files of every cached document (DocumentContentImpl::
    /// cleanFiles with mode 3: kept while failed events remain); with
    /// `clearCache` empties the cache and sets its reload mark. A task posted
    /// without the ready and session checks; the caller waits. On the
    /// worker's own thread, or when the worker is stopped, it runs on the
    /// calling thread. Never throws; failures skip a document.
    void cleanContentFiles(bool clearCache);
    /// A queued creation (DocumentAdded) or content upload (DocumentUploaded) of any document failed
    /// on the server (kind + EventsStorage::FailedMark). False while not
    /// ready or the storage is closed.
    [[nodiscard]] bool hasCorruptedDocuments() const;
    /// Queues the creation (DocumentAdded) again of every stored document the server
    /// never acknowledged (it still has the share identifier made with it)
    /// that has no creation row queued or failed: its first one was never
    /// stored (a failed write, or the process ended between the document's
    /// write and its event's). Called at sign-in once the recorder is
    /// installed; returns how many were queued.
    int requeueUnsentCreations();

    // Lifetime.

    /// Before exit (and from the destructor when not done): sets the
    /// not-ready flag, stops the worker (a running task completes; queued
    /// ones are dropped and their callers get 2), cancels and joins every
    /// thread of startThread(), then writes every loaded document with
    /// unsaved changes (DocumentCache::saveAll). Idempotent. Called on the
    /// worker (from a task) it only sets the flags, and a later call from
    /// another thread (the destructor's at the latest) does the rest; called
    /// on a thread of startThread() it joins the others. The application
    /// stops synchronisation first: a background thread ends only once the
    /// event pump's current work has. Never throws.
    void shutdown() noexcept;

    [[nodiscard]] bool isReady() const noexcept { return !m_notReady.load(); }
    /// True on the manager's worker thread (a task, a listener of a task's
    /// broadcast).
    [[nodiscard]] bool isWorkerThread() const noexcept;

    /// Starts `body` on a thread owned here (see the class comment). `cancel`,
    /// when given, is called by stopThreads()/shutdown() before joining, on
    /// the stopping thread; it must only ask the body to end. False, with
    /// nothing started, after shutdown() or when no thread could be made.
    /// The body must not throw (an escaping exception is swallowed) and must
    /// never wait for a task of this manager. The body is let go as soon as
    /// it returns; `cancel` is kept until the thread is joined (by the next
    /// startThread() or stopThreads()), so it should hold little.
    [[nodiscard]] bool startThread(ThreadRole role, std::function<void()> body,
                                   std::function<void()> cancel = {});
    /// Cancels, then joins, every thread of `role` started so far; threads
    /// started meanwhile are left. Skips the calling thread. No model lock
    /// may be held.
    void stopThreads(ThreadRole role);

    /// The cache itself, for the kernel's own callers and tests.
    [[nodiscard]] DocumentCache& cache() noexcept { return m_cache; }

    // For tests.

    /// Cancels and joins every thread of startThread(), empties the cache
    /// and sets its reload mark; after shutdown() the manager is ready again
    /// and the next task makes a new worker. Document objects handed out
    /// before are never written again. Listeners stay.
    void reset();

private:
    friend class Shareton<DocumentManagerImpl>;
    /// Takes the storage owner and makes the cache with its reload mark set.
    /// Starts no thread.
    DocumentManagerImpl();

    /// The posting steps: NotReady when not ready or signed out; Busy (2)
    /// on the worker's thread, after shutdown, or when `body` threw or was
    /// dropped; else `body`'s result, run on the worker while the caller
    /// waits.
    [[nodiscard]] Result postTask(const std::function<Result()>& body);
    /// Queues `body` on the worker without waiting; false when it could not
    /// be queued (after shutdown). `body` must not throw.
    bool postTaskNoWait(std::function<void()> body);
    /// The worker, made on first use; empty after shutdown().
    [[nodiscard]] std::shared_ptr<LockFreeWorker> worker();

    // Task bodies, run on the worker.
    [[nodiscard]] Result saveDocumentTask(const std::shared_ptr<DocumentImpl>& document,
                                          DocumentPreviewProvider& provider, bool force,
                                          bool freshPreview = false);
    /// A new document object (not yet stored in the cache, but written once
    /// by its changed flag) with the user as author, the PDF attached and
    /// the page count set.
    [[nodiscard]] Result newDocument(const PDF& pdf, std::uint32_t pageCount, const Object::ID& parentID,
                                     std::shared_ptr<DocumentImpl>& document);
    /// newDocument() with the source's PDF, page count, parent and name, and
    /// empty unowned copies of its fields installed in one step.
    [[nodiscard]] Result copyDocument(const std::shared_ptr<DocumentImpl>& source,
                                      std::shared_ptr<DocumentImpl>& copy);
    /// copyDocument() of the cached document `sourceID`: its cache lookup
    /// result when not cached, Rejected when `needLocalPdf` and its PDF is
    /// not on this device.
    [[nodiscard]] Result copyCachedDocument(const Object::ID& sourceID, bool needLocalPdf,
                                            std::shared_ptr<DocumentImpl>& copy);
    /// store(), then the out identifier and DocumentAdded.
    [[nodiscard]] Result storeCreated(const std::shared_ptr<DocumentImpl>& document, Object::ID& newID);
    [[nodiscard]] Result tryFinishSigningTask(const std::shared_ptr<DocumentImpl>& document);
    /// The task of finishSigningDocument().
    [[nodiscard]] Result sendOnTask(const std::shared_ptr<DocumentImpl>& document);
    /// On the worker: writes DocumentStateChanged to the events queue, sets the word to
    /// `state`, calls `announce` (when given), stores the document and hands
    /// the DocumentStateChanged to the pump; the word and the queue are taken back when
    /// storing fails (its code), nothing changes when the queue refuses the
    /// DocumentStateChanged (Failed, logged).
    [[nodiscard]] Result moveOn(const std::shared_ptr<DocumentImpl>& document, Document::State state,
                                const std::function<void()>& announce);
    void cleanContentFilesTask(bool clearCache) noexcept;

    /// A thread of startThread(): its role, the thread, what asks its body
    /// to end, and the flag the body sets when it has ended (so a later
    /// start can join it without waiting).
    struct OwnedThread
    {
        ThreadRole role = ThreadRole::Transfer;
        std::thread thread;
        std::function<void()> cancel;
        std::shared_ptr<std::atomic<bool>> done;
    };

    const std::shared_ptr<Storage> m_storage;
    std::atomic<bool> m_notReady{false};
    DocumentCache m_cache;

    /// Guards m_worker (a record mutex).
    mutable std::mutex m_workerMutex;
    std::shared_ptr<LockFreeWorker> m_worker;
    /// Set by shutdown(), cleared by reset(). Written under m_workerMutex and
    /// read under it by worker(); startThread() reads it under m_threadMutex,
    /// so a thread is either refused or joined by shutdown().
    std::atomic<bool> m_shutDown{false};

    /// Guards m_threads (a record mutex).
    std::mutex m_threadMutex;
    std::vector<std::unique_ptr<OwnedThread>> m_threads;
};

} // namespace CQ
