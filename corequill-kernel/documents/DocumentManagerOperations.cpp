/*
 * Forwards document operations to the shared DocumentManagerImpl and adds the follow-up step that
 * some of them need. Each call fetches the implementation afresh and holds it through a local
 * shared pointer, so it stays alive until the call returns. Creations that succeed are broadcast
 * to the model, and a successful attempt to finish signing queues an event. Archiving, finishing
 * and the share ID lookups hand back the implementation's result as it is. Once the implementation
 * has gone, operations that return a Result answer NotReady, and the others do nothing or answer
 * false.
 */
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/EventRecorder.h"
#include "documents/ModelContext.h"
#include "records/DocumentEvents.h"

#include <exception>

namespace CQ {

namespace {

// The implementation, or empty at process exit once it has gone.
std::shared_ptr<DocumentManagerImpl> implementation()
{
    try {
        // Only std::bad_weak_ptr is turned into an empty pointer; another exception from here
        // would pass through to the caller.
        return DocumentManagerImpl::getInstance();
    } catch (const std::bad_weak_ptr&) {
        return {};
    }
}

// After a creation: the lists add their row when they hear DocumentAdded. The pump
// does not broadcast the events it records, so the model does it here.
Result announceCreated(Result result, const Object::ID& newID)
{
    // On any other result newID may not name a new document, so nothing is broadcast and the
    // result passes through unchanged.
    if (result == Result::Ok)
        Model::broadcast(
            DocumentEventImpl(Event::Info{0, EventKind::DocumentAdded}, newID, Model::actingParticipant()));
    return result;
}

// Records the request to move the document on once the state changed here.
Result recordNextState(Result result, const Object::ID& id)
{
    // Queued only after Ok, so a failed attempt leaves no request behind.
    if (result == Result::Ok)
        eventRecorder()->queueDocumentEvent90(id);
    return result;
}

} // namespace

Result DocumentManager::createDocument(const PDF& pdf, std::uint32_t pageCount, const Object::ID& parentID,
                                       Object::ID& newID)
{
    const auto impl = implementation();
    // Returning here leaves newID as the caller passed it.
    if (!impl)
        return Result::NotReady;
    // newID is passed on by reference, so announceCreated() reads the identifier the
    // implementation filled in, whichever argument is evaluated first.
    return announceCreated(impl->createDocument(pdf, pageCount, parentID, newID), newID);
}

Result DocumentManager::createFolder(const Object::ID& parentID, Object::ID& newID, Document::State state)
{
    const auto impl = implementation();
    if (!impl)
        return Result::NotReady;
    return announceCreated(impl->createFolder(parentID, newID, state), newID);
}

Result DocumentManager::cloneDocument(const Object::ID& sourceID, Object::ID& newID)
{
    const auto impl = implementation();
    if (!impl)
        return Result::NotReady;
    return announceCreated(impl->cloneDocument(sourceID, newID), newID);
}

Result DocumentManager::createDocumentFromTemplate(const Object::ID& templateID, const Object::ID& parentID,
                                                   Object::ID& newID)
{
    const auto impl = implementation();
    if (!impl)
        return Result::NotReady;
    return announceCreated(impl->createDocumentFromTemplate(templateID, parentID, newID), newID);
}

// Here newID comes before parentID, the reverse of createDocumentFromTemplate(). Both are
// Object::ID, so swapped variables can still compile.
Result DocumentManager::createTemplateFromDocument(const Object::ID& documentID, Object::ID& newID,
                                                   const Object::ID& parentID)
{
    const auto impl = implementation();
    if (!impl)
        return Result::NotReady;
    return announceCreated(impl->createTemplateFromDocument(documentID, newID, parentID), newID);
}

Result DocumentManager::createTemplateFromPDF(const PDF& pdf, std::uint32_t pageCount, Object::ID& newID)
{
    const auto impl = implementation();
    if (!impl)
        return Result::NotReady;
    return announceCreated(impl->createTemplateFromPDF(pdf, pageCount, newID), newID);
}

Result DocumentManager::archiveDocument(const Object::ID& id)
{
    const auto impl = implementation();
    if (!impl)
        return Result::NotReady;
    // The implementation records DocumentStateChanged itself, before the state changes.
    return impl->archiveDocument(id);
}

Result DocumentManager::finishSigningDocument(const Object::ID& id)
{
    // The implementation records DocumentStateChanged itself, also after a re-upload.
    const auto impl = implementation();
    return impl ? impl->finishSigningDocument(id) : Result::NotReady;
}

Result DocumentManager::tryFinishSigningDocument(const Object::ID& id)
{
    const auto impl = implementation();
    if (!impl)
        return Result::NotReady;
    // Unlike archiveDocument() and finishSigningDocument(), the event is queued on this side,
    // after the implementation has answered Ok.
    return recordNextState(impl->tryFinishSigningDocument(id), id);
}

Result DocumentManager::requestShareIDForDocument(const Object::ID& id, std::string& shareID)
{
    const auto impl = implementation();
    return impl ? impl->requestShareIDForDocument(id, shareID) : Result::NotReady;
}

Result DocumentManager::requestDocumentForShareID(const std::string& shareID, Object::ID& id)
{
    const auto impl = implementation();
    return impl ? impl->requestDocumentForShareID(shareID, id) : Result::NotReady;
}

void DocumentManager::cleanContentFiles()
{
    // With no result to return, a call after the implementation has gone is silently dropped.
    if (const auto impl = implementation())
        impl->cleanContentFiles(false);
}

void DocumentManager::clearCache()
{
    // Same call as cleanContentFiles(), but with the flag set to true.
    if (const auto impl = implementation())
        impl->cleanContentFiles(true);
}

bool DocumentManager::hasCorruptedDocuments()
{
    const auto impl = implementation();
    // False also covers the case where the implementation has gone, so it does not prove that the
    // documents were checked.
    return impl && impl->hasCorruptedDocuments();
}

} // namespace CQ
