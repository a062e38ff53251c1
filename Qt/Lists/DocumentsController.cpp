/*
 * Keeps the documents screen's list current and carries out the user's actions on its rows. Kernel
 * events and creation results become signals, whose connections ask for a new query or refresh
 * single rows. Kernel work runs mostly on the list's worker or a download pool, and the answers
 * are posted back to the controller, which checks them against shutdown and, where they may be
 * stale, against a query number or a screen epoch. An action that needs content not yet local is
 * parked in m_actionsAfterFetching, one per document, and run when the download ends.
 */
#include "Lists/DocumentsController.h"

#include "Lists/KernelDocumentRowSource.h"
#include "Lists/ListsLog.h"
#include "Models/SearchStringProvider.h"
#include "Services/CQDocumentPreviewProviderImpl.h"
#include "Services/CriticalWork.h"
#include "Services/FileFailure.h"
#include "Services/ListRelay.h"
#include "Services/NetworkManager.h"
#include "Services/PoolTasks.h"
#include "Services/TLSettings.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "export/PdfExporter.h"
#include "export/helper/PDFExportHelper.h"
#include "records/DocumentEvents.h"
#include "session/Session.h"
#include "sync/RemoteEventer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>
#include <QtGlobal>

namespace {

using CQ::Document;

// The document the worker or a pool task acts on; null (logged) when the
// manager does not hand it out.
std::shared_ptr<Document> documentFor(const Document::ID& id, const char* what)
{
    std::shared_ptr<Document> document;
    const CQ::Result result = CQ::DocumentManager::getInstance()->getDocument(id, document);
    // Ok with an empty pointer counts as a failure too, so callers need to test only the returned
    // pointer.
    if (result != CQ::Result::Ok || !document) {
        qCDebug(lcLists, "%s: getDocument returned %d", what, static_cast<int>(result));
        return nullptr;
    }
    return document;
}

// Hands `work` to `target`'s thread.
template <class Work>
void post(QObject* target, Work&& work)
{
    // Queued even when the caller is on the target's thread already, so the work does not run
    // inside the call that posts it. Qt discards it if the target is destroyed first.
    QMetaObject::invokeMethod(target, std::forward<Work>(work), Qt::QueuedConnection);
}

// The folder of an export: a path, or the folder dialog's file: URL; empty
// unless absolute.
QString exportFolder(const QString& path)
{
    const QString folder = path.startsWith(QLatin1String("file:")) ? QUrl(path).toLocalFile() : path;
    return QDir::isAbsolutePath(folder) ? folder : QString();
}

} // namespace

const std::vector<int>& DocumentsController::eventKinds()
{
    // Built on the first call and alive for the rest of the program, so the reference stays valid.
    // Each kind here has its case in onKernelEvent(); one added here alone would end in the
    // default there and do nothing.
    static const std::vector<int> kinds{CQ::EventKind::DocumentAdded,
                                        CQ::EventKind::DocumentRemoved,
                                        CQ::EventKind::DocumentListChanged,
                                        CQ::EventKind::DocumentStateChanged,
                                        CQ::EventKind::DocumentRenamed,
                                        CQ::EventKind::DocumentChanged,
                                        CQ::EventKind::PreviewChanged,
                                        CQ::EventKind::DocumentUploaded,
                                        CQ::EventKind::PreviewUploaded,
                                        CQ::EventKind::DocumentDownloaded,
                                        CQ::EventKind::DocumentDownloadFinished,
                                        CQ::EventKind::DocumentDownloadProgress,
                                        CQ::EventKind::ParticipantChanged,
                                        CQ::EventKind::PreviewDownloaded,
                                        CQ::EventKind::DocumentUploadFailed,
                                        CQ::EventKind::DocumentRestored};
    return kinds;
}

DocumentsController::DocumentsController(std::shared_ptr<DocumentRowSource> source, QObject* parent)
    : DocumentListController(std::move(source), parent)
{
    // No query here: the application loads the list when the screen first
    // shows, so building the main window stays cheap.
    connect(this, &DocumentsController::documentsTypeChanged, this, [this] { updateDocuments(); });
    // updateDocuments() only queues its query while somebody is signed in, so the deselection
    // reaches the rows still shown, before the new answer replaces them.
    connect(this, &DocumentsController::filterBySigningStateChanged, this, [this] {
        updateDocuments();
        m_model.deselectAllDocuments();
    });
    // A refresh asked while a query is out is only noted: five signals during one running query
    // lead to one further query, not five.
    connect(this, &DocumentsController::documentsChanged, this, [this] { askCoalesced({}, true); });
    connect(
        this, &DocumentsController::documentChanged, this,
        [this](const CQ::Document::ID& id, const QVector<int>& roles) { m_model.updateDocument(id, roles); });
    // The kernel removed the document already: only its row goes.
    connect(this, &DocumentsController::documentRemoved, &m_model, &DocumentItemModel::removeDocument);
    connect(this, &DocumentsController::documentAdded, this,
            [this](const CQ::Document::ID& id) { addDocument(id); });
    // Waiting exports survive the opening of the editor, while the other parked actions are
    // dropped. onOpenedDocumentsScreen() starts the downloads of those exports again.
    connect(this, &DocumentsController::showDocumentEditor, this, [this] { closeScreen(true); });
}

DocumentsController::~DocumentsController()
{
    // Queued jobs capture this and use members of this class, which are gone by the time the base
    // destructor runs; hence the call here.
    release();
}

void DocumentsController::setDocumentsType(int type)
{
    if (type == m_documentsType)
        return;
    // Stored before the signal, because the connected updateDocuments() reads the type through
    // currentQuery().
    m_documentsType = type;
    emit documentsTypeChanged(type);
}

void DocumentsController::setFilterBySigningState(TLDocumentsFilterBySigningState filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    qCDebug(lcLists, "filterBySignerStateChanged");
    emit filterBySigningStateChanged(filter);
}

void DocumentsController::setSearchStringProvider(SearchStringProvider* provider)
{
    // Setting a provider asks no query. Its string is read each time currentQuery() runs, and
    // without a provider the search text stays empty.
    m_searchStringProvider = provider;
}

void DocumentsController::setOnlineCheck(std::function<bool()> online)
{
    m_online = std::move(online);
}

bool DocumentsController::hasFetchingAction(const CQ::Document::ID& id) const
{
    std::lock_guard lock(m_fetchMutex);
    // True for a plain download as well: it is parked with the action None, which is an entry like
    // the others.
    return m_actionsAfterFetching.contains(id);
}

