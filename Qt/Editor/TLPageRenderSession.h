#pragma once

#include "Editor/TLPageRenderWorker.h"

#include <vector>

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QThread>

/// The render service of the open document: the editor gives it the PDF,
/// asks for (page, zoom) images and page sizes, and receives each image
/// through imageReady on the GUI thread.
///
/// Requests are filtered: a page is forwarded only at a zoom larger than
/// the largest forwarded since the last clear (setDocument, clearRequests),
/// and an image is dropped when a larger zoom of its page was forwarded
/// meanwhile, or when it comes from a worker that is no longer current (its
/// generation). One worker per document, its loop on a low-priority thread
/// of its own; stop() detaches it at once (it ends after its current render
/// and is deleted on the GUI thread), so setDocument of another file works
/// without waiting. A render cannot be cut mid-page, so neither stop() nor
/// shutdown() waits for one: its image is dropped and its worker, with the
/// document it reads, stays until the render ends. shutdown() refuses new
/// documents and returns at once; join() waits for the render threads and
/// deletes them (the destructor calls both; the application's exit calls
/// shutdown() before the document manager's shutdown and join() last).
///
/// setDocument() returns at once: the file opens on the worker's thread and
/// documentOpened tells the outcome; until then pageCount() is 0, pageSize()
/// (-1, -1), and page requests wait for the open.
///
/// Threads: GUI only (debug assertion in requestPage), except
/// postPageRequest(), which any thread may call. pageSize() never waits
/// for a render, so an imageReady handler may call it.
class TLPageRenderSession final : public QObject
{
    Q_OBJECT

public:
    /// The process's session, made with no parent on first use; never
    /// destroyed (the exit routine calls shutdown()).
    static TLPageRenderSession* instance();

    /// Tests make their own; the destructor calls shutdown().
    explicit TLPageRenderSession(QObject* parent = nullptr);
    ~TLPageRenderSession() override;

    /// Stops the current worker, forgets the recorded zooms and starts a
    /// worker that opens `filePath` on its thread; returns at once, and
    /// documentOpened tells whether the file opened (a file that does not
    /// open leaves no worker). False, with no worker, for an empty path or
    /// after shutdown().
    bool setDocument(const QString& filePath, const QString& password);
    /// True from setDocument() until the current worker's open has ended.
    [[nodiscard]] bool isOpening() const;
    /// Detaches and stops the current worker; returns at once.
    void stop();
    /// stop(), refuses setDocument() from now on, and deletes the workers and
    /// threads that have ended; never waits for a render. Idempotent.
    void shutdown();
    /// stop(), then waits for every render thread to end and deletes the
    /// workers and threads. Idempotent.
    void join();
    /// Render threads not yet joined (a render may still run on them).
    [[nodiscard]] int renderThreads() const;
    /// Forgets the recorded zooms.
    void clearRequests();
    /// Forgets the recorded zoom of one page (an image the editor no longer keeps), so the
    /// next request for it is forwarded at any zoom.
    void forgetPage(int pageIndex);
    /// The largest zoom forwarded for the page since the last clear; 0 when none (tests).
    [[nodiscard]] double recordedZoom(int pageIndex) const;
    /// GUI thread: asks for a page image (filtered; ignored without worker).
    void requestPage(int pageIndex, double zoom);
    /// Any thread: requestPage() queued to the GUI thread.
    void postPageRequest(int pageIndex, double zoom);
    /// The page size in points from the table open() filled; (-1, -1)
    /// without a worker.
    [[nodiscard]] QSizeF pageSize(int pageIndex) const;
    /// 0 without a worker.
    [[nodiscard]] int pageCount() const;

    /// Tests: the current worker (null without one), and the hook given to
    /// workers made from now on.
    [[nodiscard]] TLPageRenderWorker* worker() const { return m_worker; }
    void setRenderHook(TLPageRenderWorker::RenderHook hook);

signals:
    void imageReady(int pageIndex, double zoom, QImage image);
    /// The file the last setDocument() named has opened (`ok`) or not.
    void documentOpened(bool ok);
    /// Tells the current worker to stop (connected directly).
    void stopAll();

public slots:
    /// The worker's images (queued): dropped when `generation` is not the
    /// current worker's or a larger zoom of `page` is recorded.
    void pageLoaded(int page, double zoom, QImage image, quint64 generation);

private:
    /// A worker's open ended (queued): acted on for the current worker only.
    void workerOpened(bool ok, quint64 generation);

    struct Running
    {
        QPointer<TLPageRenderWorker> worker;
        QThread* thread = nullptr;
    };
    void retire(QThread* thread);
    /// Waits for the entry's ended (or ending) thread, deletes its worker and thread.
    void reap(Running& entry);

    mutable QMutex m_mutex;     // guards m_zooms only
    QHash<int, double> m_zooms; // page -> largest forwarded zoom
    QPointer<TLPageRenderWorker> m_worker;
    quint64 m_generation = 0;       // the current worker's; 0: none yet
    std::vector<Running> m_running; // workers whose thread has not been joined
    TLPageRenderWorker::RenderHook m_hook;
    bool m_shutDown = false;
};
