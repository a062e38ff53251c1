#pragma once

#include "Creation/DocumentActionsManager.h"
#include "Creation/ResultActionType.h"
#include "Lists/DocumentItemModel.h"
#include "Lists/DocumentListController.h"
#include "Lists/DocumentRowSource.h"
#include "Services/CriticalWork.h"
#include "Services/KernelEventRelay.h"
#include "foundation/Event.h"
#include "records/Document.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

class DocumentModel;
class SearchStringProvider;

/// The documents, templates and archive screens ("documentsController"):
/// the list query from the screen, the signing-state filter and the search
/// text; the screens' actions; kernel events that keep the list current;
/// opening a document, after downloading its content when needed.
///
/// Threads: everything runs on the GUI thread but the work it hands out,
/// which never makes the GUI thread wait: queries, row reads and short kernel
/// actions (the open check, stopping and repairing a transfer) on the list's
/// DocumentListWorker; content downloads (fetchContent may wait a second) on
/// the global pool, counted. Results come back queued; a query's rows apply
/// only when no newer query was asked. onDocumentCreated() runs on a creation
/// task's pool thread and only emits.
///
/// Queries: updateDocuments() asks at once (the worker keeps the newest
/// waiting one). Event-driven refreshes (DocumentListChanged, DocumentDownloadFinished, ParticipantChanged,
/// DocumentStateChanged) and additions (DocumentAdded) coalesce: while a query is out, they wait as one
/// follow-up query. Nobody signed in, or a query answering NotReady: rows, cached values and selection go.
///
/// Events (eventKinds()) arrive through a KernelEventRelay registered with
/// the remote eventer and then the document manager while a list screen is
/// shown: DocumentAdded adds the row at its place when the query returns it; DocumentRemoved drops
/// the row (the kernel removed the document already); DocumentRenamed re-reads the name,
/// DocumentChanged/DocumentUploaded/PreviewUploaded every role, DocumentDownloadProgress progress and
/// downloading, PreviewDownloaded/PreviewChanged the preview, DocumentUploadFailed errors and icon,
/// DocumentDownloaded progress, downloading and downloaded, then runs the document's pending action;
/// DocumentListChanged/DocumentDownloadFinished/ParticipantChanged/DocumentStateChanged query again.
/// FieldChanged heard from the remote eventer alone (values from the server) makes the preview of a
/// document of the user's own again, from its local content, once per burst: from the first time the
/// screen opens until shutdown, whatever page or window is shown meanwhile (the new preview is
/// announced as PreviewUploaded, and an opening screen reads every row again).
///
/// Pending actions (actionsAfterFetching, under a mutex): one per document, set when a download
/// is asked for an action (a later action takes the place of the one waiting; a plain download
/// keeps it); run by the document's DocumentDownloaded or at once when the
/// download answers NoChange (8, local already), dropped when it answers
/// Rejected (9) with no download of the document under way; each runs once. Emptied by
/// clearFetchingActions(), which closing the screen calls; opening a document
/// in the editor (which closes the screen) drops every one but the exports, which
/// ask for their content again when the screen opens again. Open ends in
/// showDocumentEditor(); Copy clones (add to the list), Archive archives,
/// UseTemplate / UseTemplateThenOpen make a document of the template
/// (opening it for the latter), CreateTemplate makes a template, an export
/// runs into the folder it was asked for (the pending action holds its folder and
/// critical-work ticket; exportWaiting true while one waits). A waiting export that
/// fails to download, is cleared, or gives its place to another action says so with
/// exportFailed(name).
///
/// Actions: every action takes the row's identifier on the GUI thread and
/// asks the worker what it needs (is the PDF local, may the user archive);
/// renames, archiving and removals run there too; the GUI thread applies
/// the answers. Content actions (copy, templates, export) on a document
/// whose PDF is not local download it first when online, else emit
/// showInternetError(). Creations go to this controller's
/// DocumentActionsManager (GUI-thread entries). A delete drops the row at
/// once; a removal the kernel refuses queries the list again, so the row
/// returns. Archiving a selection archives only what canArchiveDocument
/// allows.
///
/// Repair: fixDocument() pushes the document's waiting rows again (Document::restore on the
/// worker). When that push fails again (its DocumentUploadFailed) repairFailed(message) tells the
/// user why: the reason the content's last transfer failed, else whether the server could be
/// reached. A failure heard while the repair's push still runs (an earlier try of the pump's) waits
/// for the repair's own outcome, and one heard once nothing is left queued says nothing. A
/// DocumentUploaded or DocumentRestored ends the repair without a word; so does closing the screen.
///
/// Export: into the chosen folder (a path or a file: URL), as
/// safeFileName(name, "document") + ".pdf" made unique there, the target
/// created empty and exclusively at once, so two exports never pick one
/// name; the export writes beside it and renames over it. A failure removes
/// the empty target and emits exportFailed(name, reason) on the GUI thread,
/// `reason` saying so when the program's export module could not be loaded.
///
/// Lifecycle (DocumentListController): the constructor starts no thread,
/// registers nothing and queries nothing. shutdown() (the exit routine's
/// "lists" step, and the destructor) unregisters, stops and joins the worker
/// and waits for the downloads it started; afterwards nothing is queried.
class DocumentsController : public DocumentListController,
                            public std::enable_shared_from_this<DocumentsController>
{
    Q_OBJECT
    Q_PROPERTY(int documentsType READ documentsType WRITE setDocumentsType NOTIFY documentsTypeChanged)
    /// An export waits for its document's content to download (the screen shows it is busy).
    Q_PROPERTY(bool exportWaiting READ exportWaiting NOTIFY exportWaitingChanged)
    Q_PROPERTY(TLDocumentsFilterBySigningState filterBySigningState READ filterBySigningState WRITE
                   setFilterBySigningState NOTIFY filterBySigningStateChanged)

public:
    enum DocumentType
    {
        Documents = 0,
        Templates = 1,
        Archives = 2,
    };
    Q_ENUM(DocumentType)
    enum TLDocumentsFilterBySigningState
    {
        AllDocuments = 0,
        WaitingForMe = 1,
        WaitingForOthers = 2,
    };
    Q_ENUM(TLDocumentsFilterBySigningState)
    enum DocumentAction
    {
        None = 0,
        Open = 1,
        Copy = 2,
        Archive = 3,
        ExportToExplorer = 4,
        ExportToCloud = 5,
        UseTemplate = 6,
        UseTemplateThenOpen = 7,
        CreateTemplate = 8,
    };
    Q_ENUM(DocumentAction)

    /// DocumentAdded, DocumentRemoved, DocumentListChanged, DocumentStateChanged, DocumentRenamed,
    /// DocumentChanged, PreviewChanged, DocumentUploaded, PreviewUploaded, DocumentDownloaded,
    /// DocumentDownloadFinished, DocumentDownloadProgress, ParticipantChanged, PreviewDownloaded,
    /// DocumentUploadFailed.
    [[nodiscard]] static const std::vector<int>& eventKinds();

    /// Over `source` (null: KernelDocumentRowSource).
    explicit DocumentsController(std::shared_ptr<DocumentRowSource> source = nullptr,
                                 QObject* parent = nullptr);
    /// Detaches from its creation manager, then shutdown().
    ~DocumentsController() override;

    [[nodiscard]] int documentsType() const { return m_documentsType; }
    [[nodiscard]] bool exportWaiting() const;
    void setDocumentsType(int type);
    [[nodiscard]] TLDocumentsFilterBySigningState filterBySigningState() const { return m_filter; }
    void setFilterBySigningState(TLDocumentsFilterBySigningState filter);
    /// `provider` is borrowed and outlives this object (or is replaced).
    void setSearchStringProvider(SearchStringProvider* provider);
    /// Whether the computer is online, asked on the GUI thread (the
    /// application's connectivity probe); default: NetworkManager.
    void setOnlineCheck(std::function<bool()> online);
    // shutdown(): exports already started finish on their own threads and
    // report to nobody once this object is gone.

    // Tests and benchmarks.
    /// List queries asked so far (updateDocuments() and event-driven ones).
    [[nodiscard]] std::uint64_t queriesAsked() const { return m_asked; }
    [[nodiscard]] bool hasFetchingAction(const CQ::Document::ID& id) const;
    /// Row and selection actions asked so far (the menus' invokables).
    [[nodiscard]] std::uint64_t actionsAsked() const { return m_actionsAsked; }

    Q_INVOKABLE void onOpenedDocumentsScreen();
    Q_INVOKABLE void onClosedDocumentsScreen();
    Q_INVOKABLE void clearFetchingActions();
    /// Nobody is signed in: the next account starts on all its documents,
    /// with no rows, cached values, selection or pending action of the last.
    void startAfresh();

    // Row actions (rows of the model).
    Q_INVOKABLE void deleteDocument(int index);
    Q_INVOKABLE void updateDocument(int index);
    Q_INVOKABLE void fetchDocument(int index);
    Q_INVOKABLE void stopFetchingDocument(int index);
    Q_INVOKABLE void fixDocument(int index);
    Q_INVOKABLE void renameDocument(int index, QString newName);
    Q_INVOKABLE void archiveDocument(int index);
    Q_INVOKABLE void openDocument(int index);

    // Selection actions.
    Q_INVOKABLE void deleteSelectedDocuments();
    Q_INVOKABLE void archiveSelectedDocuments();
    Q_INVOKABLE void cloneSelectedDocuments();
    Q_INVOKABLE void createTemplatesFromSelectedDocuments();
    Q_INVOKABLE void useSelectedTemplates();
    /// `path`: a folder path or a file: URL (the folder dialog's).
    Q_INVOKABLE void exportSelectedDocumentsToLocalStorage(QString path);
    /// The selected documents the manager hands out, in selection order.
    /// Reads the manager's cache on the calling thread (a document not
    /// cached yet is loaded from storage): for callers outside the screens,
    /// whose actions go by identifier through the worker.
    Q_INVOKABLE QList<std::shared_ptr<CQ::Document>> getSelectedDocuments();

public slots:
    /// Open: local content -> showDocumentEditor; else online -> fetch with
    /// Open; else showInternetError(). The check runs on the worker; an
    /// answer after the screen closed is dropped.
    void onOpenDocument(CQ::Document::ID documentId);
    /// The query again; the identifier's row is inserted at its place in the
    /// answer (not at all when the answer lacks it).
    void addDocument(CQ::Document::ID documentId);
    void deleteDocument(CQ::Document::ID documentId);
    void updateDocument(CQ::Document::ID documentId, QVector<int> roles);
    void updateDocument(CQ::Document::ID documentId);
    /// Has the worker load the document into the manager's cache.
    void resolveDocument(CQ::Document::ID documentId);
    /// Remembers `actionAfterFetching` and starts the content download on
    /// the pool (see the class comment for 8 and 9).
    void fetchDocument(CQ::Document::ID documentId, DocumentAction actionAfterFetching);
    // The document forms: each takes the identifier (null: nothing) and
    // acts as its row action does.
    void archiveDocument(std::shared_ptr<CQ::Document> document);
    void cloneDocument(std::shared_ptr<CQ::Document> document, ResultActionType resultActionType);
    void useTemplate(std::shared_ptr<CQ::Document> templateToUse, ResultActionType resultActionType);
    void exportDocumentToLocalStorage(std::shared_ptr<CQ::Document> document, QString path);
    void createTemplateFromDocument(std::shared_ptr<CQ::Document> document,
                                    ResultActionType resultActionType);
    /// The documents of the rows shown (the last list answer), a null entry
    /// where the manager does not hand one out; see getSelectedDocuments()
    /// for the thread.
    QList<std::shared_ptr<CQ::Document>> getDocuments();
    void updateDocuments();
    void onDocumentCreated(CQ::Document::ID documentId, ResultActionType resultActionType) override;
    void onDocumentCreationError(DocumentActionsManager::Error error) override;

signals:
    void documentsTypeChanged(int type);
    void exportWaitingChanged();
    void filterBySigningStateChanged(TLDocumentsFilterBySigningState filterBySigningState);
    void documentsChanged();
    void documentChanged(CQ::Document::ID documentId, QVector<int> roles = {});
    void documentRemoved(CQ::Document::ID documentId);
    void documentAdded(CQ::Document::ID documentId);
    void showDocumentEditor(CQ::Document::ID documentId);
    void showInternetError();
    /// The export of the document named `name` did not write its file;
    /// `reason`, when not empty, tells the user why (words of the export).
    void exportFailed(QString name, QString reason = QString());
    /// The export of the document named `name` wrote its file at `path`.
    void exported(QString name, QString path);
    /// A repair the user asked for failed again; `message` names the document and why.
    void repairFailed(QString message);
    void openDocument(DocumentModel* docModel);

private:
    /// One list query: a refresh (no additions) or additions to place.
    void ask(std::vector<CQ::Document::ID> additions);
    /// Event-driven: now, or as the follow-up of the query that is out.
    void askCoalesced(std::vector<CQ::Document::ID> additions, bool refresh);
    void applyQuery(std::uint64_t generation, const std::vector<CQ::Document::ID>& additions,
                    CQ::Result result, const std::vector<CQ::Document::ID>& ids);
    void onKernelEvent(const CQ::Event& event);
    void onContentReady(const CQ::Document::ID& id);
    /// Takes the pending action of `id` (under the mutex) and runs it.
    void runPendingAction(const CQ::Document::ID& id);

    /// What runs once a document's content has come. An export also holds the document's name,
    /// the folder it was asked for and its critical-work ticket while it waits.
    struct PendingAction
    {
        DocumentAction action = None;
        QString name;
        QString folder;
        Shell::CriticalWork::Ticket work;
    };
    /// Remembers `pending` for `documentId` and starts the content download on the pool.
    void fetchFor(const CQ::Document::ID& documentId, PendingAction pending);
    /// Starts the content download of `documentId` on the pool; its answer runs or drops the
    /// pending action (see the class comment for 8 and 9).
    void startDownload(const CQ::Document::ID& documentId);
    /// The screen's events stop and its answers go to nobody; every pending action is dropped
    /// (but the exports when `keepExports`: the editor opened, and they resume when the screen opens).
    void closeScreen(bool keepExports);
    /// Takes the pending action of `id` out (under the mutex); None when there is none.
    PendingAction takePendingAction(const CQ::Document::ID& id);
    /// Drops every pending action (but the exports when `keepExports`).
    void dropPendingActions(bool keepExports);
    /// The end of the exports in `dropped`, called once the pending actions have changed:
    /// exportWaitingChanged() when `waitingBefore` no longer holds, exportFailed(name) for each.
    void endDroppedExports(bool waitingBefore, const QList<PendingAction>& dropped);
    [[nodiscard]] DocumentListQuery currentQuery() const;
    [[nodiscard]] bool online() const;

    /// What an action needs of a document, read on the worker.
    struct ActionFacts
    {
        /// getDocument's result (Failed when it handed out nothing).
        CQ::Result result = CQ::Result::Failed;
        bool local = false;
        QString name;
    };
    /// Reads `id`'s facts on the worker; `then` runs with them on the GUI
    /// thread unless the controller has shut down.
    void withFacts(const CQ::Document::ID& id, std::function<void(const ActionFacts& facts)> then);
    /// A content action: local -> runLocal(); online -> fetchDocument(id,
    /// action); else showInternetError(). `folder` only for an export.
    void actOnContent(const CQ::Document::ID& id, DocumentAction action, ResultActionType type,
                      const QString& folder = {});
    /// GUI thread, the PDF local: starts the creation or the export.
    void runLocal(const CQ::Document::ID& id, DocumentAction action, ResultActionType type,
                  const QString& name, const QString& folder);
    /// canArchiveDocument, then archiveDocument, on the worker; Ok queries again.
    void archiveById(const CQ::Document::ID& id);
    /// Reserves the target and starts the asynchronous export.
    void startExport(const CQ::Document::ID& id, const QString& name, const QString& folder);
    /// On the worker: unless the repair's push still runs or nothing is left to send, the
    /// document's name and why its transfer failed; then repairFailed() once per repair.
    void tellRepairFailed(const CQ::Document::ID& id);
    /// The message of a repair of the document named `name` that failed for `reason` (the
    /// content's last transfer failure, may be empty) while the server was `reachable`.
    [[nodiscard]] static QString repairFailureMessage(const QString& name, const QString& reason,
                                                      bool reachable);
    /// Counts one asked action (tests).
    void noteAction() { ++m_actionsAsked; }

    SearchStringProvider* m_searchStringProvider = nullptr; // borrowed
    std::function<bool()> m_online;
    int m_documentsType = Documents;
    TLDocumentsFilterBySigningState m_filter = AllDocuments;

    // Queries (GUI thread).
    std::uint64_t m_asked = 0;
    std::uint64_t m_actionsAsked = 0;
    bool m_queryOut = false;
    bool m_refreshWaiting = false;
    std::vector<CQ::Document::ID> m_additionsWaiting;
    /// Bumped when the screen closes: open checks and downloads asked before
    /// it answer to nobody.
    std::uint64_t m_screenEpoch = 0;

    mutable std::mutex m_fetchMutex;
    QMap<CQ::Document::ID, PendingAction> m_actionsAfterFetching;

    /// Field values that came from the server (another participant's), heard from the first opening of
    /// a list screen on: the document's preview is made again from its content, so its card shows what
    /// was signed.
    std::unique_ptr<KernelEventRelay> m_remoteFields;
    std::set<CQ::Document::ID> m_previewsDue; // GUI thread; coalesces one pull's fields
    /// Documents whose repair the user asked for and has not ended yet (GUI thread).
    std::set<CQ::Document::ID> m_repairing;
    void onRemoteFieldChanged(const CQ::Event& event);
    /// On the worker: the due documents of the user's own, their content local, get a new preview.
    void refreshDuePreviews();
};
