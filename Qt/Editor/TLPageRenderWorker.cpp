/*
 * Opens a PDF off the GUI thread, then renders requested pages one by one and hands each image out
 * by signal. openAndProcess() drives it: open() builds the page size table and publishes it
 * through m_open, then process() takes the entries that addRequest() leaves in m_pending until
 * stop() ends the loop. Two mutexes split the state, one for the requests and one for the document
 * with its loaded pages, so asking for a page does not wait for a render. A stop is final, since
 * m_stopRequested is not set back.
 */
#include "Editor/TLPageRenderWorker.h"

#include <chrono>
#include <utility>

#include <QElapsedTimer>
#include <QtDebug>

namespace {

// How long the loop keeps collecting requests after it ran dry, so a burst
// made right after a delivery is taken in one go.
constexpr qint64 CollectingPauseMs = 10;

} // namespace

TLPageRenderWorker::TLPageRenderWorker(quint64 generation, RenderHook hook, QObject* parent)
    : QObject(parent)
    , m_generation(generation)
    , m_hook(std::move(hook))
{}

TLPageRenderWorker::~TLPageRenderWorker()
{
    close();
}

bool TLPageRenderWorker::open(const QString& filePath, const QString& password)
{
    close();
    if (m_hook) {
        const std::lock_guard<std::mutex> lock(m_renderMutex);
        m_hook(-1, 0);
    }
    // Loaded into a local first, so the render mutex is held for the hand-over and not while the
    // file is read.
    auto document = std::make_unique<QPdfium>();
    const int status = document->loadFile(filePath, password);
    if (status != QPdfium::Success || !document->isValid()) {
        qDebug().nospace().noquote() << "PDF loading error (" << status << "): " << filePath;
        const std::lock_guard<std::mutex> lock(m_renderMutex);
        m_document = std::move(document);
        emit opened(false, m_generation);
        return false;
    }
    // Every size now, so pageSize() never has to wait for a render.
    const int count = document->pageCount();
    QHash<int, QSizeF> sizes;
    sizes.reserve(count);
    for (int i = 0; i < count; ++i) {
        const auto page = document->page(i);
        sizes.insert(i, QSizeF(page->width(), page->height()));
    }
    {
        const std::lock_guard<std::mutex> lock(m_renderMutex);
        m_document = std::move(document);
        m_pageSizes = std::move(sizes);
        m_pageCount = count;
    }
    // The table is complete before anyone may read it.
    m_open.store(true, std::memory_order_release);
    emit opened(true, m_generation);
    return true;
}

void TLPageRenderWorker::openAndProcess(const QString& filePath, const QString& password)
{
    // finished() comes once on either path: process() emits it itself when the loop ends.
    if (open(filePath, password))
        process();
    else
        emit finished();
}

void TLPageRenderWorker::close()
{
    m_open.store(false, std::memory_order_release);
    const std::lock_guard<std::mutex> lock(m_renderMutex);
    // Page handles go before the document they were loaded from.
    m_livePages.clear();
    m_document.reset();
    m_pageSizes.clear();
    m_pageCount = 0;
}

void TLPageRenderWorker::addRequest(int pageIndex, double zoom)
{
    const std::lock_guard<std::mutex> lock(m_requestMutex);
    // Page 3 asked at 1.0 and again at 2.0 before the loop takes it renders once, at 2.0, while
    // m_requestsAdded goes up by 2.
    m_pending.insert(pageIndex, zoom);
    ++m_requestsAdded;
    m_wake.notify_one();
}

QSizeF TLPageRenderWorker::pageSize(int pageIndex) const
{
    // The table is written only before it is marked open: no lock.
    return isOpen() ? m_pageSizes.value(pageIndex, QSizeF(-1, -1)) : QSizeF(-1, -1);
}

int TLPageRenderWorker::pageCount() const
{
    return isOpen() ? m_pageCount : 0;
}

int TLPageRenderWorker::livePageCount() const
{
    const std::lock_guard<std::mutex> lock(m_renderMutex);
    return static_cast<int>(m_livePages.size());
}

void TLPageRenderWorker::process()
{
    {
        // A stop() made before the loop started is kept.
        const std::lock_guard<std::mutex> lock(m_requestMutex);
        m_running = !m_stopRequested;
    }
    while (true) {
        int pageIndex = 0;
        double zoom = 0;
        {
            std::unique_lock<std::mutex> lock(m_requestMutex);
            if (m_pending.isEmpty()) {
                const auto pause =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(CollectingPauseMs);
                // The predicate ignores m_pending, so a request's wake-up does not end the pause:
                // one made 3 ms in is taken after about 7 more.
                m_wake.wait_until(lock, pause, [this] { return !m_running; });
            }
            m_wake.wait(lock, [this] { return !m_running || !m_pending.isEmpty(); });
            if (!m_running)
                break;
            const auto next = m_pending.begin();
            pageIndex = next.key();
            zoom = next.value();
            // Erased before the render, so a request for the same page made meanwhile is a new
            // entry and gets its own render.
            m_pending.erase(next);
        }

        QImage image;
        {
            const std::lock_guard<std::mutex> lock(m_renderMutex);
            QElapsedTimer timer;
            timer.start();
            auto page = m_document->page(pageIndex);
            if (m_hook)
                m_hook(pageIndex, zoom);
            image = page->image(zoom);
            qDebug() << "We have got new image! in" << timer.nsecsElapsed() / 1e9 << "secs";
            // A running render is not interrupted, so a stop() made during it shows here. The flag
            // is atomic because the request mutex is not held at this point.
            if (m_cancelled.load()) {
                qDebug("worker has been cancelled");
                break;
            }
            m_livePages.push_back(std::move(page));
            // Each render adds a handle, even for a page that already has one here; the 21st drops
            // the oldest.
            while (m_livePages.size() > static_cast<std::size_t>(MaxLivePages))
                m_livePages.pop_front();
        }
        // Emitted with no lock held and delivered queued: this thread never
        // waits for the receiver's.
        emit pageReady(pageIndex, zoom, image, m_generation);
        qDebug("Page ready emited! process() function get to next step");
    }
    emit finished();
}

void TLPageRenderWorker::stop()
{
    // Changing the flags under the mutex keeps the wake-up from falling between the loop's check
    // and its sleep.
    const std::lock_guard<std::mutex> lock(m_requestMutex);
    m_stopRequested = true;
    m_running = false;
    m_cancelled.store(true);
    m_wake.notify_all();
}
