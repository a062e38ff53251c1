#pragma once

#include "foundation/Broadcaster.h"
#include "foundation/Object.h"
#include "foundation/Result.h"
#include "foundation/Shareton.h"
#include "storage/DocumentFilters.h"
#include "storage/SQLRequest.h"

#include <memory>
#include <vector>

namespace CQ {

class Document;
class Listener;

/// The interface's entry to the signed-in user's documents, folders and
/// templates. Every operation forwards to DocumentManagerImpl (taken at each
/// call, so nothing is made during static initialisation) and returns its
/// result; the facade holds no state. The saving, removal, creation and
/// document operations (tasks on the manager's worker) come later.
///
/// Reads run on the calling thread: before sign-in they answer NotReady (5);
/// a new user's list is Ok and empty.
///
/// Listeners (addListener/removeListener) hear the document, annotation and
/// participant events of the model. The rule for them:
/// - onEvent() runs synchronously on the thread that made the change (the
///   caller of a change, the manager's worker, the event pump's threads),
///   while the broadcaster's registry lock is held and sometimes while the
///   document's undo-history lock is held too;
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
