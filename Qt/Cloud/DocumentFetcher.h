#pragma once

#include "Services/PoolTasks.h"
#include "foundation/Event.h"
#include "records/Document.h"

#include <memory>
#include <vector>

#include <QObject>

/// Downloads one document's content and says when it is local: the cloud
/// upload asks for a document whose PDF is not here yet and uploads on
/// documentFetched().
///
/// fetchDocument(id) remembers `id` as the awaited document, registers for
/// the content events (eventKinds(), a KernelEventRelay on the remote
/// eventer and then the document manager) and only then starts the download
/// on the global pool, so no event of it is missed. Outcomes, each once per
/// fetchDocument():
/// - the awaited document's DocumentDownloaded (content ready): documentFetched();
/// - its DocumentDownloadFinished (download failed), or a download that cannot start (the document
///   is not handed out, or fetchContent answers Rejected): documentFetchFailed();
/// - content local already (fetchContent answers NoChange): documentFetched(),
///   queued, as no event will come;
/// - DocumentDownloadProgress (progress) only logs; events of other documents are ignored.
/// The awaited identifier is cleared at the first outcome, so the same event
/// delivered by both broadcasters, or a late one, signals nothing more.
///
/// Registration: the relay's removal after an outcome runs as a pool task,
/// never inside a delivery; a removal meant for an earlier wait leaves a
/// newer fetchDocument()'s registration alone.
///
/// Threads: GUI thread for every call; signals are emitted on the GUI thread.
/// Lifetime: hold it by std::shared_ptr (create()), with no parent. The
/// destructor unregisters and waits for its pool tasks (a download start may
/// take about a second).
class DocumentFetcher final : public QObject, public std::enable_shared_from_this<DocumentFetcher>
{
    Q_OBJECT

public:
    /// DocumentDownloaded, DocumentDownloadFinished, DocumentDownloadProgress.
    [[nodiscard]] static const std::vector<int>& eventKinds();

    /// A parentless fetcher held by a shared pointer.
    [[nodiscard]] static std::shared_ptr<DocumentFetcher> create();

    /// Registers nothing. `parent` must stay null when a shared pointer owns it.
    explicit DocumentFetcher(QObject* parent = nullptr);
    ~DocumentFetcher() override;

    /// Awaits `id` (replacing an earlier wait), registers, starts the download.
    void fetchDocument(CQ::Document::ID id);
    /// Registers with the remote eventer and then the document manager.
    void setEventListener();
    /// Removes the registrations on a pool task; logs "Listeners have been removed".
    void removeEventListener();

    // Tests.
    /// The awaited identifier; zero when nothing is awaited.
    [[nodiscard]] CQ::Document::ID awaited() const { return m_awaited; }
    [[nodiscard]] bool listening() const;
    /// Blocks until no pool task of this fetcher runs.
    void waitForTasks() { m_tasks.waitForAll(); }

signals:
    void documentFetched();
    void documentFetchFailed();

private:
    struct Registration; // the relay, a mutex, the wait's generation
    void onKernelEvent(const CQ::Event& event);
    /// Clears the awaited identifier when it is `id` (true then), and queues
    /// the removal of this wait's registration.
    bool endWait(const CQ::Document::ID& id);

    CQ::Document::ID m_awaited;
    std::shared_ptr<Registration> m_registration;
    // Declared last: waited for before the members above go.
    PoolTasks m_tasks;
};