bool DocumentsController::exportWaiting() const
{
    // The lock is taken in here, so callers ask before or after their own locked block, not inside
    // it. They compare the two answers to learn whether exportWaitingChanged is due.
    std::lock_guard lock(m_fetchMutex);
    return std::any_of(m_actionsAfterFetching.cbegin(), m_actionsAfterFetching.cend(),
                       [](const PendingAction& pending) { return pending.action == ExportToExplorer; });
}

// Lifecycle ---------------------------------------------------------------

void DocumentsController::onOpenedDocumentsScreen()
{
    qCDebug(lcLists, "DocumentsController::onOpenedDocumentScreen");
    updateDocuments();
    followDocumentEvents(
        eventKinds(), [this](const CQ::Event& event) { onKernelEvent(event); },
        "The documents list cannot follow the kernel's events");
    if (isShutDown())
        return;
    // Kept when the screen closes: values that come while the editor or another page is shown make
    // their previews as well. Attached again at each opening, to the pump of the session signed in.
    listenAgain(
        m_remoteFields, this, {CQ::EventKind::FieldChanged},
        [this](const CQ::Event& event) { onRemoteFieldChanged(event); },
        "The documents list cannot follow the server's field values",
        [](KernelEventRelay& relay) { (void)relay.attach(CQ::RemoteEventer::getInstance()); });
    // Exports that waited while the screen was closed: their content may have come meanwhile.
    QList<CQ::Document::ID> exports;
    {
        // The identifiers are collected under the lock and the downloads started after it, so the
        // map is not walked while an answer may be changing it.
        std::lock_guard lock(m_fetchMutex);
        for (auto it = m_actionsAfterFetching.cbegin(); it != m_actionsAfterFetching.cend(); ++it) {
            if (it->action == ExportToExplorer)
                exports.append(it.key());
        }
    }
    // A document whose content has come meanwhile answers NoChange, which runs its export at once;
    // the others wait for DocumentDownloaded.
    for (const CQ::Document::ID& id : exports)
        startDownload(id);
}

void DocumentsController::onRemoteFieldChanged(const CQ::Event& event)
{
    // The relay hands over the base type; an event that is not a DocumentEvent names no document
    // and is ignored.
    const auto* const field = dynamic_cast<const CQ::DocumentEvent*>(&event);
    if (!field || isShutDown())
        return;
    // Only the insertion into an empty set posts a refresh. A pull with 20 values for 3 documents
    // thus gives one queued call with 3 identifiers due, not 20 calls.
    const bool first = m_previewsDue.empty();
    m_previewsDue.insert(field->documentID());
    // The rest of the pull's fields are delivered before this runs.
    if (first)
        QMetaObject::invokeMethod(
            this, [this] { refreshDuePreviews(); }, Qt::QueuedConnection);
}

void DocumentsController::refreshDuePreviews()
{
    if (isShutDown() || m_previewsDue.empty())
        return;
    std::vector<CQ::Document::ID> due(m_previewsDue.begin(), m_previewsDue.end());
    // Emptying the set arms onRemoteFieldChanged() again: a value that arrives while the job below
    // waits or runs posts a refresh of its own. The job works on its own copy.
    m_previewsDue.clear();
    m_worker.addAction([due = std::move(due)] {
        guarded("The preview of values from the server", [&] {
            const auto manager = CQ::DocumentManager::getInstance();
            // The user is read when the job runs, not when it was queued, so the author check fits
            // the account signed in at that moment.
            const auto me = CQ::DocumentParticipant::ID::fromUser(KernelDocumentRowSource::signedInUser());
            for (const CQ::Document::ID& id : due) {
                const auto document = documentFor(id, "refreshPreview");
                const auto content = document ? document->getContent() : nullptr;
                // Only the author sends a document's preview; another participant's would be refused.
                if (!content || !content->isPdfLocal() || document->getAuthor().id != me)
                    continue;
                const CQ::Result made =
                    manager->refreshPreview(document, *CQDocumentPreviewProviderImpl::getInstance());
                // A preview that could not be made is logged only, and the loop goes on with the
                // next document.
                if (made != CQ::Result::Ok)
                    qCDebug(lcLists, "refreshPreview returned %d", static_cast<int>(made));
            }
        });
    });
}

void DocumentsController::onClosedDocumentsScreen()
{
    // A plain close drops the waiting exports too, and each of them is reported through
    // exportFailed.
    closeScreen(false);
}

void DocumentsController::closeScreen(bool keepExports)
{
    qCDebug(lcLists, "DocumentsController::onClosedDocumentScreen");
    stopFollowing();
    // Open checks and downloads remember the epoch they were asked in: one asked in epoch 4 is
    // ignored once this makes it 5. The answers of kept exports are ignored as well, which is why
    // the next opening of the screen asks for their downloads again.
    ++m_screenEpoch;
    // With the set empty, a repair's failure that is still being looked up finds nothing to erase
    // and is not told.
    m_repairing.clear();
    dropPendingActions(keepExports);
}

void DocumentsController::clearFetchingActions()
{
    qCDebug(lcLists, "clearFetchingActions");
    dropPendingActions(false);
}

void DocumentsController::dropPendingActions(bool keepExports)
{
    // Read before entries go, since endDroppedExports() compares this with the state afterwards.
    const bool waitingBefore = exportWaiting();
    // The dropped entries are reported after the lock is released, because a slot may call back
    // into hasFetchingAction() or exportWaiting(), which take the same mutex. The copies also hold
    // the exports' tickets until then.
    QList<PendingAction> dropped;
    {
        std::lock_guard lock(m_fetchMutex);
        for (auto it = m_actionsAfterFetching.begin(); it != m_actionsAfterFetching.end();) {
            if (keepExports && it->action == ExportToExplorer) {
                ++it;
            } else {
                dropped.append(it.value());
                it = m_actionsAfterFetching.erase(it);
            }
        }
    }
    endDroppedExports(waitingBefore, dropped);
}

DocumentsController::PendingAction DocumentsController::takePendingAction(const CQ::Document::ID& id)
{
    std::lock_guard lock(m_fetchMutex);
    // Finding and removing are one step, so of two callers for the same document only the first
    // gets the action; the second gets a default-constructed entry.
    return m_actionsAfterFetching.take(id);
}

