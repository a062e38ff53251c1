/*
 * Runs a list's jobs on one thread, started by the first work queued. Each round of loop() takes
 * the waiting actions, then the waiting query, then one batch of reads. Callers change the queues
 * under m_mutex and wake the loop, which unlocks while a job runs so that jobs and callers can
 * queue more. stop() drops what waits and joins the thread.
 */
#include "Lists/DocumentListWorker.h"

#include <chrono>
#include <exception>
#include <utility>

#include <QtGlobal>

namespace {

// An exception leaving the thread's function would end the process; here it costs only the job
// that threw.
void runGuarded(const std::function<void()>& job)
{
    try {
        job();
    } catch (const std::exception& e) {
        qWarning("A document list task failed: %s", e.what());
    } catch (...) {
        qWarning("A document list task failed: %s", "unknown exception");
    }
}

} // namespace

DocumentListWorker::~DocumentListWorker()
{
    stop();
}

void DocumentListWorker::setReader(Reader reader)
{
    std::lock_guard lock(m_mutex);
    m_reader = std::move(reader);
}

void DocumentListWorker::addAction(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || !job)
            return;
        m_actions.push_back(std::move(job));
        ensureThread();
    }
    m_wake.notify_all();
}

void DocumentListWorker::setQuery(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || !job)
            return;
        // Replaces a query still waiting: if A runs while B and then C are set, B never runs. A
        // itself is not interrupted.
        m_query = std::move(job);
        ensureThread();
    }
    m_wake.notify_all();
}

void DocumentListWorker::queueReads(const std::vector<CQ::Document::ID>& ids)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || ids.empty())
            return;
        // Front first, in reverse: the call's first identifier ends up at
        // the front, ahead of everything asked earlier.
        for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
            // An identifier already waiting keeps its place: with a, b waiting, a call for c, a, d
            // leaves c, d, a, b.
            if (m_readsWaiting.insert(*it).second)
                m_reads.push_front(*it);
        }
        ensureThread();
    }
    m_wake.notify_all();
}

void DocumentListWorker::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // A thread cannot join itself. This returns before m_stopping is set, so the worker
        // carries on.
        if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
            qWarning("The document list worker cannot be stopped from one of its jobs");
            return;
        }
        m_stopping = true;
        m_actions.clear();
        m_query = nullptr;
        m_reads.clear();
        m_readsWaiting.clear();
    }
    m_wake.notify_all();
    // Joined without the lock, which loop() needs in order to finish; a job already running is
    // waited for.
    if (m_thread.joinable())
        m_thread.join();
    m_idle.notify_all();
}

void DocumentListWorker::pause()
{
    std::lock_guard lock(m_mutex);
    m_paused = true;
}

void DocumentListWorker::resume()
{
    {
        std::lock_guard lock(m_mutex);
        m_paused = false;
    }
    m_wake.notify_all();
}

bool DocumentListWorker::waitIdle(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        // While paused with work waiting this stays false, so the call times out.
        return !m_busy && ((m_actions.empty() && !m_query && m_reads.empty()) || m_stopping);
    });
}

std::uint64_t DocumentListWorker::queriesRun() const
{
    std::lock_guard lock(m_mutex);
    return m_queriesRun;
}

std::uint64_t DocumentListWorker::readBatchesRun() const
{
    std::lock_guard lock(m_mutex);
    return m_readBatchesRun;
}

void DocumentListWorker::ensureThread()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { loop(); });
}

void DocumentListWorker::loop()
{
    std::unique_lock lock(m_mutex);
    const auto runnable = [this] { return !m_paused && !m_stopping; };
    for (;;) {
        m_wake.wait(lock, [this] {
            return m_stopping || (!m_paused && (!m_actions.empty() || m_query || !m_reads.empty()));
        });
        if (m_stopping)
            break;

        m_busy = true;
        std::deque<Job> actions;
        // Actions added from here on wait for the next round.
        actions.swap(m_actions);
        lock.unlock();
        for (const Job& action : actions)
            runGuarded(action);
        lock.lock();

        // Checked again because pause() or stop() may have come while the lock was released.
        if (runnable() && m_query) {
            Job query = std::move(m_query);
            m_query = nullptr;
            lock.unlock();
            runGuarded(query);
            lock.lock();
            ++m_queriesRun;
        }

        if (runnable() && !m_reads.empty()) {
            std::vector<CQ::Document::ID> batch;
            while (!m_reads.empty() && batch.size() < ReadBatch) {
                batch.push_back(m_reads.front());
                // Erased before the read starts, so a request made during it queues another read.
                m_readsWaiting.erase(m_reads.front());
                m_reads.pop_front();
            }
            Reader reader = m_reader;
            lock.unlock();
            if (reader)
                runGuarded([&] { reader(batch); });
            lock.lock();
            ++m_readBatchesRun;
        }

        m_busy = false;
        if (m_actions.empty() && !m_query && m_reads.empty())
            m_idle.notify_all();
    }
    m_busy = false;
    m_idle.notify_all();
}
