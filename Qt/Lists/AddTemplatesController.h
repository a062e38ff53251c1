#pragma once

#include "Creation/DocumentActionsManager.h"
#include "Creation/ResultActionType.h"
#include "Lists/DocumentListController.h"
#include "Lists/DocumentRowSource.h"
#include "foundation/Event.h"
#include "foundation/Result.h"
#include "foundation/Shareton.h"
#include "records/Document.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <QObject>

/// The add-templates dialog of the templates screen ("addTemplatesController",
/// its list "addTemplatesItemModel"): the user's documents that can become
/// templates (drafts, in signing, completed, and any with a change waiting
/// for the server; never templates, archived documents or folders), newest
/// first, a download on request and template creation for the selection.
///
/// Threads: GUI thread for everything but the work it hands out. The list
/// query and row reads run on its own DocumentListWorker (the newest query
/// only; its answer applies when no newer one was asked); content downloads
/// on the global pool (PoolTasks, counted). Template creations run on
/// DocumentActionsManager's tasks; onDocumentCreated() (a pool thread) only
/// posts to the GUI thread, where every result is counted and announced.
///
/// Batches: each creation started counts one outstanding result; each
/// result, success or error, counts down once and is announced
/// (templateAddedSuccessfully() / templateAddedWithError()), and
/// templatesAddingFinished() comes once when the count reaches zero. A batch
/// started while another is outstanding adds to the count, so results are
/// never lost between batches.
///
/// Events (eventKinds(), through a KernelEventRelay on the remote eventer and
/// then the document manager, only while the dialog is open): DocumentRenamed, DocumentDownloaded,
/// DocumentDownloadProgress, DocumentDownloadFinished re-read that row; DocumentAdded and DocumentRemoved
/// query again.
///
/// Lifecycle (DocumentListController): the constructor queries nothing,
/// registers nothing and starts no thread. shutdown() (the exit routine's
/// "lists" step, and the destructor) unregisters, stops and joins the worker
/// and waits for the downloads; afterwards nothing is queried or started.
/// One instance per process through getInstance(); tests make their own
/// over a row source.
class AddTemplatesController final : public DocumentListController,
                                     public CQ::Shareton<AddTemplatesController>
{
    Q_OBJECT

public:
    /// DocumentAdded, DocumentRemoved, DocumentRenamed, DocumentDownloaded, DocumentDownloadFinished,
    /// DocumentDownloadProgress.
    [[nodiscard]] static const std::vector<int>& eventKinds();

    /// Over `source` (null: KernelDocumentRowSource).
    explicit AddTemplatesController(std::shared_ptr<DocumentRowSource> source = nullptr,
                                    QObject* parent = nullptr);
    /// Detaches from its creation manager, then shutdown().
    ~AddTemplatesController() override;

    // Tests.
    /// List queries asked so far.
    [[nodiscard]] std::uint64_t queriesAsked() const { return m_asked; }
    /// Downloads asked so far (fetchDocument with a row's identifier).
    [[nodiscard]] std::uint64_t fetchesAsked() const { return m_fetchesAsked; }
    /// Creations started whose result has not arrived.
    [[nodiscard]] int outstandingTemplates() const { return m_outstanding; }

    /// Registers for events, queries, clears the selection.
    Q_INVOKABLE void onOpenedAddTemplatesDialog();
    /// Unregisters; creations already started still report here.
    Q_INVOKABLE void onClosedAddTemplatesDialog();

    Q_INVOKABLE void updateDocuments();
    Q_INVOKABLE void updateDocument(CQ::Document::ID documentId);
    Q_INVOKABLE void updateDocument(int index);
    /// Starts the content download on the pool (fetchContent).
    Q_INVOKABLE void fetchDocument(CQ::Document::ID documentId);
    Q_INVOKABLE void fetchDocument(int index);
    /// One creation (null: nothing); counts one outstanding result.
    Q_INVOKABLE void createTemplateFromDocument(std::shared_ptr<CQ::Document> document);
    /// One creation per selected identifier, in selection order.
    Q_INVOKABLE void createTemplatesFromSelectedDocuments();

public slots:
    /// Pool thread: posts the count-down to the GUI thread, nothing else.
    void onDocumentCreated(CQ::Document::ID documentId, ResultActionType resultActionType) override;
    void onDocumentCreationError(DocumentActionsManager::Error error) override;

signals:
    void documentsChanged();
    void documentChanged(CQ::Document::ID documentId);
    void templateAddedSuccessfully();
    void templateAddedWithError();
    void templatesAddingFinished();
    void showInternetError();
    void fileSizeError();

private:
    /// Starts one creation for `id` and counts it.
    void createTemplate(const CQ::Document::ID& id);
    /// One result arrived (GUI thread): announce it, count down, finish at zero.
    void applyResult(bool success);
    void applyQuery(std::uint64_t generation, CQ::Result result, const std::vector<CQ::Document::ID>& ids);
    void onKernelEvent(const CQ::Event& event);

    std::uint64_t m_asked = 0;
    std::uint64_t m_fetchesAsked = 0;
    int m_outstanding = 0;
};