void DocumentsController::endDroppedExports(bool waitingBefore, const QList<PendingAction>& dropped)
{
    // Emitted only when the overall answer changed: dropping one of two waiting exports leaves it
    // true, so nothing is emitted. waitingBefore must have been read before the caller touched the
    // map.
    if (exportWaiting() != waitingBefore)
        emit exportWaitingChanged();
    // An export that was dropped or replaced is told as failed under its name; other actions go
    // without a signal.
    for (const PendingAction& pending : dropped) {
        if (pending.action == ExportToExplorer)
            emit exportFailed(pending.name);
    }
}

void DocumentsController::startAfresh()
{
    clearFetchingActions();
    // Both values are set before the first signal, so no query pairs the new type with the old
    // filter. The signals are emitted whatever the old values were, unlike in the setters, which
    // return early when nothing changes.
    m_documentsType = Documents;
    m_filter = AllDocuments;
    emit documentsTypeChanged(m_documentsType);
    emit filterBySigningStateChanged(m_filter);
    // An answer still out belongs to the last account.
    ++m_asked;
    // applyQuery() returns before it lowers this flag when an answer is outdated. Left true here,
    // it would make askCoalesced() note every later wish and wait for an answer that no longer
    // counts.
    m_queryOut = false;
    m_refreshWaiting = false;
    m_additionsWaiting.clear();
    m_repairing.clear();
    m_previewsDue.clear();
    m_model.clearAll();
}

// Queries -------------------------------------------------------------------

DocumentListQuery DocumentsController::currentQuery() const
{
    DocumentListQuery query;
    query.documentsType = m_documentsType;
    // m_filter keeps its value while templates or the archive are shown and applies again on
    // return: a filter of 2 is sent as 0 for type 1, then as 2 for type 0.
    query.signingFilter = m_documentsType == Documents ? static_cast<int>(m_filter) : 0;
    if (m_searchStringProvider)
        query.search = m_searchStringProvider->searchString().toStdString();
    return query;
}

void DocumentsController::updateDocuments()
{
    qCDebug(lcLists, "updateDocuments");
    // Counted up before the early returns, so that an answer still out is void even when no new
    // query follows: one asked as number 7 is ignored once this is 8.
    ++m_asked;
    if (isShutDown())
        return;
    if (!m_source->signedIn()) {
        // Nothing newer is out now; an older answer is void.
        m_queryOut = false;
        m_refreshWaiting = false;
        m_additionsWaiting.clear();
        m_model.clearAll();
        return;
    }
    // No additions means a full query, which uses the number counted up above.
    ask({});
}

void DocumentsController::ask(std::vector<CQ::Document::ID> additions)
{
    if (isShutDown())
        return;
    // updateDocuments() has counted up already, so a full query takes the number as it is, while a
    // query for additions takes a new one here. Each query therefore has its own number, and
    // applyQuery() accepts just the latest.
    const std::uint64_t generation = additions.empty() ? m_asked : ++m_asked;
    m_queryOut = true;
    // The query is built now, on the calling thread, since it reads members and the search
    // provider; the job carries copies. If the worker replaces this job before it starts, no
    // answer is posted for it, which does no harm because the replacing query has a newer number.
    m_worker.setQuery([this, generation, query = currentQuery(), additions = std::move(additions),
                       source = m_source] {
        std::vector<CQ::Document::ID> ids;
        const CQ::Result result = source->find(query, ids);
        QMetaObject::invokeMethod(
            this,
            [this, generation, additions, result, ids] { applyQuery(generation, additions, result, ids); },
            Qt::QueuedConnection);
    });
}

void DocumentsController::askCoalesced(std::vector<CQ::Document::ID> additions, bool refresh)
{
    if (isShutDown())
        return;
    // Queries are not stacked: while one is out, further wishes are noted in two members, and
    // applyQuery() takes them up when the answer is in.
    if (m_queryOut) {
        // Once set, the flag stays: a later request that only adds a document does not undo a
        // refresh asked for before it.
        m_refreshWaiting = m_refreshWaiting || refresh;
        // A creation's own report and the kernel's DocumentAdded name one document: one addition.
        for (const CQ::Document::ID& id : additions) {
            if (std::find(m_additionsWaiting.begin(), m_additionsWaiting.end(), id) ==
                m_additionsWaiting.end())
                m_additionsWaiting.push_back(id);
        }
        return;
    }
    // A refresh needs no list of additions, since its answer replaces the rows as a whole.
    if (refresh)
        updateDocuments();
    else
        ask(std::move(additions));
}

void DocumentsController::applyQuery(std::uint64_t generation, const std::vector<CQ::Document::ID>& additions,
                                     CQ::Result result, const std::vector<CQ::Document::ID>& ids)
{
    // Only the newest query's answer counts; it is still on its way, so
    // whatever waits follows that one.
    if (isShutDown() || generation != m_asked)
        return;
    // Lowered before the waiting work at the end is taken up, because ask() raises it again for
    // the next query.
    m_queryOut = false;
    if (result == CQ::Result::NotReady) {
        m_model.clearAll();
    } else if (result != CQ::Result::Ok) {
        qCDebug(lcLists, "Error while getting the document IDs - code %d", static_cast<int>(result));
        // A failed full query hands the model an empty list; a failed query for additions leaves
        // the rows as they are.
        if (additions.empty())
            m_model.setData({});
    } else if (additions.empty()) {
        m_model.setData(QList<CQ::Document::ID>(ids.begin(), ids.end()));
    } else {
        // Maps each identifier to its place in the answer, so that several additions do not each
        // search the whole list.
        std::unordered_map<CQ::Document::ID, int, CQ::ObjectIDHash> position;
        position.reserve(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i)
            position.emplace(ids[i], static_cast<int>(i));
        // An addition takes its place from the full answer: found at position 3 it goes in at row
        // 3, but found at position 40 with 12 rows shown it goes in at row 12.
        for (const CQ::Document::ID& id : additions) {
            const auto found = position.find(id);
            if (found == position.end())
                continue; // not on this screen
            // The answer may be longer than the rows shown: past them is the end.
            m_model.addDocumentId(id, std::min(found->second, m_model.count()));
        }
    }

    // Waiting work is taken up after a failed answer too, or the wishes noted meanwhile would be
    // lost. A refresh goes first and makes the noted additions needless.
    if (m_refreshWaiting) {
        m_refreshWaiting = false;
        m_additionsWaiting.clear(); // the refresh shows them
        updateDocuments();
    } else if (!m_additionsWaiting.empty()) {
        // The member is emptied before ask() runs, so additions that come during the new query are
        // collected afresh.
        ask(std::exchange(m_additionsWaiting, {}));
    }
}

