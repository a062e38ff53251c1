/*
 * Keeps a line of save requests behind one mutex and works it off with a single pool task. A
 * request joins the line under the lock and starts that task only when none is active; the task
 * takes requests from the front, runs the saver with the lock released and posts each result to
 * the application object. Ending the queue first closes the entry, then waits for the task.
 */
#include "Editor/DocumentSaveQueue.h"

#include "Services/CQDocumentPreviewProviderImpl.h"
#include "documents/DocumentManager.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>

DocumentSaveQueue& DocumentSaveQueue::instance()
{
    static DocumentSaveQueue queue([](const std::shared_ptr<CQ::Document>& document) {
        return CQ::DocumentManager::getInstance()->saveDocument(
            document, *CQDocumentPreviewProviderImpl::getInstance());
    });
    return queue;
}

DocumentSaveQueue::DocumentSaveQueue(Saver saver)
    : m_saver(std::move(saver))
{}

DocumentSaveQueue::~DocumentSaveQueue()
{
    shutdown();
}

bool DocumentSaveQueue::save(std::shared_ptr<CQ::Document> document, QObject* context, Done done)
{
    if (!document)
        return false;
    // Read before the request is built, because the move there leaves `document` empty.
    const CQ::Document::ID id = document->getID();
    Request request{std::move(document), id, context, std::move(done)};
    {
        const QMutexLocker lock(&m_mutex);
        if (m_shutDown)
            return false;
        const auto waiting = std::find_if(m_waiting.begin(), m_waiting.end(),
                                          [&id](const Request& queued) { return queued.id == id; });
        if (waiting != m_waiting.end())
            *waiting = std::move(request);
        else
            m_waiting.push_back(std::move(request));
        // drain() clears this flag under the same lock that finds the line empty, so a new request
        // is either seen by the active task or starts another; none is left stranded.
        if (m_draining)
            return true;
        m_draining = true;
    }
    m_tasks.run("document save", [this] { drain(); });
    return true;
}

void DocumentSaveQueue::drain()
{
    while (true) {
        Request next;
        {
            const QMutexLocker lock(&m_mutex);
            // Cleared only on the next pass, so pending() still counts a save until its callback
            // has been posted.
            m_running = false;
            if (m_waiting.empty()) {
                m_draining = false;
                return;
            }
            next = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_running = true;
        }
        // Stays Failed unless the saver returns a result.
        CQ::Result result = CQ::Result::Failed;
        (void)guarded("A document save", [&] { result = m_saver(next.document); });
        // The document goes here, not with the callback on the GUI thread.
        next.document.reset();
        QCoreApplication* const application = QCoreApplication::instance();
        if (!next.done || !application)
            continue;
        // Checked on the GUI thread, where the context lives and dies.
        QMetaObject::invokeMethod(
            application,
            [context = std::move(next.context), done = std::move(next.done), result] {
                if (context)
                    done(result);
            },
            Qt::QueuedConnection);
    }
}

void DocumentSaveQueue::cancel(const CQ::Document::ID& id)
{
    std::deque<Request> dropped;
    {
        const QMutexLocker lock(&m_mutex);
        // The remaining requests keep their order: with A, B, C waiting, cancelling B leaves A, C.
        const auto kept = std::stable_partition(m_waiting.begin(), m_waiting.end(),
                                                [&id](const Request& queued) { return queued.id != id; });
        std::move(kept, m_waiting.end(), std::back_inserter(dropped));
        m_waiting.erase(kept, m_waiting.end());
    }
    // The dropped documents and callbacks go outside the lock.
}

void DocumentSaveQueue::waitForAll()
{
    m_tasks.waitForAll();
}

void DocumentSaveQueue::shutdown()
{
    {
        // Held only to set the flag: drain() needs this mutex to finish, so waiting under it would
        // deadlock.
        const QMutexLocker lock(&m_mutex);
        m_shutDown = true;
    }
    m_tasks.waitForAll();
}

int DocumentSaveQueue::pending() const
{
    const QMutexLocker lock(&m_mutex);
    // One running save with two waiting gives 3.
    return static_cast<int>(m_waiting.size()) + (m_running ? 1 : 0);
}
