/*
 * Keeps a list of documents current while a dialog is open and turns the selected ones into
 * templates. Kernel events become the signals documentsChanged() and documentChanged(), which the
 * constructor wires to a full query or a one-row refresh. Queries run on m_worker and come back as
 * queued calls, numbered by m_asked so that an overtaken answer is dropped. Creations are handed
 * to m_documentActionsManager, and m_outstanding counts them until their results are in. After
 * shutdown neither queries nor downloads start.
 */
#include "Lists/AddTemplatesController.h"

#include "Lists/ListsLog.h"
#include "documents/DocumentManager.h"
#include "records/DocumentEvents.h"

#include <utility>

#include <QList>
#include <QMetaObject>
#include <QtGlobal>

const std::vector<int>& AddTemplatesController::eventKinds()
{
    static const std::vector<int> kinds{CQ::EventKind::DocumentAdded,
                                        CQ::EventKind::DocumentRemoved,
                                        CQ::EventKind::DocumentRenamed,
                                        CQ::EventKind::DocumentDownloaded,
                                        CQ::EventKind::DocumentDownloadFinished,
                                        CQ::EventKind::DocumentDownloadProgress};
    return kinds;
}

AddTemplatesController::AddTemplatesController(std::shared_ptr<DocumentRowSource> source, QObject* parent)
    : DocumentListController(std::move(source), parent)
{
    // No query here: the list loads when the dialog opens.
    connect(this, &AddTemplatesController::documentsChanged, this, [this] { updateDocuments(); });
    // The lambda picks the overload that takes an identifier; updateDocument(int) takes a row.
    connect(this, &AddTemplatesController::documentChanged, this,
            [this](const CQ::Document::ID& id) { updateDocument(id); });
}

AddTemplatesController::~AddTemplatesController()
{
    // Creations still running report to nobody from here on.
    release();
}

// Dialog lifecycle ----------------------------------------------------------

void AddTemplatesController::onOpenedAddTemplatesDialog()
{
    qCDebug(lcLists, "AddTemplatesController::onOpenedAddTemplatesDialog");
    if (isShutDown())
        return;
    followDocumentEvents(
        eventKinds(), [this](const CQ::Event& event) { onKernelEvent(event); },
        "The add-templates list cannot follow the kernel's events");
    // Asked after the events are followed, so a change made during the query triggers a newer one.
    updateDocuments();
    m_model.deselectAllDocuments();
}

void AddTemplatesController::onClosedAddTemplatesDialog()
{
    qCDebug(lcLists, "AddTemplatesController::onClosedAddTemplatesDialog");
    stopFollowing();
}

// The list ------------------------------------------------------------------

void AddTemplatesController::updateDocuments()
{
    qCDebug(lcLists, "updateDocuments");
    // Counted before the early returns: an answer still on its way is then outdated and cannot
    // refill a list cleared for a signed-out user.
    ++m_asked;
    if (isShutDown())
        return;
    if (!m_source->signedIn()) {
        m_model.clearAll();
        return;
    }
    const std::uint64_t generation = m_asked;
    // The default query is the documents screen's without filter or search:
    // drafts, signing, completed and pending documents, newest first.
    m_worker.setQuery([this, generation, source = m_source] {
        // The task holds its own share of the source, and the identifiers are copied into the
        // queued call, so the model is left to the GUI thread.
        std::vector<CQ::Document::ID> ids;
        const CQ::Result result = source->find(DocumentListQuery{}, ids);
        QMetaObject::invokeMethod(
            this, [this, generation, result, ids] { applyQuery(generation, result, ids); },
            Qt::QueuedConnection);
    });
}

void AddTemplatesController::applyQuery(std::uint64_t generation, CQ::Result result,
                                        const std::vector<CQ::Document::ID>& ids)
{
    // Only the newest query's answer counts.
    if (isShutDown() || generation != m_asked)
        return;
    // NotReady empties the list; any other failure leaves the rows shown as they are. With m_asked
    // at 6, the answer to query 5 has already been dropped above.
    if (result == CQ::Result::NotReady)
        m_model.clearAll();
    else if (result != CQ::Result::Ok)
        qCDebug(lcLists, "Error while getting the document IDs - code %d", static_cast<int>(result));
    else
        m_model.setData(QList<CQ::Document::ID>(ids.begin(), ids.end()));
}

void AddTemplatesController::updateDocument(CQ::Document::ID documentId)
{
    qCDebug(lcLists, "updateDocument");
    m_model.updateDocument(documentId);
}