void DocumentsController::addDocument(CQ::Document::ID documentId)
{
    if (!m_source->signedIn())
        return;
    // The row is not inserted here: the query decides whether the document belongs on this screen
    // and where, and one it does not select gets no row.
    askCoalesced({documentId}, false);
}

// Kernel events -----------------------------------------------------------

void DocumentsController::onKernelEvent(const CQ::Event& event)
{
    const auto* documentEvent = dynamic_cast<const CQ::DocumentEvent*>(&event);
    if (!documentEvent)
        return;
    const CQ::Document::ID id = documentEvent->documentID();
    switch (event.info().eventType) {
    case CQ::EventKind::DocumentAdded:
        emit documentAdded(id);
        break;
    case CQ::EventKind::DocumentRemoved:
        emit documentRemoved(id);
        break;
    case CQ::EventKind::DocumentRenamed:
        emit documentChanged(id, {DocumentItemModel::NameRole});
        break;
    case CQ::EventKind::DocumentUploaded:
        // The repair is over with the upload, so a push that fails later marks the row but is not
        // told as a failed repair.
        m_repairing.erase(id);
        emit documentChanged(id, {});
        break;
    case CQ::EventKind::DocumentRestored:
        m_repairing.erase(id);
        break;
    case CQ::EventKind::DocumentChanged:
    case CQ::EventKind::PreviewUploaded:
        emit documentChanged(id, {});
        break;
    case CQ::EventKind::DocumentDownloaded:
        // The download's end also ends "downloading" and makes the row local.
        emit documentChanged(id, {DocumentItemModel::ContentLoadingProgressRole,
                                  DocumentItemModel::DownloadingRole, DocumentItemModel::DownloadedRole});
        // The row's roles are announced first and the parked action, if there is one, runs
        // afterwards.
        onContentReady(id);
        break;
    case CQ::EventKind::DocumentDownloadProgress:
        emit documentChanged(
            id, {DocumentItemModel::ContentLoadingProgressRole, DocumentItemModel::DownloadingRole});
        break;
    case CQ::EventKind::PreviewDownloaded:
    case CQ::EventKind::PreviewChanged:
        emit documentChanged(id, {DocumentItemModel::PreviewRole});
        break;
    case CQ::EventKind::DocumentUploadFailed:
        // A failed push: the error mark and the icon; a repair asked for says why it failed.
        emit documentChanged(id, {DocumentItemModel::HasErrorsRole, DocumentItemModel::StateSourceRole,
                                  DocumentItemModel::TransferFailureRole});
        // Only failures of documents repaired through fixDocument() are told; for others the marks
        // on the row are enough.
        if (m_repairing.count(id) != 0)
            tellRepairFailed(id);
        break;
    // For these kinds the whole list is asked for again instead of one row's roles, and a burst of
    // them is merged by askCoalesced().
    case CQ::EventKind::DocumentListChanged:
    case CQ::EventKind::DocumentDownloadFinished:
    case CQ::EventKind::ParticipantChanged:
    case CQ::EventKind::DocumentStateChanged:
        emit documentsChanged();
        break;
    default:
        break;
    }
}

void DocumentsController::onContentReady(const CQ::Document::ID& id)
{
    // Only a document this list shows acts on its download.
    if (m_model.contains(id))
        runPendingAction(id);
}

void DocumentsController::runPendingAction(const CQ::Document::ID& id)
{
    // Read before the entry is taken, for the comparison at the end.
    const bool waitingBefore = exportWaiting();
    // Taken under the lock: a download answering "local already" and the
    // document's DocumentDownloaded cannot both run it. An export's ticket
    // lives on until its export has taken one of its own.
    const PendingAction pending = takePendingAction(id);
    // Nothing parked, or a plain download: the content is here and there is nothing more to do.
    if (pending.action == None)
        return;
    qCDebug(lcLists, "actionsAfterFetching.remove doc with id %s", id.toString().c_str());
    switch (pending.action) {
    case Open:
        emit showDocumentEditor(id);
        break;
    // The facts are read again: the content is local now, so these run.
    case Copy:
        actOnContent(id, Copy, ResultActionType::AddToList);
        break;
    case Archive:
        archiveById(id);
        break;
    case UseTemplate:
        actOnContent(id, UseTemplate, ResultActionType::None);
        break;
    case UseTemplateThenOpen:
        actOnContent(id, UseTemplateThenOpen, ResultActionType::AddAndOpen);
        break;
    case CreateTemplate:
        actOnContent(id, CreateTemplate, ResultActionType::None);
        break;
    case ExportToExplorer:
        actOnContent(id, ExportToExplorer, ResultActionType::None, pending.folder);
        break;
    case None:
    case ExportToCloud:
        break;
    }
    // Taking an export out may have turned exportWaiting() from true to false, which is announced
    // here. The empty list says that none failed.
    endDroppedExports(waitingBefore, {});
}

// Opening and downloads ---------------------------------------------------

bool DocumentsController::online() const
{
    // A check set with setOnlineCheck() takes precedence; without one the network manager is
    // asked.
    return m_online ? m_online() : NetworkManager::getInstance()->isConnectedToInternet();
}

void DocumentsController::onOpenDocument(CQ::Document::ID documentId)
{
    if (isShutDown() || documentId.isZero())
        return;
    // Remembered at the request and compared when the answer arrives, so closing the screen in
    // between cancels the opening.
    const std::uint64_t epoch = m_screenEpoch;
    m_worker.addAction([this, documentId, epoch] {
        // Failed from the start, so a check that ends before it has a result opens nothing and
        // starts no download.
        CQ::Result result = CQ::Result::Failed;
        bool local = false;
        guarded("The open check", [&] {
            std::shared_ptr<Document> document;
            result = CQ::DocumentManager::getInstance()->getDocument(documentId, document);
            if (result == CQ::Result::Ok && !document)
                result = CQ::Result::Failed;
            // The document is touched only after Ok, which by the lines above also means that the
            // pointer is not null.
            local = result == CQ::Result::Ok && document->getContent()->isPdfLocal();
        });
        QMetaObject::invokeMethod(
            this,
            [this, documentId, epoch, result, local] {
                // Asked for a screen that has closed since: nobody waits for it.
                if (isShutDown() || epoch != m_screenEpoch)
                    return;
                if (result != CQ::Result::Ok) {
                    qCDebug(lcLists, "onOpenDocument failed. getDocument returned %d",
                            static_cast<int>(result));
                } else if (local) {
                    emit showDocumentEditor(documentId);
                } else if (online()) {
                    // The editor opens later, from runPendingAction(), when the content has
                    // arrived.
                    fetchDocument(documentId, Open);
                } else {
                    qCDebug(lcLists, "showInternetError");
                    emit showInternetError();
                }
            },
            Qt::QueuedConnection);
    });
}

