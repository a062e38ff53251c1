#include "Cloud/DocumentFetcher.h"

#include "Services/KernelEventRelay.h"
#include "Services/ListRelay.h"
#include "documents/DocumentManager.h"
#include "records/DocumentEvents.h"
#include "sync/RemoteEventer.h"

#include <cstdint>
#include <mutex>

#include <QMetaObject>
#include <QPointer>
#include <QtGlobal>

// What the fetcher and its removal tasks share: the relay (attached and
// detached under the mutex) and the number of the current wait.
struct DocumentFetcher::Registration
{
    std::mutex mutex;
    std::unique_ptr<KernelEventRelay> relay;
    std::uint64_t generation = 0;
};

const std::vector<int>& DocumentFetcher::eventKinds()
{
    static const std::vector<int> kinds{CQ::EventKind::DocumentDownloaded,
                                        CQ::EventKind::DocumentDownloadFinished,
                                        CQ::EventKind::DocumentDownloadProgress};
    return kinds;
}

std::shared_ptr<DocumentFetcher> DocumentFetcher::create()
{
    return std::make_shared<DocumentFetcher>();
}

DocumentFetcher::DocumentFetcher(QObject* parent)
    : QObject(parent)
    , m_registration(std::make_shared<Registration>())
{}

DocumentFetcher::~DocumentFetcher()
{
    m_tasks.waitForAll();
    std::lock_guard lock(m_registration->mutex);
    m_registration->relay.reset();
}

void DocumentFetcher::fetchDocument(CQ::Document::ID id)
{
    m_awaited = id;
    // Registered before the download starts, so none of its events is missed.
    setEventListener();
    qDebug("Document fetching has begun");
    // fetchContent may wait about a second for the download to begin.
    m_tasks.run("document download", [this, id] {
        CQ::Result fetched = CQ::Result::Failed;
        if (!guarded("The content download", [&] {
                std::shared_ptr<CQ::Document> document;
                fetched = CQ::DocumentManager::getInstance()->getDocument(id, document);
                if (fetched == CQ::Result::Ok)
                    fetched = document ? document->fetchContent() : CQ::Result::Failed;
            }))
            fetched = CQ::Result::Failed;
        // The destructor waits for this task, so the fetcher is alive here;
        // the posted call is dropped with it.
        QMetaObject::invokeMethod(
            this,
            [this, id, fetched] {
                if (fetched == CQ::Result::NoChange) {
                    // Local already: no content event will come.
                    if (endWait(id))
                        emit documentFetched();
                } else if (fetched != CQ::Result::Ok) {
                    qDebug("Can't fetch document, result is %d", static_cast<int>(fetched));
                    if (endWait(id))
                        emit documentFetchFailed();
                }
            },
            Qt::QueuedConnection);
    });
}

void DocumentFetcher::setEventListener()
{
    std::lock_guard lock(m_registration->mutex);
    ++m_registration->generation;
    listenAgain(
        m_registration->relay, this, eventKinds(), [this](const CQ::Event& event) { onKernelEvent(event); },
        "The document fetcher cannot follow the kernel's events",
        [](KernelEventRelay& relay) {
            (void)relay.attach(CQ::RemoteEventer::getInstance());
            (void)relay.attach(CQ::DocumentManager::getInstance());
        });
}

void DocumentFetcher::removeEventListener()
{
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_registration->mutex);
        generation = m_registration->generation;
    }
    // Never inside a delivery: the broadcaster holds its registry lock there.
    // A newer wait has bumped the generation and keeps its registration.
    m_tasks.run("listener removal", [registration = m_registration, generation] {
        std::lock_guard lock(registration->mutex);
        if (registration->generation == generation && registration->relay)
            registration->relay->detach();
    });
    qDebug("Listeners have been removed");
}

bool DocumentFetcher::listening() const
{
    std::lock_guard lock(m_registration->mutex);
    return m_registration->relay && m_registration->relay->attached();
}

void DocumentFetcher::onKernelEvent(const CQ::Event& event)
{
    const int kind = event.info().eventType;
    qDebug("Document fetcher handle event %d", kind);
    const auto* documentEvent = dynamic_cast<const CQ::DocumentEvent*>(&event);
    if (!documentEvent || m_awaited.isZero() || documentEvent->documentID() != m_awaited)
        return;
    const CQ::Document::ID id = documentEvent->documentID();
    switch (kind) {
    case CQ::EventKind::DocumentDownloadProgress:
        qDebug("Document fetching still in progress...");
        break;
    case CQ::EventKind::DocumentDownloadFinished:
        qDebug("Document fetching has failed");
        if (endWait(id))
            emit documentFetchFailed();
        break;
    case CQ::EventKind::DocumentDownloaded:
        qDebug("Document is ready!");
        if (endWait(id))
            emit documentFetched();
        break;
    default:
        break;
    }
}

bool DocumentFetcher::endWait(const CQ::Document::ID& id)
{
    if (m_awaited.isZero() || m_awaited != id)
        return false;
    m_awaited = {};
    removeEventListener();
    return true;
}