void AddTemplatesController::updateDocument(int index)
{
    const CQ::Document::ID id = m_model.getDocumentId(index);
    // A zero identifier stands for no document, so there is no row to refresh.
    if (!id.isZero())
        updateDocument(id);
}

void AddTemplatesController::onKernelEvent(const CQ::Event& event)
{
    const auto* documentEvent = dynamic_cast<const CQ::DocumentEvent*>(&event);
    if (!documentEvent)
        return;
    switch (event.info().eventType) {
    case CQ::EventKind::DocumentRenamed:
    case CQ::EventKind::DocumentDownloaded:
    case CQ::EventKind::DocumentDownloadProgress:
    case CQ::EventKind::DocumentDownloadFinished:
        emit documentChanged(documentEvent->documentID());
        break;
    // Of the kinds in eventKinds(), only DocumentAdded and DocumentRemoved land here. A kind added
    // there without a case of its own would also cost a full query.
    default:
        emit documentsChanged();
        break;
    }
}

// Downloads -----------------------------------------------------------------

void AddTemplatesController::fetchDocument(CQ::Document::ID documentId)
{
    qCDebug(lcLists, "fetchDocument");
    if (isShutDown() || documentId.isZero())
        return;
    ++m_fetchesAsked;
    // fetchContent may wait for the download to begin: a pool thread. The
    // row follows the download through the content events.
    m_downloads.run("document download", [documentId] {
        // Starts as Failed, so work that ends early is logged as a failure.
        CQ::Result fetched = CQ::Result::Failed;
        guarded("The content download", [&] {
            std::shared_ptr<CQ::Document> document;
            fetched = CQ::DocumentManager::getInstance()->getDocument(documentId, document);
            // Ok with a null document counts as Failed. NoChange from the fetch is accepted below
            // as no error.
            if (fetched == CQ::Result::Ok)
                fetched = document ? document->fetchContent() : CQ::Result::Failed;
        });
        if (fetched != CQ::Result::Ok && fetched != CQ::Result::NoChange)
            qCDebug(lcLists, "Can't fetch document, result is %d", static_cast<int>(fetched));
    });
}

void AddTemplatesController::fetchDocument(int index)
{
    // The identifier overload turns away a zero identifier, so no check is needed here.
    fetchDocument(m_model.getDocumentId(index));
}

// Template creation -----------------------------------------------------------

void AddTemplatesController::createTemplateFromDocument(std::shared_ptr<CQ::Document> document)
{
    if (document)
        createTemplate(document->getID());
}

void AddTemplatesController::createTemplatesFromSelectedDocuments()
{
    const QList<CQ::Document::ID> selected = m_model.getSelectedDocuments();
    // An empty selection starts no creation and by itself brings no templatesAddingFinished().
    for (const CQ::Document::ID& id : selected)
        createTemplate(id);
}

void AddTemplatesController::createTemplate(const CQ::Document::ID& id)
{
    if (id.isZero())
        return;
    // The row is read for the log alone; a document without a cached row is still created and
    // logged with an empty name.
    const DocumentRow* row = m_model.cachedRow(id);
    qCDebug(lcLists, "createTemplateFromDocument with name %s", row ? qUtf8Printable(row->name) : "");
    // Counted before the call, so a result that arrives during it finds its creation in the count.
    ++m_outstanding;
    m_documentActionsManager->createTemplateFromDocument(id, ResultActionType::TemplatesCreated);
}

void AddTemplatesController::onDocumentCreated(CQ::Document::ID, ResultActionType)
{
    // A creation task's pool thread: the result is counted on the GUI thread.
    qCDebug(lcLists, "onDocumentCreated - AddTemplatesController");
    QMetaObject::invokeMethod(
        this, [this] { applyResult(true); }, Qt::QueuedConnection);
}

void AddTemplatesController::onDocumentCreationError(DocumentActionsManager::Error error)
{
    qCDebug(lcLists, "onDocumentCreationError - AddTemplatesController, error %d", static_cast<int>(error));
    applyResult(false);
}

void AddTemplatesController::applyResult(bool success)
{
    if (success)
        emit templateAddedSuccessfully();
    else
        emit templateAddedWithError();
    // Three creations count down 3, 2, 1, 0, and only the last step announces the end. The check
    // for more than zero keeps an uncounted result from driving the number negative, which would
    // spoil the next batch.
    if (m_outstanding > 0 && --m_outstanding == 0) {
        qCDebug(lcLists, "templatesAddingFinished");
        emit templatesAddingFinished();
    }
}