void DocumentsController::fetchDocument(CQ::Document::ID documentId, DocumentAction actionAfterFetching)
{
    // Name, folder and ticket stay empty here; an export needs them and therefore goes through
    // fetchFor() itself.
    fetchFor(documentId, PendingAction{actionAfterFetching, {}, {}, {}});
}

void DocumentsController::fetchFor(const CQ::Document::ID& documentId, PendingAction pending)
{
    qCDebug(lcLists, "fetchDocument");
    if (isShutDown() || documentId.isZero())
        return;
    const bool waitingBefore = exportWaiting();
    // Collected under the lock and reported after it: a waiting export that another action
    // replaces is told as failed.
    QList<PendingAction> replaced;
    {
        std::lock_guard lock(m_fetchMutex);
        // One entry per document. With Open waiting, a Copy takes its place and the editor will
        // not open; with Open waiting, a plain download (None) changes nothing.
        const auto found = m_actionsAfterFetching.find(documentId);
        if (found == m_actionsAfterFetching.end()) {
            m_actionsAfterFetching.insert(documentId, pending);
        } else if (pending.action != None) {
            // The later action takes the place; a plain download keeps the one waiting.
            replaced.append(found.value());
            found.value() = pending;
        }
    }
    qCDebug(lcLists, "actionsAfterFetching.insert doc with action %d", static_cast<int>(pending.action));
    endDroppedExports(waitingBefore, replaced);
    // Called after the entry is in the map, since the answer looks for it there. It is called for
    // a document that had an entry already too; a transfer still running is then accepted as Ok.
    startDownload(documentId);
}

void DocumentsController::startDownload(const CQ::Document::ID& documentId)
{
    const std::uint64_t epoch = m_screenEpoch;
    // fetchContent may wait for the download to begin: a pool thread.
    m_downloads.run("document download", [this, documentId, epoch] {
        // A document that cannot be got leaves this at Failed, and the answer below then ends the
        // parked action.
        CQ::Result fetched = CQ::Result::Failed;
        guarded("The content download", [&] {
            const auto document = documentFor(documentId, "Can't fetch document");
            if (!document)
                return;
            fetched = document->fetchContent();
            // Refused because a download of it runs already (asked by an earlier action):
            // that download's DocumentDownloaded runs the pending action.
            const std::uint8_t state = document->getContentState();
            // The refusal counts as success only while a transfer runs that nobody has asked to
            // stop. One that is being stopped cannot be relied on for a DocumentDownloaded, so its
            // refusal remains a failure and ends the parked action.
            if (fetched == CQ::Result::Rejected && (state & CQ::DocumentContent::TransferRunning) != 0 &&
                (state & CQ::DocumentContent::StopRequested) == 0)
                fetched = CQ::Result::Ok;
        });
        QMetaObject::invokeMethod(
            this,
            [this, documentId, epoch, fetched] {
                // An outdated answer leaves the map alone: closeScreen() has already dropped the
                // entries or kept the exports on purpose.
                if (isShutDown() || epoch != m_screenEpoch)
                    return;
                // Three outcomes: NoChange runs the action now, Ok leaves it parked until
                // DocumentDownloaded, and another code takes it out, telling a waiting export as
                // failed.
                if (fetched == CQ::Result::NoChange) {
                    // Local already: no DocumentDownloaded will come for it.
                    runPendingAction(documentId);
                } else if (fetched != CQ::Result::Ok) {
                    qCDebug(lcLists, "Can't fetch document, result is %d", static_cast<int>(fetched));
                    // A statement of its own, because the order in which a call's arguments are
                    // evaluated is not fixed: the entry could be gone before the state was read.
                    const bool waitingBefore = exportWaiting();
                    endDroppedExports(waitingBefore, {takePendingAction(documentId)});
                }
            },
            Qt::QueuedConnection);
    });
}

void DocumentsController::fetchDocument(int index)
{
    noteAction();
    qCDebug(lcLists, "fetchDocument");
    // None asks for the download alone. A row without a document gives a zero identifier, which
    // fetchFor() ignores.
    fetchDocument(m_model.getDocumentId(index), None);
}

void DocumentsController::stopFetchingDocument(int index)
{
    noteAction();
    const CQ::Document::ID id = m_model.getDocumentId(index);
    if (id.isZero())
        return;
    // The job carries the identifier, not the row index, since rows may move before the worker
    // gets to it.
    m_worker.addAction([id] {
        if (const auto document = documentFor(id, "stopFetchingDocument"))
            document->cancelContentTransfer();
    });
}

void DocumentsController::fixDocument(int index)
{
    noteAction();
    const CQ::Document::ID id = m_model.getDocumentId(index);
    if (id.isZero())
        return;
    // Noted before the job is queued, so a failure event of this repair finds the document in the
    // set. The entry goes with the upload, the end of the repair, a failure looked up, or the
    // screen's closing.
    m_repairing.insert(id);
    m_worker.addAction([id] {
        if (const auto document = documentFor(id, "fixDocument")) {
            qCDebug(lcLists, "fixDocument %s", document->getName().c_str());
            document->restore();
        }
    });
}

void DocumentsController::tellRepairFailed(const CQ::Document::ID& id)
{
    if (isShutDown())
        return;
    m_worker.addAction([this, id] {
        QString name;
        QString reason;
        // These starting values decide what happens when the look-up ends early: without a
        // document, found stays false, so the entry is erased but no message is shown.
        bool found = false;
        bool running = false;
        bool failing = true;
        bool reachable = true;
        guarded("The repair's failure", [&] {
            const auto document = documentFor(id, "repairFailed");
            if (!document)
                return;
            found = true;
            // A try from before the repair may fail while the repair's own push runs:
            // the repair's outcome follows, and is the one told.
            running = document->isRestoring();
            failing = document->hasErrors();
            if (running || !failing)
                return;
            name = QString::fromStdString(document->getName());
            if (const auto content = document->getContent())
                reason = QString::fromStdString(content->lastTransferFailure());
            // Used only when the content gives no reason of its own; it then chooses between the
            // two general explanations.
            reachable = CQ::Session::isServerReachable();
        });
        // Nothing is posted, so the document stays in m_repairing and the next
        // DocumentUploadFailed brings a new look-up.
        if (running)
            return;
        // The set is touched only on the controller's thread. If two failure events queued two
        // look-ups, the first answer erases the entry and tells the user, and the second erases
        // nothing and stays silent. The entry goes even when there is nothing to tell.
        post(this,
             [this, id, tell = found && failing, message = repairFailureMessage(name, reason, reachable)] {
                 // Gone meanwhile, or sent by now: nothing left to repair, nothing to say.
                 if (m_repairing.erase(id) != 0 && tell && !isShutDown())
                     emit repairFailed(message);
             });
    });
}

