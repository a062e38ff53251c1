#pragma once

#include "QPdfium.h"
#include "QPdfiumPage.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QtGlobal>

/// Renders one document's pages, one request at a time, for a
/// TLPageRenderSession. The object lives on the GUI thread (child of its
/// session); only process() runs on the render thread.
///
/// open() runs on the render thread before the loop (the GUI thread never
/// waits for a file to open) and reads every page's size into a table, then
/// emits opened(); the table is never written again, so pageSize() takes no
/// lock and never waits for a render. Before the open has ended, pageSize()
/// and pageCount() read as without a document; requests made meanwhile wait
/// for the loop. Requests: one pending zoom per page (a newer one
/// replaces it), taken in the table's order. When nothing is pending the
/// loop pauses 10 ms (so a burst of requests made right after a delivery is
/// collected), then waits; stop() cuts either short. Each render holds the
/// render mutex; the 20 most recent page handles stay loaded.
///
/// pageReady is emitted after the render mutex is released, for a queued
/// connection: the render thread never waits for the GUI thread. It carries
/// the worker's generation, so the session can drop a stopped worker's
/// images. After stop() the loop ends without emitting the render it was in.
///
/// Locks: the request mutex (pending table, running flag, with the wait
/// condition) and the render mutex (the QPdfium and the live pages) are
/// never held together.
class TLPageRenderWorker final : public QObject
{
    Q_OBJECT

public:
    /// Called on the render thread with the render mutex held, just before
    /// each render, and once with page -1 (zoom 0) while the document opens
    /// (tests hold a render or the open there).
    using RenderHook = std::function<void(int pageIndex, double zoom)>;
    static constexpr int MaxLivePages = 20;

    TLPageRenderWorker(quint64 generation, RenderHook hook, QObject* parent = nullptr);
    /// close(). Only after the loop has ended (or never started).
    ~TLPageRenderWorker() override;

    /// Render thread (or any thread before the loop starts): opens the file
    /// and reads every page size, then emits opened(). False (logged "PDF
    /// loading error (<status>): <path>") when it does not open valid.
    bool open(const QString& filePath, const QString& password);
    /// True once open() has succeeded (any thread).
    [[nodiscard]] bool isOpen() const noexcept { return m_open.load(std::memory_order_acquire); }
    /// Releases the live pages, the size table and the document.
    void close();
    /// Any thread: sets the page's pending zoom and wakes the loop.
    void addRequest(int pageIndex, double zoom);
    /// Any thread, no lock: the size in points; (-1, -1) without a document
    /// or for an index out of range.
    [[nodiscard]] QSizeF pageSize(int pageIndex) const;
    [[nodiscard]] int pageCount() const;
    [[nodiscard]] quint64 generation() const noexcept { return m_generation; }

    /// Tests: how many addRequest() calls reached the worker; the number of
    /// loaded page handles (takes the render mutex).
    [[nodiscard]] int requestsAdded() const noexcept { return m_requestsAdded.load(); }
    [[nodiscard]] int livePageCount() const;

public slots:
    /// open(), then, when it succeeded, the render loop (render thread).
    void openAndProcess(const QString& filePath, const QString& password);
    /// The render loop (render thread); emits finished() when it ends.
    void process();
    /// Any thread: ends the loop; a render in progress is not emitted.
    void stop();

signals:
    void pageReady(int page, double zoom, QImage image, quint64 generation);
    /// The open has ended (render thread, for a queued connection).
    void opened(bool ok, quint64 generation);
    void finished();

private:
    const quint64 m_generation;
    const RenderHook m_hook;

    // Standard mutexes and condition: their hand-overs are visible to the thread sanitizer, where
    // Qt's wait condition takes its mutex back inside the Qt library.
    std::mutex m_requestMutex;
    std::condition_variable m_wake;
    bool m_running = false;       // guarded by m_requestMutex
    bool m_stopRequested = false; // guarded by m_requestMutex
    QHash<int, double> m_pending; // guarded by m_requestMutex
    std::atomic<bool> m_cancelled{false};
    std::atomic<int> m_requestsAdded{0};

    mutable std::mutex m_renderMutex;
    std::unique_ptr<QPdfium> m_document;                  // guarded by m_renderMutex
    std::deque<std::unique_ptr<QPdfiumPage>> m_livePages; // guarded by m_renderMutex
    QHash<int, QSizeF> m_pageSizes;                       // written by open() only, before m_open
    int m_pageCount = 0;                                  // written by open() only, before m_open
    std::atomic<bool> m_open{false};
};
