#include "foundation/LockFreeWorker.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <stdexcept>

namespace CQ {

namespace WorkerDetail {

void abortWaitOnWorkerThread() noexcept
{
    std::fputs("LockFreeWorker: a task's future is waited on from the worker's own thread; "
               "the task it waits for can never run (deadlock)\n",
               stderr);
    std::abort();
}

} // namespace WorkerDetail

struct LockFreeWorker::State
{
    State(std::function<void()> busy, std::function<void()> idle)
        : busyHook(std::move(busy))
        , idleHook(std::move(idle))
    {}

    // One lock guards the queue and the stop flag and goes with the
    // condition variable, so testing "empty and not stopped" and starting
    // to wait is atomic with respect to adding and stopping: no wake-up is
    // lost.
    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<Task> queue;
    bool stopped = false;

    // Set by the constructor; from then on used only by the worker thread,
    // which destroys them when its loop ends.
    std::function<void()> busyHook;
    std::function<void()> idleHook;

    // The worker thread's id while its loop runs, else the empty id, so a
    // recycled id of an ended worker thread matches nobody.
    std::atomic<std::thread::id> workerThread{std::thread::id()};

    void requestStop() noexcept
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        wakeUp.notify_all();
    }

    void run() noexcept
    {
        workerThread.store(std::this_thread::get_id());
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wakeUp.wait(lock, [this] { return stopped || !queue.empty(); });
            if (stopped)
                break;
            if (busyHook && queue.size() == 1) {
                lock.unlock();
                busyHook();
                lock.lock();
                if (stopped)
                    break;
            }
            Task task = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            task();
            // Release what the task holds before the idle hook reports the
            // worker idle.
            task = nullptr;
            lock.lock();
            if (idleHook && queue.empty()) {
                lock.unlock();
                idleHook();
                lock.lock();
            }
        }
        // Nothing can be queued from now on: adding checks the flag under
        // the same lock. Dropped tasks are destroyed outside the lock, since
        // their destructors may run arbitrary code (and break promises).
        std::deque<Task> dropped;
        dropped.swap(queue);
        lock.unlock();
        idleHook = nullptr;
        busyHook = nullptr;
        dropped.clear();
        workerThread.store(std::thread::id());
    }
};

LockFreeWorker::LockFreeWorker()
    : LockFreeWorker(nullptr, nullptr)
{}

LockFreeWorker::LockFreeWorker(std::function<void()> busyHook, std::function<void()> idleHook)
    : m_state(std::make_shared<State>(std::move(busyHook), std::move(idleHook)))
    , m_thread([state = m_state] { state->run(); })
{}

LockFreeWorker::~LockFreeWorker()
{
    stop();
}

void LockFreeWorker::enqueue(Task task) const
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->stopped)
            throw std::runtime_error("Can't add task to stopped LockFreeWorker");
        m_state->queue.push_back(std::move(task));
    }
    m_state->wakeUp.notify_one();
}

std::size_t LockFreeWorker::taskCount() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->queue.size();
}

bool LockFreeWorker::isWorkerThread() const noexcept
{
    return m_state->workerThread.load() == std::this_thread::get_id();
}

std::weak_ptr<const std::atomic<std::thread::id>> LockFreeWorker::workerThreadId() const noexcept
{
    return std::shared_ptr<const std::atomic<std::thread::id>>(m_state, &m_state->workerThread);
}

void LockFreeWorker::stop() noexcept
{
    if (isWorkerThread()) {
        stopFromWorkerThread();
        return;
    }
    std::lock_guard<std::mutex> guard(m_stopMutex);
    m_state->requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

void LockFreeWorker::stopFromWorkerThread() noexcept
{
#ifndef NDEBUG
    std::fputs("LockFreeWorker: stopped or destroyed from one of its own tasks or hooks; "
               "the worker thread cannot join itself\n",
               stderr);
    std::abort();
#else
    // The loop ends after the current task or hook returns; the thread keeps
    // the shared state alive until then and cleans up itself. When another
    // thread is already stopping (and joining) this worker, it joins us.
    m_state->requestStop();
    std::unique_lock<std::mutex> guard(m_stopMutex, std::try_to_lock);
    if (guard.owns_lock() && m_thread.joinable())
        m_thread.detach();
#endif
}

} // namespace CQ