QString DocumentsController::repairFailureMessage(const QString& name, const QString& reason, bool reachable)
{
    // A reason of blanks alone counts as none. For the name "Lease", no reason and an unreachable
    // server, the message is: Sending “Lease” failed again: the server could not be reached.
    QString why = TLSettings::singleLine(reason).trimmed();
    if (why.isEmpty())
        why = reachable ? QStringLiteral("the server did not take its changes")
                        : QStringLiteral("the server could not be reached");
    return QStringLiteral("Sending \u201C") + TLSettings::singleLine(name) +
           QStringLiteral("\u201D failed again: ") + why + QLatin1Char('.');
}

void DocumentsController::openDocument(int index)
{
    noteAction();
    onOpenDocument(m_model.getDocumentId(index));
}

// Row maintenance ---------------------------------------------------------

void DocumentsController::updateDocument(int index)
{
    qCDebug(lcLists, "updateDocument");
    const CQ::Document::ID id = m_model.getDocumentId(index);
    if (!id.isZero())
        m_model.updateDocument(id);
}

void DocumentsController::updateDocument(CQ::Document::ID documentId, QVector<int> roles)
{
    m_model.updateDocument(documentId, std::move(roles));
}

void DocumentsController::updateDocument(CQ::Document::ID documentId)
{
    m_model.updateDocument(documentId);
}

void DocumentsController::resolveDocument(CQ::Document::ID documentId)
{
    qCDebug(lcLists, "resolveDocument");
    // Only asks the manager and keeps nothing: neither a row nor a signal follows from here, just
    // a log line when the document cannot be got.
    m_worker.addAction([documentId] { (void)documentFor(documentId, "resolveDocument"); });
}

// Row and selection actions ---------------------------------------------

void DocumentsController::withFacts(const CQ::Document::ID& id,
                                    std::function<void(const ActionFacts& facts)> then)
{
    // `then` is not called for a zero identifier or after shutdown. It is called for a failed
    // look-up, so it must check facts.result before it uses the other facts.
    if (isShutDown() || id.isZero())
        return;
    m_worker.addAction([this, id, then = std::move(then)] {
        ActionFacts facts;
        guarded("The action check", [&] {
            std::shared_ptr<Document> document;
            facts.result = CQ::DocumentManager::getInstance()->getDocument(id, document);
            if (facts.result == CQ::Result::Ok && !document)
                facts.result = CQ::Result::Failed;
            if (facts.result != CQ::Result::Ok)
                return;
            const auto content = document->getContent();
            // A document without content counts as not local, which sends the action on to the
            // download.
            facts.local = content && content->isPdfLocal();
            facts.name = QString::fromStdString(document->getName());
        });
        // Only plain facts cross the threads, not the document; whoever acts on them asks the
        // manager for it again by identifier.
        post(this, [this, facts, then] {
            if (!isShutDown())
                then(facts);
        });
    });
}

void DocumentsController::actOnContent(const CQ::Document::ID& id, DocumentAction action,
                                       ResultActionType type, const QString& folder)
{
    // An export counts as work in progress from the request: its look-up
    // runs on a worker first.
    Shell::CriticalWork::Ticket work;
    if (action == ExportToExplorer)
        work = Shell::CriticalWork::begin("export");
    // The function holds a copy of the ticket, so an export stays counted until it is started,
    // parked with a ticket of its own, or given up.
    withFacts(id, [this, id, action, type, folder, work](const ActionFacts& facts) {
        // An action may come through here twice: the first time the content is missing and the
        // action is parked, the second time, from runPendingAction(), the content is local and
        // runLocal() is reached.
        if (facts.result != CQ::Result::Ok) {
            qCDebug(lcLists, "Document action %d: getDocument returned %d", static_cast<int>(action),
                    static_cast<int>(facts.result));
        } else if (facts.local) {
            runLocal(id, action, type, facts.name, folder);
        } else if (online()) {
            // An export waits for the download with its folder, counted as critical work meanwhile.
            if (action == ExportToExplorer)
                fetchFor(id, PendingAction{action, facts.name, folder, work});
            else
                fetchFor(id, PendingAction{action, {}, {}, {}});
        } else {
            qCDebug(lcLists, "showInternetError");
            emit showInternetError();
        }
    });
}

void DocumentsController::runLocal(const CQ::Document::ID& id, DocumentAction action, ResultActionType type,
                                   const QString& name, const QString& folder)
{
    // The content must be local here. A creation gets `type` along with the request;
    // onDocumentCreated() chooses by such a type what to do with the new document.
    switch (action) {
    case Copy:
        m_documentActionsManager->cloneDocument(id, type);
        break;
    case CreateTemplate:
        m_documentActionsManager->createTemplateFromDocument(id, type);
        break;
    // Both make the same document from the template; they differ only in the type passed along.
    case UseTemplate:
    case UseTemplateThenOpen:
        m_documentActionsManager->createDocumentFromTemplate(id, type);
        break;
    case ExportToExplorer:
        startExport(id, name, folder);
        break;
    case None:
    case Open:
    case Archive:
    case ExportToCloud:
        break;
    }
}

void DocumentsController::archiveById(const CQ::Document::ID& id)
{
    if (isShutDown() || id.isZero())
        return;
    m_worker.addAction([this, id] {
        bool allowed = false;
        // Keeps this value when archiving is not allowed, as the manager is not asked to archive
        // then.
        CQ::Result archived = CQ::Result::NoChange;
        guarded("The archiving", [&] {
            const auto manager = CQ::DocumentManager::getInstance();
            const auto document = documentFor(id, "archiveDocument");
            // Permission is asked in the same job as the archiving, right before it, and for the
            // user signed in at that time. A document that was not handed out counts as not
            // allowed.
            allowed =
                document && manager->canArchiveDocument(document, KernelDocumentRowSource::signedInUser());
            if (allowed)
                archived = manager->archiveDocument(id);
        });
        post(this, [this, allowed, archived] {
            if (isShutDown())
                return;
            if (!allowed)
                qCDebug(lcLists, "archiveDocument: not allowed");
            else if (archived == CQ::Result::Ok)
                updateDocuments();
            else
                qCDebug(lcLists, "archiveDocument returned %d", static_cast<int>(archived));
        });
    });
}

