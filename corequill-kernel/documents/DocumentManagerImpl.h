#pragma once

#include "documents/DocumentCache.h"
#include "foundation/BroadcasterImpl.h"
#include "foundation/Object.h"
#include "foundation/Result.h"
#include "foundation/Shareton.h"
#include "storage/DocumentFilters.h"
#include "storage/SQLRequest.h"

#include <atomic>
#include <memory>
#include <vector>

namespace CQ {

class Document;
class DocumentImpl;
class Storage;

/// The document model's implementation singleton: the broadcaster through
/// which documents, contents, fields and participants announce their
/// changes, the not-ready flag, and the cache of the signed-in user's
/// documents. Made on first use (never during static initialisation) and
/// kept until process exit, independent of sign-in; logging out only empties
/// the cache.
///
/// Reads (getDocumentIDs, findDocuments, getDocument, getDocumentImpl) and
/// markDirty run on the calling thread, from any thread, concurrently. The
/// manager's worker and its tasks (saving with a preview, removal, creation,
/// the document operations) come later.
///
/// Lock order of the document model, never reversed:
///
///   undo-history lock -> document write lock -> record mutexes -> storage
///
/// - The undo-history lock (UndoableImpl, recursive, one per document) is
///   held by every history operation, closures included.
/// - The document write lock (DocumentImpl) is held while a document's
///   records are copied and written (DocumentImpl::saveTo, reached through
///   markDirty and the cache).
/// - Record mutexes guard data only: the document's record, the content's,
///   the participant manager's, the annotation store's, each field's, and
///   the cache's table. While one is held no other model lock is taken (the
///   one exception: a field's mutex inside the store's) and nothing is
///   called: no storage, file store, network, recorder, broadcast, session
///   lock or listener. Values are copied out, the mutex released, then the
///   work is done on the copies.
/// - The storage mutexes (DocumentsStorage, EventsStorage, ...) come last;
///   the storages take no model lock (they work on copies of the records).
/// - Broadcasting (the registry lock of this broadcaster) and recording
///   (eventRecorder()) happen with no write lock and no record mutex held,
///   sometimes under the history lock.
///
/// So a change marks its document changed only after releasing its record
/// mutex; the save it triggers takes the write lock, then each record mutex
/// in turn, then the storage; the change's event is recorded after that.
class DocumentManagerImpl : public Shareton<DocumentManagerImpl>, public BroadcasterImpl
{
public:
    /// Sets the not-ready flag first, then writes every loaded document with
    /// unsaved changes while the storage is open (DocumentCache::saveAll).
    ~DocumentManagerImpl() override;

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
    /// clear; else the write's result.
    [[nodiscard]] Result markDirty(const std::shared_ptr<DocumentImpl>& document);

    /// The document when the cache holds it loaded; empty otherwise. Never
    /// loads (the recorder takes a removed document's name from it).
    [[nodiscard]] std::shared_ptr<DocumentImpl> findCachedDocument(const Object::ID& id) const;

    [[nodiscard]] bool isReady() const noexcept { return !m_notReady.load(); }
    /// The cache itself, for the kernel's own callers and tests.
    [[nodiscard]] DocumentCache& cache() noexcept { return m_cache; }

    // For tests.

    /// Empties the cache and sets its reload mark, so the next read lists
    /// the identifiers of whatever storage is open then; document objects
    /// handed out before are never written again. Listeners stay.
    void reset();

private:
    friend class Shareton<DocumentManagerImpl>;
    /// Takes the storage owner and makes the cache with its reload mark set.
    DocumentManagerImpl();

    const std::shared_ptr<Storage> m_storage;
    std::atomic<bool> m_notReady{false};
    DocumentCache m_cache;
};

} // namespace CQ
