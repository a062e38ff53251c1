/*
 * Gives callers one entry to the documents by looking up the implementation anew for each call and
 * passing the call on. When the implementation has gone, calls that return a Result answer
 * NotReady and yes/no questions answer false. Saving and removing add steps of their own: a
 * successful save queues two events, and a removal gathers the document's file identifiers first,
 * then lends the implementation a callback that queues one event per file. A folder is removed by
 * listing its subtree from storage and sending each entry down the single-document path.
 */
#include "documents/DocumentManager.h"

#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/EventRecorder.h"
#include "documents/ModelContext.h"
#include "records/Document.h"
#include "storage/DocumentsStorage.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"

#include <exception>

namespace CQ {

namespace {

// The update-time bit of the document's field mask (kind DocumentPropertiesChanged).
constexpr int UpdateDateField = 8;

// The implementation, or empty at process exit once it has gone.
std::shared_ptr<DocumentManagerImpl> implementation()
{
    try {
        // Only std::bad_weak_ptr turns into an empty pointer; any other exception from
        // getInstance() reaches the caller.
        return DocumentManagerImpl::getInstance();
    } catch (const std::bad_weak_ptr&) {
        return {};
    }
}

// The implementation and its document `id`: NotReady once the
// implementation has gone, Failed when it has no such document.
Result cachedDocument(const Object::ID& id, std::shared_ptr<DocumentManagerImpl>& impl,
                      std::shared_ptr<DocumentImpl>& document)
{
    // Set even when the document is not found, and held by the caller so the implementation stays
    // alive for the rest of its operation.
    impl = implementation();
    if (!impl)
        return Result::NotReady;
    // Every lookup error is folded into Failed, so callers cannot tell the causes apart.
    return impl->getDocumentImpl(id, document) == Result::Ok ? Result::Ok : Result::Failed;
}

} // namespace

Result DocumentManager::getDocumentIDs(std::vector<Object::ID>& ids)
{
    const auto impl = implementation();
    return impl ? impl->getDocumentIDs(ids) : Result::NotReady;
}

Result DocumentManager::findDocuments(const SQLRequest<SelectDocuments>& request,
                                      std::vector<Object::ID>& ids)
{
    const auto impl = implementation();
    return impl ? impl->findDocuments(request, ids) : Result::NotReady;
}

Result DocumentManager::getDocument(const Object::ID& id, std::shared_ptr<Document>& document)
{
    const auto impl = implementation();
    return impl ? impl->getDocument(id, document) : Result::NotReady;
}

void DocumentManager::shutdown()
{
    // The pointer taken here keeps the implementation alive until its shutdown() returns; with
    // none left, the call does nothing.
    if (const auto impl = implementation())
        impl->shutdown();
}

Result DocumentManager::saveDocument(const std::shared_ptr<Document>& document,
                                     DocumentPreviewProvider& provider)
{
    const auto impl = implementation();
    if (!impl)
        return Result::NotReady;
    const Result saved = impl->saveDocument(document, provider, false);
    // Any result other than Ok leaves here, so no event is queued for it.
    if (saved != Result::Ok)
        return saved;
    const Document::ID id = document->getID();
    const auto recorder = eventRecorder();
    recorder->queueDocumentFieldsUpdated(id, UpdateDateField);
    recorder->queueDocumentEvent93(id);
    return Result::Ok;
}

Result DocumentManager::refreshPreview(const std::shared_ptr<Document>& document,
                                       DocumentPreviewProvider& provider)
{
    const auto impl = implementation();
    return impl ? impl->refreshPreview(document, provider) : Result::NotReady;
}

Result DocumentManager::saveAll()
{
    const auto impl = implementation();
    return impl ? impl->saveAll() : Result::NotReady;
}

Result DocumentManager::removeDocument(const Object::ID& id)
{
    std::shared_ptr<DocumentManagerImpl> impl;
    std::shared_ptr<DocumentImpl> document;
    const Result found = cachedDocument(id, impl, document);
    if (found != Result::Ok)
        return found;
    if (!document->isFolder())
        return removeOneDocument(id);

    // The folder first, then everything below it.
    std::vector<Object::ID> subtree;
    // Stays NotReady when the storage is closed or has no documents storage, so neither case needs
    // a branch of its own.
    Result listed = Result::NotReady;
    try {
        const auto storage = Storage::getInstance();
        if (const auto documents = storage->isOpen() ? storage->documentsStorage() : nullptr)
            listed = documents->getSubtree(id, subtree);
    } catch (const std::exception&) {
        listed = Result::NotReady;
    }
    // The list should hold at least the folder itself, so an empty one is never a success: Ok with
    // no entries becomes Failed, and a listing error is returned as it is.
    if (subtree.empty())
        return listed == Result::Ok ? Result::Failed : listed;
    for (const Object::ID& entry : subtree) {
        // Each entry passes its own permission check. If the subtree is F, A, B and A is refused,
        // F is already gone, B is not tried and the caller gets A's result.
        const Result removed = removeOneDocument(entry);
        if (removed != Result::Ok)
            return removed;
    }
    return Result::Ok;
}

Result DocumentManager::removeOneDocument(const Object::ID& id)
{
    std::shared_ptr<DocumentManagerImpl> impl;
    std::shared_ptr<DocumentImpl> document;
    const Result found = cachedDocument(id, impl, document);
    if (found != Result::Ok)
        return found;

    std::int64_t userID = 0;
    // The && keeps the comparison from running on the initial 0: without a signed-in user,
    // isAuthor is simply false.
    const bool isAuthor = Model::signedInUser(userID) == Result::Ok &&
                          document->getAuthorParticipant().id == DocumentParticipant::ID::fromUser(userID);
    // An author may remove in any state, others only a completed document. Nothing has been
    // changed yet at this point.
    if (!isAuthor && document->getState() != Document::StateCompleted)
        return Result::Unavailable;

    // Collected before anything goes: the field images, the preview, the PDF.
    const std::shared_ptr<DocumentContentImpl> content = document->getContentImpl();
    // The order here is the order of the queued events: three field images give five entries, with
    // the preview fourth and the PDF last.
    std::vector<Object::ID> files = content->getAnnotationStoreImpl()->getAnnotationFileIDs();
    files.push_back(document->getPreviewFileID());
    files.push_back(content->getPdfFileID());
    document.reset();

    // The removal itself (DocumentRemoved) is stored before the rows go and handed on
    // by the removal; its files follow it, recorded inside the removal.
    return impl->removeDocument(id, [&id, &files] {
        // The callback borrows id and files by reference, so it must run before
        // impl->removeDocument() returns.
        const auto recorder = eventRecorder();
        for (const Object::ID& fileID : files)
            recorder->queueFileEvent(id, fileID);
    });
}

bool DocumentManager::isWaitingFor(const std::shared_ptr<Document>& document,
                                   const DocumentParticipant::ID& participant)
{
    const auto impl = implementation();
    // False also covers an implementation that has gone, so it does not prove that nobody is
    // waited for.
    return impl && impl->isWaitingFor(document, participant);
}

bool DocumentManager::isReadyToSend(const std::shared_ptr<Document>& document,
                                    const DocumentParticipant::ID& participant)
{
    const auto impl = implementation();
    return impl && impl->isReadyToSend(document, participant);
}

bool DocumentManager::canArchiveDocument(const std::shared_ptr<Document>& document, std::int64_t userID)
{
    const auto impl = implementation();
    return impl && impl->canArchiveDocument(document, userID);
}

Result DocumentManager::addListener(const std::shared_ptr<Listener>& listener)
{
    const auto impl = implementation();
    // Registers with the implementation rather than with this object's own Broadcaster base, since
    // the model's events are broadcast there.
    return impl ? impl->addListener(listener) : Result::NotReady;
}

Result DocumentManager::removeListener(const std::shared_ptr<Listener>& listener)
{
    const auto impl = implementation();
    // Must go to the same broadcaster that took the registration.
    return impl ? impl->removeListener(listener) : Result::NotReady;
}

} // namespace CQ