void DocumentsController::deleteDocument(int index)
{
    noteAction();
    qCDebug(lcLists, "deleteDocument");
    deleteDocument(m_model.getDocumentId(index));
}

void DocumentsController::deleteDocument(CQ::Document::ID documentId)
{
    if (isShutDown() || documentId.isZero())
        return;
    // The row goes now; the kernel's own DocumentRemoved then finds none.
    m_model.removeDocument(documentId);
    m_worker.addAction([this, documentId] {
        // Failed from the start, so a removal that ends early brings the row back like a refused
        // one.
        CQ::Result removed = CQ::Result::Failed;
        guarded("The removal",
                [&] { removed = CQ::DocumentManager::getInstance()->removeDocument(documentId); });
        post(this, [this, removed] {
            if (isShutDown() || removed == CQ::Result::Ok)
                return;
            // Refused (another author's document in signing): the list brings the row back.
            qCDebug(lcLists, "deleteDocument: the kernel refused, %d", static_cast<int>(removed));
            updateDocuments();
        });
    });
}

void DocumentsController::renameDocument(int index, QString newName)
{
    noteAction();
    qCDebug(lcLists, "renameDocument");
    const CQ::Document::ID id = m_model.getDocumentId(index);
    if (isShutDown() || id.isZero())
        return;
    // The row keeps its old name until the posted update reads the kernel's again, after
    // changeName() has answered.
    m_worker.addAction([this, id, name = newName.toStdString()] {
        CQ::Result renamed = CQ::Result::Failed;
        guarded("The rename", [&] {
            if (const auto document = documentFor(id, "renameDocument"))
                renamed = document->changeName(name);
        });
        post(this, [this, id, renamed] {
            if (isShutDown())
                return;
            if (renamed != CQ::Result::Ok)
                qCDebug(lcLists, "renameDocument: changeName returned %d", static_cast<int>(renamed));
            // Also when refused: the name is read again, so an editor shows the kernel's.
            m_model.updateDocument(id, {DocumentItemModel::NameRole});
        });
    });
}

void DocumentsController::archiveDocument(int index)
{
    noteAction();
    qCDebug(lcLists, "archiveDocument");
    archiveById(m_model.getDocumentId(index));
}

void DocumentsController::deleteSelectedDocuments()
{
    noteAction();
    qCDebug(lcLists, "deleteSelectedDocuments");
    // A copy: each removal changes the rows; the selection stays.
    const QList<CQ::Document::ID> ids = m_model.getSelectedDocuments();
    for (const CQ::Document::ID& id : ids)
        deleteDocument(id);
}

void DocumentsController::archiveSelectedDocuments()
{
    noteAction();
    qCDebug(lcLists, "archiveSelectedDocuments");
    // The worker's check skips what the user may not archive.
    for (const CQ::Document::ID& id : m_model.getSelectedDocuments())
        archiveById(id);
}

void DocumentsController::cloneSelectedDocuments()
{
    noteAction();
    qCDebug(lcLists, "cloneSelectedDocuments");
    // Each document goes its own way: local ones are cloned after their look-up, the others when
    // their download ends, so the copies may appear in another order than the selection.
    for (const CQ::Document::ID& id : m_model.getSelectedDocuments())
        actOnContent(id, Copy, ResultActionType::AddToList);
}

void DocumentsController::createTemplatesFromSelectedDocuments()
{
    noteAction();
    qCDebug(lcLists, "createTemplatesFromSelectedDocuments");
    for (const CQ::Document::ID& id : m_model.getSelectedDocuments())
        actOnContent(id, CreateTemplate, ResultActionType::TemplatesCreated);
}

void DocumentsController::useSelectedTemplates()
{
    noteAction();
    qCDebug(lcLists, "useSelectedTemplates");
    // One template opens its new document; several only make them.
    const QList<CQ::Document::ID> ids = m_model.getSelectedDocuments();
    // A parked action keeps no ResultActionType, so the action itself must carry the choice: after
    // a download runPendingAction() turns UseTemplateThenOpen back into AddAndOpen and UseTemplate
    // into None. One selected template gives the first pair, three give the second.
    const ResultActionType type = ids.size() == 1 ? ResultActionType::AddAndOpen : ResultActionType::None;
    for (const CQ::Document::ID& id : ids)
        actOnContent(id, type == ResultActionType::AddAndOpen ? UseTemplateThenOpen : UseTemplate, type);
}

void DocumentsController::exportSelectedDocumentsToLocalStorage(QString path)
{
    noteAction();
    qCDebug(lcLists, "exportSelectedDocumentsToLocalStorage");
    // Worked out once before the loop, so an unusable path gives a single exportFailed with an
    // empty name, not one for each document.
    const QString folder = exportFolder(path);
    if (folder.isEmpty()) {
        emit exportFailed(QString());
        return;
    }
    for (const CQ::Document::ID& id : m_model.getSelectedDocuments())
        actOnContent(id, ExportToExplorer, ResultActionType::None, folder);
}

QList<std::shared_ptr<CQ::Document>> DocumentsController::getSelectedDocuments()
{
    // The manager is asked on the calling thread, not on the worker. Documents it does not hand
    // out are left out, so the result may be shorter than the selection.
    QList<std::shared_ptr<CQ::Document>> documents;
    for (const CQ::Document::ID& id : m_model.getSelectedDocuments()) {
        if (auto document = documentFor(id, "getSelectedDocuments"))
            documents.append(std::move(document));
    }
    return documents;
}

QList<std::shared_ptr<CQ::Document>> DocumentsController::getDocuments()
{
    QList<std::shared_ptr<CQ::Document>> documents;
    const int rows = m_model.count();
    documents.reserve(rows);
    // A document that cannot be got stays in the list as null, so that an entry's index equals its
    // row; callers must test each pointer.
    for (int row = 0; row < rows; ++row)
        documents.append(documentFor(m_model.getDocumentId(row), "getDocuments"));
    return documents;
}

