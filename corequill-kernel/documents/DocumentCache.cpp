#include "documents/DocumentCache.h"

#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/EventRecorder.h"
#include "files/manager/FileManager.h"
#include "foundation/Log.h"
#include "session/SessionImpl.h"
#include "storage/DocumentsStorage.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace CQ {

namespace {

// The documents storage while the owner holds all six storages open; empty
// otherwise.
std::shared_ptr<DocumentsStorage> openDocuments(const Storage& storage)
{
    if (!storage.isOpen())
        return {};
    return storage.documentsStorage();
}

bool isSignedIn()
{
    try {
        return SessionImpl::getInstance()->isLoggedIn();
    } catch (const std::bad_weak_ptr&) {
        // Process exit: nobody is signed in any more.
        return false;
    }
}

// The documents storage a document may be written into: empty when the
// storage is closed or nobody is signed in. The sign-in is checked after
// taking the storage: a clear() for the next user comes before that user's
// storage opens, so an object of the previous user is refused here rather
// than written there.
std::shared_ptr<DocumentsStorage> writableDocuments(const Storage& storage)
{
    std::shared_ptr<DocumentsStorage> documents = openDocuments(storage);
    if (!documents || !isSignedIn())
        return {};
    return documents;
}

// Gives an object of no generation yet `generation`; true when the object
// belongs to it. Called under the table mutex.
bool belongsTo(DocumentImpl& document, std::uint64_t generation)
{
    const std::uint64_t stamp = document.cacheGeneration();
    if (stamp == 0)
        document.setCacheGeneration(generation);
    return stamp == 0 || stamp == generation;
}

} // namespace

DocumentCache::DocumentCache(std::shared_ptr<Storage> storage)
    : m_storage(std::move(storage))
{
    m_table.max_load_factor(1.0F);
}

DocumentCache::~DocumentCache() = default;

Result DocumentCache::reloadIfMarked()
{
    // A clear() between the read and the install makes the list stale: read
    // again, a few times at most.
    constexpr int Attempts = 3;
    try {
        for (int attempt = 0; attempt < Attempts && m_reload.load(); ++attempt) {
            std::uint64_t generation = 0;
            {
                const std::lock_guard lock(m_mutex);
                generation = m_generation;
            }

            // Read the list with no lock of ours held.
            const std::shared_ptr<DocumentsStorage> documents = openDocuments(*m_storage);
            if (!documents)
                return Result::NotReady;
            std::vector<Object::ID> ids;
            const Result read = documents->getDocumentIDs(ids);
            // The storage answers Failed for a table without rows: on a
            // storage that is still open that is an empty list.
            if (read != Result::Ok && !(read == Result::Failed && ids.empty() && m_storage->isOpen()))
                return Result::NotReady;

            const std::lock_guard lock(m_mutex);
            if (generation != m_generation)
                // Cleared meanwhile: the list may be another user's.
                continue;
            if (!m_reload.load())
                // Another caller installed the list meanwhile.
                return Result::Ok;
            // Entries already in the table came from store() in this
            // generation: written after (or while) the list was read, so
            // they stay.
            m_table.max_load_factor(1.0F);
            m_table.reserve(m_table.size() + ids.size());
            for (const Object::ID& id : ids)
                m_table.emplace(id, nullptr);
            m_reload = false;
            return Result::Ok;
        }
        return m_reload.load() ? Result::NotReady : Result::Ok;
    } catch (const std::exception&) {
        return Result::NotReady;
    }
}

Result DocumentCache::getIDs(std::vector<Object::ID>& ids)
{
    if (reloadIfMarked() != Result::Ok)
        return Result::NotReady;
    try {
        std::vector<Object::ID> listed;
        {
            const std::lock_guard lock(m_mutex);
            listed.reserve(m_table.size());
            for (const auto& entry : m_table)
                listed.push_back(entry.first);
        }
        ids = std::move(listed);
        return Result::Ok;
    } catch (const std::exception&) {
        return Result::NotReady;
    }
}

