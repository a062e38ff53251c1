#include "Editor/TLPageRenderSession.h"

#include <algorithm>
#include <utility>

#include <QMetaObject>
#include <QMutexLocker>
#include <QtDebug>

TLPageRenderSession* TLPageRenderSession::instance()
{
    static TLPageRenderSession* const session = new TLPageRenderSession();
    return session;
}

TLPageRenderSession::TLPageRenderSession(QObject* parent)
    : QObject(parent)
{}

TLPageRenderSession::~TLPageRenderSession()
{
    shutdown();
    join();
}

bool TLPageRenderSession::setDocument(const QString& filePath, const QString& password)
{
    stop();
    clearRequests();
    if (filePath.isEmpty() || m_shutDown)
        return false;

    ++m_generation;
    auto* worker = new TLPageRenderWorker(m_generation, m_hook, this);
    // The file opens on the render thread, the window drawn and answering
    // meanwhile; the loop needs no event loop of its own: the thread ends
    // with it.
    QThread* thread =
        QThread::create([worker, filePath, password] { worker->openAndProcess(filePath, password); });
    connect(worker, &TLPageRenderWorker::opened, this, &TLPageRenderSession::workerOpened,
            Qt::QueuedConnection);
    connect(worker, &TLPageRenderWorker::pageReady, this, &TLPageRenderSession::pageLoaded,
            Qt::QueuedConnection);
    connect(this, &TLPageRenderSession::stopAll, worker, &TLPageRenderWorker::stop, Qt::DirectConnection);
    connect(
        thread, &QThread::finished, this,
        [this, guard = QPointer<QThread>(thread)] {
            if (guard)
                retire(guard);
        },
        Qt::QueuedConnection);
    m_running.push_back({worker, thread});
    m_worker = worker;
    thread->start(QThread::LowPriority);
    return true;
}

void TLPageRenderSession::stop()
{
    if (!m_worker)
        return;
    disconnect(m_worker, &TLPageRenderWorker::pageReady, this, nullptr);
    disconnect(m_worker, &TLPageRenderWorker::opened, this, nullptr);
    emit stopAll();
    disconnect(this, &TLPageRenderSession::stopAll, m_worker, nullptr);
    // Images already queued carry the old generation and are dropped.
    m_worker = nullptr;
}

void TLPageRenderSession::shutdown()
{
    m_shutDown = true;
    stop();
    // Threads that have ended go now; a render still running is not waited for: its worker
    // (and the document it reads) stays until the render ends and retire() or join() takes it.
    for (auto entry = m_running.begin(); entry != m_running.end();) {
        if (entry->thread->isFinished()) {
            reap(*entry);
            entry = m_running.erase(entry);
        } else {
            ++entry;
        }
    }
}

void TLPageRenderSession::join()
{
    stop();
    for (Running& entry : m_running) {
        // A stopped loop ends after its current render; it never waits for us.
        entry.thread->wait();
        reap(entry);
    }
    m_running.clear();
}

int TLPageRenderSession::renderThreads() const
{
    return static_cast<int>(m_running.size());
}

void TLPageRenderSession::clearRequests()
{
    const QMutexLocker lock(&m_mutex);
    m_zooms.clear();
}

void TLPageRenderSession::requestPage(int pageIndex, double zoom)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_worker)
        return;
    {
        const QMutexLocker lock(&m_mutex);
        const auto recorded = m_zooms.constFind(pageIndex);
        if (recorded != m_zooms.constEnd() && zoom <= recorded.value())
            return;
        m_zooms.insert(pageIndex, zoom);
    }
    m_worker->addRequest(pageIndex, zoom);
}

void TLPageRenderSession::postPageRequest(int pageIndex, double zoom)
{
    QMetaObject::invokeMethod(
        this, [this, pageIndex, zoom] { requestPage(pageIndex, zoom); }, Qt::QueuedConnection);
}

QSizeF TLPageRenderSession::pageSize(int pageIndex) const
{
    return m_worker ? m_worker->pageSize(pageIndex) : QSizeF(-1, -1);
}

int TLPageRenderSession::pageCount() const
{
    return m_worker ? m_worker->pageCount() : 0;
}

void TLPageRenderSession::setRenderHook(TLPageRenderWorker::RenderHook hook)
{
    m_hook = std::move(hook);
}

void TLPageRenderSession::pageLoaded(int page, double zoom, QImage image, quint64 generation)
{
    qDebug("Before emiting imageReady() in TLPageRenderSession");
    if (generation != m_generation || !m_worker)
        return;
    {
        const QMutexLocker lock(&m_mutex);
        const auto recorded = m_zooms.constFind(page);
        if (recorded != m_zooms.constEnd() && recorded.value() > zoom)
            return;
    }
    emit imageReady(page, zoom, image);
}

void TLPageRenderSession::workerOpened(bool ok, quint64 generation)
{
    if (generation != m_generation || !m_worker)
        return;
    // A file that did not open leaves no worker, as before it was asked for.
    if (!ok)
        stop();
    emit documentOpened(ok);
}

bool TLPageRenderSession::isOpening() const
{
    return m_worker && !m_worker->isOpen();
}

void TLPageRenderSession::retire(QThread* thread)
{
    const auto found = std::find_if(m_running.begin(), m_running.end(),
                                    [thread](const Running& entry) { return entry.thread == thread; });
    if (found == m_running.end())
        return;
    reap(*found);
    m_running.erase(found);
}

void TLPageRenderSession::reap(Running& entry)
{
    // finished() is the thread's last act: once it was seen, this returns at once.
    entry.thread->wait();
    delete entry.worker.data();
    delete entry.thread;
    entry.thread = nullptr;
}

void TLPageRenderSession::forgetPage(int pageIndex)
{
    QMutexLocker lock(&m_mutex);
    m_zooms.remove(pageIndex);
}

double TLPageRenderSession::recordedZoom(int pageIndex) const
{
    QMutexLocker lock(&m_mutex);
    return m_zooms.value(pageIndex, 0.0);
}
