#pragma once

#include "documents/ObjectIDHash.h"
#include "foundation/Object.h"
#include "foundation/Result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace CQ {

class DocumentImpl;
class Storage;

/// The documents known on this device: one entry per row of the documents
/// table (documents, templates and folders alike), each holding the document
/// object once it was first asked for, so every caller of one identifier
/// gets the same object until the entry is erased or the cache cleared.
///
/// The identifier list is read from the documents storage on first use after
/// construction or clear() (the reload mark); later creations and server
/// arrivals enter through store(). On an open storage an empty table (the
/// storage answers Failed with no rows) is an empty list, not a failure.
///
/// Locking: the table mutex guards the hash table and nothing else; it is a
/// record mutex of the lock order in DocumentManagerImpl.h. No load, no write
/// and no call out happens under it: get() looks the entry up, releases the
/// mutex, loads the document from storage, then installs it only if the
/// entry is still there and still empty (else the installed object wins, or
/// Failed when the entry has gone); store() writes the document first
/// (DocumentImpl::saveTo, under the document's write lock) and only then
/// records the entry. clear() starts a new generation: a list read or a
/// document loaded before it is not installed after it, so another user's
/// documents never enter the table. Each document object carries the
/// generation it belongs to (DocumentImpl::cacheGeneration): the one it was
/// loaded in, or for an object the cache never loaded (DocumentImpl::create,
/// a record from the server) the one of its first store(). store() writes
/// only objects of the current generation, so an object the interface still
/// holds from the previous user is never written into the next user's
/// storage. The reload mark is atomic. All operations may be called from any
/// thread.
class DocumentCache
{
public:
    /// Empty, with the reload mark set.
    explicit DocumentCache(std::shared_ptr<Storage> storage);
    ~DocumentCache();

    DocumentCache(const DocumentCache&) = delete;
    DocumentCache& operator=(const DocumentCache&) = delete;

    /// Every entry's identifier, in the table's order: Ok, or NotReady when
    /// the list cannot be read (storage closed).
    [[nodiscard]] Result getIDs(std::vector<Object::ID>& ids);

    /// The entry's document, loaded from the documents storage on first use
    /// while a user is signed in. NotReady: storage closed or list unreadable;
    /// Failed: no entry, or nobody signed in for a load; Rejected (9): the
    /// load failed (the entry stays empty).
    [[nodiscard]] Result get(const Object::ID& id, std::shared_ptr<DocumentImpl>& document);

    /// The entry's document when it is loaded; empty otherwise. Never loads,
    /// never reloads the list.
    [[nodiscard]] std::shared_ptr<DocumentImpl> findLoaded(const Object::ID& id) const;

    /// Writes the whole document, then makes its entry hold this object
    /// (added when missing, replaced when it held another object or none).
    /// Invalid for an empty pointer; NotReady, with nothing written, when the
    /// storage is closed, nobody is signed in or the object belongs to an
    /// earlier generation (an object of none takes the current one); Failed
    /// (3), writing nothing, for a document removed through remove()
    /// (DocumentImpl::saveTo refuses it); NotReady also when the cache was
    /// cleared during the write (the entry is not recorded); else the write's
    /// result (Rejected when it failed; the entry is then left as it was).
    [[nodiscard]] Result store(const std::shared_ptr<DocumentImpl>& document);
    /// store() of several documents in one transaction of the documents
    /// storage (DocumentsStorage::saveDocuments), each under its write lock,
    /// taken in ascending identifier order. Removed documents and objects of
    /// an earlier generation are skipped. Ok, or the first failure (nothing
    /// of that transaction written then).
    [[nodiscard]] Result storeAll(const std::vector<std::shared_ptr<DocumentImpl>>& documents);
    /// Whether a removal goes to the server: the user's own removal does,
    /// a removal the server made (or a local clean-up) does not.
    enum class Recording
    {
        None,
        Removal,
    };

    /// Removes the document locally: NotReady (5) storage closed; the
    /// lookup's code (get(), loading when needed); with Recording::Removal
    /// the removal (DocumentRemoved) is then written to the events queue
    /// (EventRecorder::storeDocumentRemoved) before anything goes, and a
    /// queue that refuses it refuses the removal: Unavailable (4), logged,
    /// the document kept. Then, under the document's write lock, marks it
    /// removed and deletes its rows (DocumentImpl::removeFrom) — a failure
    /// is returned and nothing else happens (the mark is taken back, and so
    /// is the written removal); then deletes the document's other queued
    /// events, releases its preview, PDF and field-image files in the file
    /// store, asks a running content transfer to stop, hands the written
    /// removal on (EventRecorder::queueStoredEvent) and erases the entry;
    /// Ok. A crash after the removal was written leaves it queued for the
    /// next pass. No lock of the cache is held while the storage or the
    /// file store works. `beforeErase`, when given, runs last before the
    /// entry is erased (the entry still holds the document, the removal is
    /// handed on), with no lock of the cache held; it must not throw.
    [[nodiscard]] Result remove(const Object::ID& id, const std::function<void()>& beforeErase = {},
                                Recording recording = Recording::None);

    /// Writes every loaded document that has unsaved changes, while the
    /// storage is open; a failed write is skipped, changed flags stay.
    void saveAll();

    /// Empties the table and sets the reload mark.
    void clear();

private:
    using Table = std::unordered_map<Object::ID, std::shared_ptr<DocumentImpl>, ObjectIDHash>;
    using Entry = std::pair<Object::ID, std::shared_ptr<DocumentImpl>>;

    /// Reads the identifier list when the reload mark is set: Ok, or NotReady
    /// with the mark kept. Reads outside the table mutex; installs under it
    /// (one empty entry per identifier; entries store() made meanwhile stay,
    /// their rows being written after the read began) and clears the mark,
    /// only while the mark is still set and the generation is the one the
    /// read began in.
    Result reloadIfMarked();
    /// Under the table mutex, makes each entry's identifier hold its object,
    /// leaving in `entries` the objects held before: Ok, or NotReady with
    /// nothing changed when the cache was cleared since `generation` began.
    Result install(std::uint64_t generation, std::vector<Entry>& entries);

    const std::shared_ptr<Storage> m_storage;
    std::atomic<bool> m_reload{true};
    mutable std::mutex m_mutex;
    /// Maximum load factor 1.0. Guarded by m_mutex.
    Table m_table;
    /// Raised by clear(); starts at 1, as 0 marks a document object of no
    /// generation yet. Guarded by m_mutex.
    std::uint64_t m_generation = 1;
};

} // namespace CQ