Result DocumentCache::get(const Object::ID& id, std::shared_ptr<DocumentImpl>& document)
{
    try {
        if (!m_storage->isOpen() || reloadIfMarked() != Result::Ok)
            return Result::NotReady;
        // The caller's earlier object, if any, is let go outside the mutex.
        std::shared_ptr<DocumentImpl> held;
        std::uint64_t generation = 0;
        {
            const std::lock_guard lock(m_mutex);
            const auto found = m_table.find(id);
            if (found == m_table.end())
                return Result::Failed;
            held = found->second;
            generation = m_generation;
        }
        if (held) {
            document = std::move(held);
            return Result::Ok;
        }

        // Load with no lock of ours held; several callers may load the same
        // document at once, and the first to install it wins.
        if (!isSignedIn())
            return Result::Failed;
        const std::shared_ptr<DocumentsStorage> documents = openDocuments(*m_storage);
        if (!documents)
            return Result::Failed;
        DocumentsStorage::Records records;
        if (documents->loadDocument(id, records) != Result::Ok)
            return Result::Rejected;
        std::shared_ptr<DocumentImpl> loaded = DocumentImpl::fromRecords(records);
        if (!loaded)
            return Result::Rejected;

        {
            const std::lock_guard lock(m_mutex);
            const auto found = m_table.find(id);
            // Cleared meanwhile (perhaps for another user), or erased.
            if (generation != m_generation || found == m_table.end())
                return Result::Failed;
            // Another caller's load may have been installed meanwhile: that
            // object wins, ours goes.
            if (!found->second) {
                loaded->setCacheGeneration(generation);
                found->second = loaded;
            }
            held = found->second;
        }
        document = std::move(held);
        return Result::Ok;
    } catch (const std::exception&) {
        return Result::Rejected;
    }
}

std::shared_ptr<DocumentImpl> DocumentCache::findLoaded(const Object::ID& id) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_table.find(id);
    return found == m_table.end() ? nullptr : found->second;
}

Result DocumentCache::store(const std::shared_ptr<DocumentImpl>& document)
{
    if (!document)
        return Result::Invalid;
    try {
        const std::shared_ptr<DocumentsStorage> documents = writableDocuments(*m_storage);
        if (!documents)
            return Result::NotReady;
        std::uint64_t generation = 0;
        {
            const std::lock_guard lock(m_mutex);
            generation = m_generation;
            if (!belongsTo(*document, generation))
                return Result::NotReady;
        }
        (void)reloadIfMarked();
        const Result written = document->saveTo(*documents);
        if (written != Result::Ok)
            return written;
        std::vector<Entry> entries{{document->getID(), document}};
        return install(generation, entries);
    } catch (const std::exception&) {
        return Result::Rejected;
    }
}

Result DocumentCache::storeAll(const std::vector<std::shared_ptr<DocumentImpl>>& documents)
{
    try {
        const std::shared_ptr<DocumentsStorage> storage = writableDocuments(*m_storage);
        if (!storage)
            return Result::NotReady;

        // This generation's objects, each once, by ascending identifier: the
        // order their write locks are taken in.
        std::vector<Entry> ordered;
        ordered.reserve(documents.size());
        std::uint64_t generation = 0;
        {
            const std::lock_guard lock(m_mutex);
            generation = m_generation;
            for (const std::shared_ptr<DocumentImpl>& document : documents) {
                if (document && belongsTo(*document, generation))
                    ordered.emplace_back(Object::ID(), document);
            }
        }
        for (auto& entry : ordered)
            entry.first = entry.second->getID();
        std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
            return a.first < b.first || (!(b.first < a.first) && a.second < b.second);
        });
        ordered.erase(std::unique(ordered.begin(), ordered.end(),
                                  [](const auto& a, const auto& b) { return a.second == b.second; }),
                      ordered.end());
        (void)reloadIfMarked();

        // Every write lock is held from the copy of a document's records to
        // the commit, so the rows written are the newest copy, as saveTo()
        // makes sure for one document. A document removed meanwhile is left
        // out: its rows stay gone.
        std::vector<std::unique_lock<std::mutex>> locks;
        std::vector<DocumentsStorage::Records> records;
        std::vector<Entry> written;
        locks.reserve(ordered.size());
        records.reserve(ordered.size());
        written.reserve(ordered.size());
        for (auto& entry : ordered) {
            std::unique_lock<std::mutex> lock = entry.second->lockForWrite();
            if (entry.second->isRemoved())
                continue;
            records.push_back(entry.second->records());
            locks.push_back(std::move(lock));
            written.push_back(std::move(entry));
        }
        const Result result = storage->saveDocuments(records);
        locks.clear();
        if (result != Result::Ok)
            return result;
        return install(generation, written);
    } catch (const std::exception&) {
        return Result::Rejected;
    }
}

