#pragma once

#include "Services/PoolTasks.h"
#include "foundation/Result.h"
#include "records/Document.h"

#include <deque>
#include <functional>
#include <memory>

#include <QMutex>
#include <QObject>
#include <QPointer>

namespace CQ {
class Document;
} // namespace CQ

/// Saves documents with a new preview away from the GUI thread. The editor's save after its
/// fields changed exports page 1, renders it and stores the image: longer than a frame, so the
/// window only starts it (save()) and hears the result later.
///
/// One save runs at a time, in request order, on a pool thread (PoolTasks), each a
/// document-manager save with the process's preview provider (or the saver given to the
/// constructor). A request for a document whose earlier save is still waiting supersedes it:
/// one save, in the earlier one's place, and only the newer callback is answered. A save that
/// has started is never cut; a request made meanwhile waits and runs after it, so the changes
/// made since it started get a preview of their own.
///
/// Callbacks run on the GUI thread (posted to the application object) while their context
/// object lives; a context destroyed meanwhile (the editor closed) drops its callback, and the
/// save goes on regardless: the request holds the document.
///
/// Ending: cancel() drops the waiting saves of one document (a removed document; the kernel
/// also refuses to save a removed document, so a running save of it stores nothing).
/// waitForAll() blocks until nothing waits or runs (before a log-out, while the user is still
/// signed in). shutdown() refuses new requests and waits for the rest (the exit routine, before
/// the document manager stops); the destructor calls it.
///
/// Threads: any thread, but never waitForAll() or shutdown() from a save (a saver or the
/// kernel's listeners).
class DocumentSaveQueue
{
public:
    /// Saves one document; runs on the pool thread.
    using Saver = std::function<CQ::Result(const std::shared_ptr<CQ::Document>& document)>;
    /// The save's result, on the GUI thread.
    using Done = std::function<void(CQ::Result result)>;

    /// The process's queue (the document manager's save with the preview provider), made on
    /// first use; the exit routine shuts it down.
    static DocumentSaveQueue& instance();

    /// Over `saver` (tests hold saves with their own).
    explicit DocumentSaveQueue(Saver saver);
    ~DocumentSaveQueue();
    DocumentSaveQueue(const DocumentSaveQueue&) = delete;
    DocumentSaveQueue& operator=(const DocumentSaveQueue&) = delete;

    /// Queues a save of `document` and returns at once; `done` (may be empty) runs on the GUI
    /// thread with its result while `context` lives. False, with nothing queued, for an empty
    /// document or after shutdown().
    bool save(std::shared_ptr<CQ::Document> document, QObject* context, Done done);
    /// Drops the waiting (not the running) saves of the document; their callbacks never run.
    void cancel(const CQ::Document::ID& id);
    /// Blocks until no save waits or runs.
    void waitForAll();
    /// Refuses new saves, then waitForAll(). Idempotent.
    void shutdown();
    /// Saves waiting or running (tests).
    [[nodiscard]] int pending() const;

private:
    struct Request
    {
        std::shared_ptr<CQ::Document> document;
        CQ::Document::ID id;
        QPointer<QObject> context;
        Done done;
    };

    /// The pool task: runs the waiting saves until none is left.
    void drain();

    const Saver m_saver;
    mutable QMutex m_mutex;
    std::deque<Request> m_waiting; // guarded by m_mutex
    bool m_draining = false;       // a pool task runs drain(); guarded by m_mutex
    bool m_running = false;        // drain() is inside a save; guarded by m_mutex
    bool m_shutDown = false;       // guarded by m_mutex
    PoolTasks m_tasks;             // last: destroyed first, after the drain ended
};
