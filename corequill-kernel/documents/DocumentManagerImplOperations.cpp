#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/EventRecorder.h"
#include "documents/ModelContext.h"
#include "foundation/LockFreeWorker.h"
#include "foundation/Log.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/DocumentEvents.h"
#include "storage/DocumentsStorage.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "sync/ProtoEventer.h"

#include <exception>
#include <functional>
#include <set>
#include <utility>

namespace CQ {

namespace {

constexpr const char* FolderName = "Untitled folder";

// The record that makes the signed-in user the author of a new entry.
DocumentParticipant authorRecord(std::int64_t userID, bool folder)
{
    DocumentParticipant author;
    author.id = DocumentParticipant::ID::fromUser(userID);
    author.role = DocumentParticipant::RoleAuthor;
    author.status = folder ? DocumentParticipant::StatusNone : DocumentParticipant::StatusUnread;
    author.color = DocumentParticipant::AuthorColor;
    return author;
}

// The events storage while the storage owner has it open; empty otherwise.
std::shared_ptr<EventsStorage> openEvents(const Storage& storage)
{
    return storage.isOpen() ? storage.eventsStorage() : nullptr;
}

std::shared_ptr<DocumentsStorage> openDocuments(const Storage& storage)
{
    return storage.isOpen() ? storage.documentsStorage() : nullptr;
}

// Clears the history and the changed flag of a document whose new state was
// just stored: the steps before it can no longer be undone.
void settle(DocumentImpl& document)
{
    if (const auto store = document.getContentImpl()->getAnnotationStoreImpl())
        store->clear();
    document.setChanged(false);
}

} // namespace

// Shared parts of the creation tasks.

Result DocumentManagerImpl::newDocument(const PDF& pdf, std::uint32_t pageCount, const Object::ID& parentID,
                                        std::shared_ptr<DocumentImpl>& document)
{
    std::int64_t userID = 0;
    if (Model::signedInUser(userID) != Result::Ok)
        return Result::NotReady;
    const auto created = DocumentImpl::create(parentID);
    if (!created)
        return Result::Rejected;
    (void)created->syncEncryptionKeys();
    created->setAuthor(authorRecord(userID, false));
    const Result attached = created->setPdf(pdf.path, pdf.password);
    if (attached != Result::Ok)
        return attached;
    created->getContentImpl()->setPageCount(static_cast<std::int32_t>(pageCount));
    // Writes the new document at once (markDirty): the PDF's file row now
    // has a document that names it.
    created->setChanged(true);
    document = created;
    return Result::Ok;
}

Result DocumentManagerImpl::copyDocument(const std::shared_ptr<DocumentImpl>& source,
                                         std::shared_ptr<DocumentImpl>& copy)
{
    try {
        const auto content = source->getContentImpl();
        const std::int32_t count = content->getPageCount();
        const std::uint32_t pageCount = count < 0 ? 0U : static_cast<std::uint32_t>(count);
        auto [path, password] = content->getPdf();

        std::shared_ptr<DocumentImpl> made;
        const Result result =
            newDocument(PDF{std::move(path), std::move(password)}, pageCount, source->getParentID(), made);
        if (result != Result::Ok)
            return result;
        made->setName(source->getName());

        const auto sourceStore = content->getAnnotationStoreImpl();
        AnnotationStoreData pages;
        for (std::uint32_t page = 0; page < pageCount; ++page) {
            std::vector<Object::ID> ids;
            if (sourceStore->getAnnotationIDsOnPage(page, ids) != Result::Ok)
                continue;
            for (const Object::ID& id : ids) {
                std::shared_ptr<AnnotationImpl> field;
                if (sourceStore->getAnnotation(id, field) != Result::Ok || !field)
                    continue;
                const auto clone = AnnotationImpl::cloneForDocument(*field, made);
                pages[page].emplace(clone->getID(), clone);
            }
        }
        // One replacement of the whole map: no steps, no field events.
        const auto store = made->getContentImpl()->getAnnotationStoreImpl();
        store->setData(std::move(pages));
        store->setPageCount(pageCount);
        copy = std::move(made);
        return Result::Ok;
    } catch (const std::exception&) {
        return Result::Rejected;
    }
}

Result DocumentManagerImpl::storeCreated(const std::shared_ptr<DocumentImpl>& document, Object::ID& newID)
{
    const Result result = m_cache.store(document);
    if (result != Result::Ok)
        return result;
    newID = document->getID();
    eventRecorder()->queueDocumentCreated(newID);
    return Result::Ok;
}

// Creations.

Result DocumentManagerImpl::createDocument(const PDF& pdf, std::uint32_t pageCount,
                                           const Object::ID& parentID, Object::ID& newID)
{
    return postTask([&] {
        std::shared_ptr<DocumentImpl> document;
        const Result result = newDocument(pdf, pageCount, parentID, document);
        if (result != Result::Ok)
            return result;
        return storeCreated(document, newID);
    });
}

Result DocumentManagerImpl::createTemplateFromPDF(const PDF& pdf, std::uint32_t pageCount, Object::ID& newID)
{
    return postTask([&] {
        std::shared_ptr<DocumentImpl> document;
        const Result result = newDocument(pdf, pageCount, Object::ID(), document);
        if (result != Result::Ok)
            return result;
        document->setState(Document::StateTemplate);
        return storeCreated(document, newID);
    });
}

Result DocumentManagerImpl::createFolder(const Object::ID& parentID, Object::ID& newID, Document::State state)
{
    return postTask([&] {
        // Checked although posting did: a folder must never be authored by
        // nobody when the user signs out meanwhile.
        std::int64_t userID = 0;
        if (Model::signedInUser(userID) != Result::Ok)
            return Result::NotReady;
        const auto folder = DocumentImpl::create(parentID);
        if (!folder)
            return Result::Rejected;
        (void)folder->syncEncryptionKeys();
        // An addition, as stored words have always been made.
        folder->setState(state + Document::FolderFlag);
        folder->setName(FolderName);
        folder->setAuthor(authorRecord(userID, true));
        return storeCreated(folder, newID);
    });
}

Result DocumentManagerImpl::copyCachedDocument(const Object::ID& sourceID, bool needLocalPdf,
                                               std::shared_ptr<DocumentImpl>& copy)
{
    std::shared_ptr<DocumentImpl> source;
    const Result result = m_cache.get(sourceID, source);
    if (result != Result::Ok)
        return result;
    if (needLocalPdf && !source->getContentImpl()->isPdfLocal())
        return Result::Rejected;
    return copyDocument(source, copy);
}

Result DocumentManagerImpl::cloneDocument(const Object::ID& sourceID, Object::ID& newID)
{
    return postTask([&] {
        std::shared_ptr<DocumentImpl> copy;
        const Result result = copyCachedDocument(sourceID, false, copy);
        if (result != Result::Ok)
            return result;
        return storeCreated(copy, newID);
    });
}

Result DocumentManagerImpl::createDocumentFromTemplate(const Object::ID& templateID,
                                                       const Object::ID& parentID, Object::ID& newID)
{
    return postTask([&] {
        std::shared_ptr<DocumentImpl> copy;
        const Result result = copyCachedDocument(templateID, true, copy);
        if (result != Result::Ok)
            return result;
        // The creation request carries the folder: a separate move pushed
        // before the server knows the document would only fail.
        copy->setParentID(parentID);
        return storeCreated(copy, newID);
    });
}

Result DocumentManagerImpl::createTemplateFromDocument(const Object::ID& documentID, Object::ID& newID,
                                                       const Object::ID& parentID)
{
    return postTask([&, parentID] {
        std::shared_ptr<DocumentImpl> copy;
        const Result result = copyCachedDocument(documentID, true, copy);
        if (result != Result::Ok)
            return result;
        copy->setParentID(parentID);
        copy->setState(Document::StateTemplate);
        return storeCreated(copy, newID);
    });
}

// State changes.

Result DocumentManagerImpl::archiveDocument(const Object::ID& id)
{
    return postTask([&] {
        std::shared_ptr<DocumentImpl> document;
        Result result = m_cache.get(id, document);
        if (result != Result::Ok)
            return result;
        std::int64_t userID = 0;
        if (Model::signedInUser(userID) != Result::Ok)
            return Result::NotReady;
        if (!canArchiveDocument(document, userID))
            return Result::Rejected;
        // Writes the document and records the move to the root, which the
        // server takes before the state change.
        (void)document->changeParentID(Document::ID());
        return moveOn(document, Document::StateArchived, {});
    });
}

Result DocumentManagerImpl::moveOn(const std::shared_ptr<DocumentImpl>& document, Document::State state,
                                   const std::function<void()>& announce)
{
    const Document::ID id = document->getID();
    // The request to move the document on is in the queue before the word
    // the user sees changes: once this answers Ok the change outlives a
    // failed push and a crash, and it leaves only after the document's
    // other rows (a creation or upload the server failed included).
    // One recorder from the write to the hand-on: the row is its own until
    // handed on or taken back.
    const std::shared_ptr<EventRecorder> recorder = eventRecorder();
    const StoredEvent request = recorder->storeDocumentEvent90(id);
    if (request.rowID <= 0) {
        Log::warning("documents", "the state change of document " + id.toString() +
                                      " could not be queued; the document stays as it was");
        return Result::Failed;
    }
    const Document::State before = document->getState();
    document->setState(state);
    if (announce)
        announce();
    const Result result = m_cache.store(document);
    if (result != Result::Ok) {
        document->setState(before);
        if (!recorder->takeBackStoredEvent(request))
            Log::warning("documents", "document " + id.toString() +
                                          " could not be stored and its queued state change (row " +
                                          std::to_string(request.rowID) + ") not taken back");
        return result;
    }
    settle(*document);
    recorder->queueStoredEvent(request);
    return Result::Ok;
}

Result DocumentManagerImpl::tryFinishSigningTask(const std::shared_ptr<DocumentImpl>& document)
{
    if (document->getContentImpl()->hasErrors())
        return Result::Rejected;
    std::int64_t userID = 0;
    if (Model::signedInUser(userID) != Result::Ok)
        return Result::NotReady;
    const DocumentParticipant::ID me = DocumentParticipant::ID::fromUser(userID);
    if (!isReadyToSend(document, me))
        return Result::Rejected;
    document->setState(document->getState() + Document::PendingFlag);
    try {
        broadcast(
            DocumentEventImpl(Event::Info{0, EventKind::DocumentStateChanged}, document->getID(), me, true));
    } catch (const std::exception&) {
        // A listener threw: those not reached yet miss the event.
    }
    const Result result = m_cache.store(document);
    if (result == Result::Ok)
        settle(*document);
    return result;
}

Result DocumentManagerImpl::tryFinishSigningDocument(const std::shared_ptr<DocumentImpl>& document)
{
    if (!document)
        return Result::Invalid;
    return postTask([&] { return tryFinishSigningTask(document); });
}

Result DocumentManagerImpl::tryFinishSigningDocument(const Object::ID& id)
{
    std::shared_ptr<DocumentImpl> document;
    const Result result = getDocumentImpl(id, document);
    if (result != Result::Ok)
        return result;
    return tryFinishSigningDocument(document);
}

Result DocumentManagerImpl::sendOnTask(const std::shared_ptr<DocumentImpl>& document)
{
    std::int64_t userID = 0;
    if (Model::signedInUser(userID) != Result::Ok)
        return Result::NotReady;
    const DocumentParticipant::ID me = DocumentParticipant::ID::fromUser(userID);
    if (!isReadyToSend(document, me))
        return Result::Rejected;
    return moveOn(document, document->getState() + Document::PendingFlag, [&] {
        try {
            broadcast(DocumentEventImpl(Event::Info{0, EventKind::DocumentStateChanged}, document->getID(),
                                        me, true));
        } catch (const std::exception&) {
            // A listener threw: those not reached yet miss the event.
        }
    });
}

Result DocumentManagerImpl::finishSigningDocument(const Object::ID& id)
{
    std::shared_ptr<DocumentImpl> document;
    Result result = getDocumentImpl(id, document);
    if (result != Result::Ok)
        return result;
    result = postTask([&] { return sendOnTask(document); });
    if (result != Result::Ok || !document->getContentImpl()->hasErrors())
        return result;

    // The server failed the document's creation or upload before: the
    // document's rows are pushed again now, in order, the state change
    // last. Whatever still fails stays queued for the next pass.
    try {
        (void)startThread(ThreadRole::Background, [id] {
            std::shared_ptr<ProtoEventer> pump;
            try {
                pump = ProtoEventer::getInstance();
            } catch (const std::exception&) {
                return; // process exit
            }
            pump->pushBy(ProtoEventer::Request::byDocumentID(id), 1);
        });
    } catch (const std::exception&) {
        // No thread: the next pass pushes the rows.
    }
    return result;
}

// Share identifiers.

Result DocumentManagerImpl::requestShareIDForDocument(const Object::ID& id, std::string& shareID)
{
    return postTask([&] {
        const auto documents = openDocuments(*m_storage);
        if (!documents)
            return Result::NotReady;
        std::string stored;
        if (documents->getShareID(id, stored) == Result::Ok) {
            shareID = std::move(stored);
            return Result::Ok;
        }
        // Asked with no lock held: the request waits for the network.
        std::string fromServer = ProtoKernel::getInstance()->documentShareId(id);
        if (fromServer.empty())
            return Result::Failed;
        const Result result = documents->setShareID(id, fromServer);
        if (result != Result::Ok)
            return result;
        // The loaded object too, or its next save would write the old text
        // back.
        if (const auto cached = findCachedDocument(id))
            cached->setShareID(fromServer);
        shareID = std::move(fromServer);
        return Result::Ok;
    });
}

Result DocumentManagerImpl::requestDocumentForShareID(const std::string& shareID, Object::ID& id)
{
    // Filled by the task, read here after the wait.
    DocumentParticipant::ID author;
    bool stored = false;
    Document::ID storedID;
    Document::ID found;

    const Result result = postTask([&] {
        const auto documents = openDocuments(*m_storage);
        if (!documents)
            return Result::NotReady;
        if (documents->getDocumentIDByShareID(shareID, found) == Result::Ok)
            return Result::Ok;
        const auto document = ProtoKernel::getInstance()->documentInfoByShareId(shareID);
        if (!document)
            return Result::Failed;
        // Both keys, so the preview fetched below can be decrypted.
        (void)document->syncEncryptionKeys();
        Result outcome = m_cache.store(document);
        if (outcome != Result::Ok)
            return outcome;
        stored = true;
        author = document->getAuthorParticipant().id;
        storedID = document->getID();
        outcome = documents->getDocumentIDByShareID(shareID, found);
        // Runs on a transfer thread; its end arrives as PreviewDownloaded or PreviewDownloadFailed.
        (void)document->fetchPreview();
        return outcome;
    });

    if (stored) {
        // Only the interface's remote-event listeners learn of it; nothing
        // goes to the server.
        try {
            ProtoEventer::getInstance()->broadcast(
                DocumentEventImpl(Event::Info{0, EventKind::DocumentAdded}, storedID, author));
        } catch (const std::exception&) {
            // The pump has gone at process exit, or a listener threw.
        }
    }
    if (result == Result::Ok)
        id = found;
    return result;
}

// Content files.

void DocumentManagerImpl::cleanContentFiles(bool clearCache)
{
    if (isWorkerThread()) {
        cleanContentFilesTask(clearCache);
        return;
    }
    std::shared_ptr<LockFreeWorker> runner;
    try {
        runner = worker();
    } catch (...) {
    }
    WorkerFuture<void> done;
    bool queued = false;
    if (runner) {
        try {
            done = runner->addTask([this, clearCache] { cleanContentFilesTask(clearCache); });
            queued = true;
        } catch (...) {
            // A stopped worker takes nothing.
        }
    }
    if (!queued) {
        cleanContentFilesTask(clearCache);
        return;
    }
    try {
        done.get();
    } catch (...) {
        // Dropped by a shutdown meanwhile: that shutdown joins the threads
        // itself, and a cache it left is not emptied here.
    }
}

void DocumentManagerImpl::cleanContentFilesTask(bool clearCache) noexcept
{
    // Every fetch is cancelled and joined first, so no download writes a
    // file while the files go.
    try {
        stopThreads(ThreadRole::Transfer);
    } catch (...) {
    }
    try {
        std::vector<Object::ID> ids;
        if (m_cache.getIDs(ids) == Result::Ok) {
            for (const Object::ID& id : ids) {
                try {
                    std::shared_ptr<DocumentImpl> document;
                    if (m_cache.get(id, document) == Result::Ok && document)
                        document->getContentImpl()->cleanFiles(DocumentContentImpl::CleanPdf |
                                                               DocumentContentImpl::CleanImages);
                } catch (...) {
                    // This document keeps its files; the others are cleaned.
                }
            }
        }
    } catch (...) {
    }
    if (clearCache) {
        try {
            m_cache.clear();
        } catch (...) {
        }
    }
}

int DocumentManagerImpl::requeueUnsentCreations()
{
    int queued = 0;
    try {
        if (!isReady())
            return 0;
        const auto documents = openDocuments(*m_storage);
        const auto events = openEvents(*m_storage);
        if (!documents || !events)
            return 0;
        using Request = EventsStorage::Request;
        const Request creations = Request::byEventType(EventKind::DocumentAdded) ||
                                  Request::byEventType(EventsStorage::FailedMark + EventKind::DocumentAdded);
        // The queued creations are read before the documents: a creation
        // delivered between the two reads has its document acknowledged (the
        // share identifier is stored before the row goes), so it is not
        // listed below. Read the other way round, a creation delivered in
        // between left a document listed with its row gone, and it went
        // again.
        std::set<Document::ID> queuedFirst;
        for (const auto& [info, documentID, data] : events->getEventRows(creations))
            queuedFirst.insert(documentID);
        for (const Document::ID& id : documents->getUnacknowledgedDocumentIDs()) {
            if (queuedFirst.count(id) != 0)
                continue;
            // Asked again: a creation whose row was written since.
            if (events->enumEventRows(Request::byDocumentID(id) && creations,
                                      [](const EventsStorage::EventRow&) { return false; }) == Result::Ok)
                continue;
            Log::info("documents", "start-up: document " + id.toString() +
                                       " never reached the server and has no creation queued; queued again");
            eventRecorder()->queueDocumentCreated(id);
            ++queued;
        }
    } catch (const std::exception&) {
        // The rest waits for the next sign-in.
    }
    return queued;
}

bool DocumentManagerImpl::hasCorruptedDocuments() const
{
    try {
        if (!isReady())
            return false;
        const auto events = openEvents(*m_storage);
        if (!events)
            return false;
        using Request = EventsStorage::Request;
        const Request request =
            Request::byEventType(EventsStorage::FailedMark + EventKind::DocumentUploaded) ||
            Request::byEventType(EventsStorage::FailedMark + EventKind::DocumentAdded);
        // Ok when the request selected a row; the first one is enough.
        return events->enumEventRows(request, [](const EventsStorage::EventRow&) { return false; }) ==
               Result::Ok;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace CQ