void DocumentsController::archiveDocument(std::shared_ptr<CQ::Document> document)
{
    qCDebug(lcLists, "archiveDocument");
    // Only the identifier is passed on; the worker gets the document from the manager again.
    if (document)
        archiveById(document->getID());
}

void DocumentsController::cloneDocument(std::shared_ptr<CQ::Document> document,
                                        ResultActionType resultActionType)
{
    if (document)
        actOnContent(document->getID(), Copy, resultActionType);
}

void DocumentsController::useTemplate(std::shared_ptr<CQ::Document> templateToUse,
                                      ResultActionType resultActionType)
{
    if (templateToUse)
        actOnContent(templateToUse->getID(),
                     resultActionType == ResultActionType::AddAndOpen ? UseTemplateThenOpen : UseTemplate,
                     resultActionType);
}

void DocumentsController::exportDocumentToLocalStorage(std::shared_ptr<CQ::Document> document, QString path)
{
    if (!document)
        return;
    const QString folder = exportFolder(path);
    if (folder.isEmpty()) {
        // The document is at hand, so the failure can name it, unlike in the export of a
        // selection.
        emit exportFailed(QString::fromStdString(document->getName()));
        return;
    }
    actOnContent(document->getID(), ExportToExplorer, ResultActionType::None, folder);
}

void DocumentsController::createTemplateFromDocument(std::shared_ptr<CQ::Document> document,
                                                     ResultActionType resultActionType)
{
    if (document)
        actOnContent(document->getID(), CreateTemplate, resultActionType);
}

// Export ------------------------------------------------------------------

void DocumentsController::startExport(const CQ::Document::ID& id, const QString& name, const QString& folder)
{
    const QString target =
        TLSettings::uniqueFilePath(folder, TLSettings::safeFileName(name, "document"), "pdf");
    // One safe name component cannot leave the folder; kept as the guard.
    if (QFileInfo(target).absolutePath() != QDir(folder).absolutePath()) {
        qCDebug(lcLists, "export error with file: %s", qUtf8Printable(target));
        emit exportFailed(name);
        return;
    }
    // Reserved empty and exclusively now, so a second export picks the next name; a folder that
    // cannot take it says why at once.
    const int reservation = ::open(QFile::encodeName(target).constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_CREAT with O_EXCL refuses an existing file, so this is also the way out when the name was
    // taken after uniqueFilePath() looked; nothing that exists is overwritten.
    if (reservation < 0) {
        // Saved at once, because the logging that follows may change errno.
        const int error = errno;
        qCDebug(lcLists, "export error with file: %s", qUtf8Printable(target));
        emit exportFailed(name, Shell::FileFailure::notWritten(target, error));
        return;
    }
    ::close(reservation);

    static const bool noHighlight = false;
    const std::shared_ptr<CQ::PDFExportHelper> exporter = CQ::PDFExportHelper::getInstance();
    // Work that closing would lose, until its end has reached the GUI thread.
    Shell::CriticalWork::Ticket work = Shell::CriticalWork::begin("export");
    // The export's own thread: it logs, removes the empty reservation of a
    // failure and tells the GUI thread, where the pointer is read.
    auto done = [self = QPointer<DocumentsController>(this), name, target, work,
                 stopped = std::weak_ptr<CQ::PDFExportHelperImpl>(exporter->implementation())](
                    int status, const std::string& path) mutable {
        // May be null when an export ends while the program closes; then nothing is posted. The
        // result goes to the application object rather than to the controller, which may be gone
        // by now, and self is tested once the call has reached the GUI thread.
        QCoreApplication* const application = QCoreApplication::instance();
        if (status == CQ::ExportStatus::Done) {
            qCDebug(lcLists, "export ok with file: %s", path.c_str());
            if (application)
                post(application, [self, name, target, work = std::move(work)] {
                    if (self)
                        emit self->exported(name, target);
                });
            return;
        }
        // The weak pointer lets the callback ask the helper without keeping it alive. A helper
        // that is gone or shut down means the export was stopped by the closing, not by a fault of
        // the document.
        const std::shared_ptr<CQ::PDFExportHelperImpl> helper = stopped.lock();
        QString reason;
        if (!helper || helper->isShutDown())
            qWarning("[FILE]The export of \"%s\" was stopped: the application was closing; nothing was saved",
                     qUtf8Printable(name));
        else
            qCDebug(lcLists, "export error with file: %s", path.c_str());
        // The more exact status comes first; for the others the helper's own failure text is
        // taken, and without a helper the reason stays empty.
        if (status == CQ::ExportStatus::NotUpToDate)
            reason = QString::fromStdString(CQ::PDFExportHelperImpl::statusReason(status));
        else if (status == CQ::ExportStatus::NotWritten)
            reason = QStringLiteral("the file %1 could not be written").arg(target);
        else if (helper)
            reason = QString::fromStdString(helper->moduleFailure());
        // Done before the failure is posted, so the reserved name is free again when the user
        // hears of it and tries once more.
        QFile::remove(target);
        if (application)
            post(application, [self, name, reason, work = std::move(work)] {
                if (self)
                    emit self->exportFailed(name, reason);
            });
    };
    // From here the ticket copied into `done` keeps the export counted; the local one ends with
    // this function.
    exporter->exportDocumentWithStatus(id, target.toStdString(), done, 0, 0, noHighlight);
}

// Creation results ----------------------------------------------------------

void DocumentsController::onDocumentCreated(CQ::Document::ID documentId, ResultActionType resultActionType)
{
    // A creation task's pool thread: signals only (queued to this object).
    switch (resultActionType) {
    case ResultActionType::AddToList:
        qCDebug(lcLists, "onDocumentCreated - documentsChanged");
        emit documentAdded(documentId);
        break;
    case ResultActionType::AddAndOpen:
        qCDebug(lcLists, "onDocumentCreated - showDocumentEditor");
        // The order matters: both signals reach this object in turn, so the query for the new row
        // is asked before the editor's signal closes the screen.
        emit documentAdded(documentId);
        emit showDocumentEditor(documentId);
        break;
    case ResultActionType::TemplatesCreated:
        qCDebug(lcLists, "Template(s) were created successfully!");
        break;
    // Nothing is emitted; the kernel's DocumentAdded, while the screen follows it, is what brings
    // the row.
    case ResultActionType::None:
        break;
    }
}

void DocumentsController::onDocumentCreationError(DocumentActionsManager::Error)
{
    qCDebug(lcLists, "DocumentsController - onDocumentCreationError");
}
