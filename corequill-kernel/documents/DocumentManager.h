#pragma once

#include "documents/PDF.h"
#include "foundation/Broadcaster.h"
#include "foundation/Object.h"
#include "foundation/Result.h"
#include "foundation/Shareton.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"
#include "storage/DocumentFilters.h"
#include "storage/SQLRequest.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CQ {

class DocumentPreviewProvider;
class Listener;

/// The interface's entry to the signed-in user's documents, folders and
/// templates. Every operation forwards to DocumentManagerImpl (taken at each
/// call, so nothing is made during static initialisation; NotReady (5) once
/// it has gone at exit) and returns its result; the facade holds no state.
/// What the facade adds is said per operation: the events it records for
/// the server after a success, and the DocumentAdded broadcast after a creation.
///
/// Reads run on the calling thread: before sign-in they answer NotReady (5);
/// a new user's list is Ok and empty. Task operations (marked "task") wait
/// for the manager's worker: NotReady (5) when signed out, Busy (2) when
/// called on the worker itself (from a listener) or when the task failed.
///
/// Listeners (addListener/removeListener) hear the document, annotation and
/// participant events of the model. The rule for them:
/// - onEvent() runs synchronously on the thread that made the change (the
///   caller of a change, the manager's worker, a transfer thread, the event
///   pump's threads), while the broadcaster's registry lock is held and
///   sometimes while the document's undo-history lock is held too;
/// - so a listener copies what it needs from the event and returns: it makes
///   no call into the document model (no getter, no change, no task), does
///   not add or remove listeners, and never waits for another thread (the
///   interface posts the copy to its own thread with a queued call);
/// - listeners are held weakly; registering never keeps one alive.
class DocumentManager : public Shareton<DocumentManager>, public Broadcaster
{
public:
    /// Every cached identifier: documents, templates and folders.
    [[nodiscard]] Result getDocumentIDs(std::vector<Object::ID>& ids);
    /// The identifiers the request selects, in its order.
    [[nodiscard]] Result findDocuments(const SQLRequest<SelectDocuments>& request,
                                       std::vector<Object::ID>& ids);
    /// The cached document object, loaded from storage on first use; every
    /// caller of one identifier gets the same object. Failed (3) for an
    /// identifier without a row.
    [[nodiscard]] Result getDocument(const Object::ID& id, std::shared_ptr<Document>& document);

    /// Task: saveDocument of the implementation without force; on Ok records
    /// DocumentPropertiesChanged with the update-time bit (8), then DocumentSaved. The provider runs on the
    /// worker while this thread waits (see DocumentPreviewProvider); a new preview taken is broadcast as
    /// PreviewUploaded (its upload queued) from the worker.
    [[nodiscard]] Result saveDocument(const std::shared_ptr<Document>& document,
                                      DocumentPreviewProvider& provider);
    /// Task: a new preview of the document as it stands (made by `provider`, stored and sent as a save
    /// sends one), for content that arrived from the server; the rest as saveDocument, but nothing
    /// recorded of its own. NotReady before the manager is up.
    [[nodiscard]] Result refreshPreview(const std::shared_ptr<Document>& document,
                                        DocumentPreviewProvider& provider);
    /// Task: writes every cached document with unsaved changes; Ok.
    [[nodiscard]] Result saveAll();
    /// Removes a document, or a folder with everything below it (the folder
    /// first, then its subtree in the storage's order), each through
    /// removeOneDocument(), stopping at the first failure, which is
    /// returned; removals before it stay. Failed (3) when the document
    /// cannot be looked up.
    [[nodiscard]] Result removeDocument(const Object::ID& id);
    /// Removes one document: Failed (3) when it cannot be looked up;
    /// Unavailable (4), changing nothing, unless the user is its author or
    /// its word is exactly 2; else the removal task (its result), which,
    /// once the rows and files are gone and before the cache lets the
    /// document go, drops its queued events again and records DocumentRemoved (with the
    /// document's name), then FileDeleted for each of its files (field images,
    /// preview, PDF).
    [[nodiscard]] Result removeOneDocument(const Object::ID& id);

    /// See DocumentManagerImpl.
    [[nodiscard]] bool isWaitingFor(const std::shared_ptr<Document>& document,
                                    const DocumentParticipant::ID& participant);
    [[nodiscard]] bool isReadyToSend(const std::shared_ptr<Document>& document,
                                     const DocumentParticipant::ID& participant);
    [[nodiscard]] bool canArchiveDocument(const std::shared_ptr<Document>& document, std::int64_t userID);

    /// Tasks creating documents, folders and templates; on Ok each
    /// broadcasts a DocumentEventImpl of kind DocumentAdded (flag false, the user as
    /// participant) on the model's broadcaster, on this thread.
    [[nodiscard]] Result createDocument(const PDF& pdf, std::uint32_t pageCount, const Object::ID& parentID,
                                        Object::ID& newID);
    [[nodiscard]] Result createFolder(const Object::ID& parentID, Object::ID& newID, Document::State state);
    [[nodiscard]] Result cloneDocument(const Object::ID& sourceID, Object::ID& newID);
    [[nodiscard]] Result createDocumentFromTemplate(const Object::ID& templateID, const Object::ID& parentID,
                                                    Object::ID& newID);
    [[nodiscard]] Result createTemplateFromDocument(const Object::ID& documentID, Object::ID& newID,
                                                    const Object::ID& parentID);
    [[nodiscard]] Result createTemplateFromPDF(const PDF& pdf, std::uint32_t pageCount, Object::ID& newID);

    /// Task; queues DocumentStateChanged itself, before the state changes.
    [[nodiscard]] Result archiveDocument(const Object::ID& id);
    /// The implementation's finishSigningDocument, which queues DocumentStateChanged itself,
    /// before the state changes; it goes after the document's other rows.
    [[nodiscard]] Result finishSigningDocument(const Object::ID& id);
    /// Task without the re-upload step; records DocumentStateChanged on Ok.
    [[nodiscard]] Result tryFinishSigningDocument(const Object::ID& id);
    /// Task: the document's share identifier.
    [[nodiscard]] Result requestShareIDForDocument(const Object::ID& id, std::string& shareID);
    /// Task: the document a share identifier names, fetched when not local.
    [[nodiscard]] Result requestDocumentForShareID(const std::string& shareID, Object::ID& id);
    /// Drops the local content files of every cached document (kept while
    /// its uploads failed); waits for the worker.
    void cleanContentFiles();
    /// cleanContentFiles(), then empties the cache (the next read reloads).
    void clearCache();
    /// Some document's creation or content upload failed on the server.
    [[nodiscard]] bool hasCorruptedDocuments();
    /// Before exit: DocumentManagerImpl::shutdown() (see there). Idempotent.
    void shutdown();

    /// Registration with the model's broadcaster (DocumentManagerImpl): Ok;
    /// Rejected (9) / Failed (3) for a listener without kinds; NotReady (5)
    /// once stopped.
    [[nodiscard]] Result addListener(const std::shared_ptr<Listener>& listener) override;
    [[nodiscard]] Result removeListener(const std::shared_ptr<Listener>& listener) override;

private:
    friend class Shareton<DocumentManager>;
    DocumentManager() = default;
};

} // namespace CQ