Result DocumentCache::install(std::uint64_t generation, std::vector<Entry>& entries)
{
    {
        const std::lock_guard lock(m_mutex);
        // Cleared meanwhile: the table is the next generation's.
        if (generation != m_generation)
            return Result::NotReady;
        for (auto& entry : entries)
            m_table[entry.first].swap(entry.second);
    }
    // The objects the entries held before are let go by the caller, outside
    // the mutex.
    return Result::Ok;
}

Result DocumentCache::remove(const Object::ID& id, const std::function<void()>& beforeErase,
                             Recording recording)
{
    try {
        const std::shared_ptr<DocumentsStorage> documents = openDocuments(*m_storage);
        if (!documents)
            return Result::NotReady;
        std::shared_ptr<DocumentImpl> document;
        const Result found = get(id, document);
        if (found != Result::Ok)
            return found;

        // The removal is in the events queue before the rows go, so no crash
        // and no failed write in between can keep it from the server.
        // One recorder from the write to the hand-on: the row is its own
        // until handed on or taken back.
        const std::shared_ptr<EventRecorder> recorder = eventRecorder();
        StoredEvent removal;
        if (recording == Recording::Removal) {
            removal = recorder->storeDocumentRemoved(id);
            if (removal.rowID <= 0) {
                Log::warning("documents", "remove: the removal of document " + id.toString() +
                                              " could not be stored; the document is kept");
                return Result::Unavailable;
            }
        }
        const std::shared_ptr<EventsStorage> events = m_storage->eventsStorage();

        // Marked removed and its rows deleted under its write lock: from here
        // on no late change of this object writes them back.
        const Result removed = document->removeFrom(*documents);
        if (removed != Result::Ok) {
            if (removal.rowID > 0 && !recorder->takeBackStoredEvent(removal))
                Log::warning("documents",
                             "remove: document " + id.toString() +
                                 " was not removed but its queued removal could not be taken back");
            return removed;
        }

        const std::shared_ptr<DocumentContentImpl> content = document->getContentImpl();
        std::vector<Object::ID> files = content->getAnnotationStoreImpl()->getAnnotationFileIDs();
        files.push_back(document->getPreviewFileID());
        files.push_back(content->getPdfFileID());

        // Nothing else of the document goes to the server.
        if (events) {
            using Request = EventsStorage::Request;
            Request others = Request::byDocumentID(id);
            if (removal.rowID > 0)
                others = others && Request("eventID<>" + std::to_string(removal.rowID));
            (void)events->removeEvents(others);
        }
        content->cancel();
        const std::shared_ptr<FileManager> fileManager = FileManager::getInstance();
        for (const Object::ID& fileID : files)
            if (!fileID.isZero())
                fileManager->releaseFile(fileID);

        // Pushed at once, ahead of whatever the caller records after it.
        if (removal.rowID > 0)
            recorder->queueStoredEvent(removal);
        if (beforeErase)
            beforeErase();

        std::shared_ptr<DocumentImpl> erased;
        {
            const std::lock_guard lock(m_mutex);
            const auto entry = m_table.find(id);
            if (entry != m_table.end()) {
                erased = std::move(entry->second);
                m_table.erase(entry);
            }
        }
        // The cache's reference goes here, outside the mutex.
        return Result::Ok;
    } catch (const std::exception&) {
        return Result::Rejected;
    }
}

void DocumentCache::saveAll()
{
    try {
        const std::shared_ptr<DocumentsStorage> documents = openDocuments(*m_storage);
        if (!documents)
            return;
        std::vector<std::shared_ptr<DocumentImpl>> loaded;
        {
            const std::lock_guard lock(m_mutex);
            for (const auto& entry : m_table)
                if (entry.second)
                    loaded.push_back(entry.second);
        }
        for (const std::shared_ptr<DocumentImpl>& document : loaded)
            if (document->hasChanges())
                (void)document->saveTo(*documents);
    } catch (const std::exception&) {
        // Saving everything is a last resort at exit: what failed stays
        // changed in memory.
    }
}

void DocumentCache::clear()
{
    Table dropped;
    {
        const std::lock_guard lock(m_mutex);
        dropped.swap(m_table);
        m_table.max_load_factor(1.0F);
        ++m_generation;
        m_reload = true;
    }
    // The documents are released here, outside the table mutex: a last owner
    // destroys its document with no lock of ours held.
}

} // namespace CQ
