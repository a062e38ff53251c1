#include "documents/DocumentManagerImpl.h"

#include "documents/DocumentImpl.h"
#include "documents/DocumentWriteBatch.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"

#include <exception>
#include <utility>

namespace CQ {

DocumentManagerImpl::DocumentManagerImpl()
    : m_storage(Storage::getInstance())
    , m_cache(m_storage)
{}

DocumentManagerImpl::~DocumentManagerImpl()
{
    // The fallback for an application that did not call shutdown(); after
    // one, only the final save runs again.
    shutdown();
}

Result DocumentManagerImpl::getDocumentImpl(const Object::ID& id, std::shared_ptr<DocumentImpl>& document)
{
    if (!isReady())
        return Result::NotReady;
    return m_cache.get(id, document);
}

Result DocumentManagerImpl::getDocument(const Object::ID& id, std::shared_ptr<Document>& document)
{
    std::shared_ptr<DocumentImpl> found;
    const Result result = getDocumentImpl(id, found);
    if (result == Result::Ok)
        document = std::move(found);
    return result;
}

Result DocumentManagerImpl::getDocumentIDs(std::vector<Object::ID>& ids)
{
    try {
        if (!isReady() || !m_storage->isOpen())
            return Result::NotReady;
        return m_cache.getIDs(ids);
    } catch (const std::exception&) {
        return Result::NotReady;
    }
}

Result DocumentManagerImpl::findDocuments(const SQLRequest<SelectDocuments>& request,
                                          std::vector<Object::ID>& ids)
{
    try {
        if (!isReady() || !m_storage->isOpen())
            return Result::NotReady;
        const std::shared_ptr<DocumentsStorage> documents = m_storage->documentsStorage();
        if (!documents)
            return Result::NotReady;
        std::vector<Object::ID> found;
        Result result = documents->getDocumentIDs(request, found);
        // The storage answers Failed when no row matches: on a storage that
        // is still open that is an empty answer, not a failure.
        if (result == Result::Failed && found.empty())
            result = m_storage->isOpen() ? Result::Ok : Result::NotReady;
        if (result == Result::Ok)
            ids = std::move(found);
        return result;
    } catch (const std::exception&) {
        return Result::NotReady;
    }
}

Result DocumentManagerImpl::markDirty(const std::shared_ptr<DocumentImpl>& document)
{
    if (!document)
        return Result::Invalid;
    if (!isReady())
        return Result::NotReady;
    // A document removed through the cache never gets its rows back. The
    // write itself checks again under the document's write lock, for a
    // removal that comes after this test.
    if (document->isRemoved())
        return Result::Failed;
    // A batch open on this thread writes the document with the others it
    // gathers; its flush makes the cache's own checks.
    if (DocumentWriteBatch* batch = DocumentWriteBatch::current()) {
        batch->keep(document);
        return Result::Ok;
    }
    return m_cache.store(document);
}

std::shared_ptr<DocumentImpl> DocumentManagerImpl::findCachedDocument(const Object::ID& id) const
{
    return m_cache.findLoaded(id);
}

void DocumentManagerImpl::reset()
{
    stopThreads(ThreadRole::Transfer);
    stopThreads(ThreadRole::Background);
    m_cache.clear();
    {
        // After shutdown() the worker has gone; the next task makes one.
        const std::lock_guard lock(m_workerMutex);
        m_shutDown = false;
    }
    m_notReady = false;
}

} // namespace CQ
