#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace CQ {

namespace WorkerDetail {

/// Reports a wait on a task's future from the worker's own thread and
/// aborts. Such a wait can never end: the awaited task is queued behind the
/// one that waits.
[[noreturn]] void abortWaitOnWorkerThread() noexcept;

} // namespace WorkerDetail

/// The future of a task added with LockFreeWorker::addTask.
///
/// It is a std::future (it converts to one by move, and everything a
/// std::future offers works on it). In debug builds get() and wait() abort
/// with a clear message when they are called on the thread of the worker
/// that runs the task, which would otherwise deadlock; release builds do
/// not check. The check is lost when the value is moved into a plain
/// std::future or shared.
template <class R>
class WorkerFuture : public std::future<R>
{
public:
    WorkerFuture() noexcept = default;
    WorkerFuture(std::future<R> future,
                 std::weak_ptr<const std::atomic<std::thread::id>> workerThread) noexcept
        : std::future<R>(std::move(future))
        , m_workerThread(std::move(workerThread))
    {}

    decltype(auto) get()
    {
        checkNotWorkerThread();
        return std::future<R>::get();
    }

    void wait() const
    {
        checkNotWorkerThread();
        std::future<R>::wait();
    }

private:
    void checkNotWorkerThread() const noexcept
    {
#ifndef NDEBUG
        if (const auto id = m_workerThread.lock(); id && id->load() == std::this_thread::get_id())
            WorkerDetail::abortWaitOnWorkerThread();
#endif
    }

    std::weak_ptr<const std::atomic<std::thread::id>> m_workerThread;
};

/// One background thread that runs queued tasks one at a time, in the order
/// they were added.
///
/// Any thread may add tasks and read taskCount(). Tasks and hooks run on the
/// worker thread with no lock of the worker held, so they may add further
/// tasks; those run after the current one.
///
/// Hooks: the busy hook runs on the worker thread just before a task is
/// taken when it is the only task queued; the idle hook runs after a task
/// when the queue is then empty. A task added to an idle worker gives busy,
/// task, idle; a burst queued while the worker waits gives one busy call
/// just before the last task of the burst and one idle call after it.
///
/// Rules for owners:
/// - stop() and the destructor must not run on the worker thread (from a
///   task or hook): the thread cannot join itself. Debug builds abort with a
///   message; release builds let the worker thread end on its own after the
///   current task, without joining it.
/// - Nobody waits on a task's future on the worker's own thread (it would
///   wait for a task queued behind itself). WorkerFuture catches this in
///   debug builds; isWorkerThread() lets callers test for it.
class LockFreeWorker
{
public:
    using Task = std::function<void()>;

    /// Starts the worker thread, without hooks.
    LockFreeWorker();
    /// Starts the worker thread with a busy hook and an idle hook (either may
    /// be empty). Hooks must not throw.
    LockFreeWorker(std::function<void()> busyHook, std::function<void()> idleHook);
    /// Stops the worker (see stop()).
    ~LockFreeWorker();

    LockFreeWorker(const LockFreeWorker&) = delete;
    LockFreeWorker& operator=(const LockFreeWorker&) = delete;

    /// Queues f and returns the future of its result; an exception thrown by
    /// f is stored in the future and thrown again by get(). Throws
    /// std::runtime_error "Can't add task to stopped LockFreeWorker" and
    /// queues nothing once the worker is stopped.
    template <class F>
    [[nodiscard]] auto addTask(F&& f) const -> WorkerFuture<std::invoke_result_t<std::decay_t<F>&>>
    {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        WorkerFuture<R> future(task->get_future(), workerThreadId());
        enqueue([task = std::move(task)] { (*task)(); });
        return future;
    }

    /// Queues f with no way to learn its result. f must not let an exception
    /// escape (it would end the process). Throws as addTask().
    template <class F>
    void addTaskNoFuture(F&& f) const
    {
        enqueue(Task(std::forward<F>(f)));
    }

    /// Number of tasks waiting in the queue; the task being run is not
    /// counted.
    [[nodiscard]] std::size_t taskCount() const;

    /// True when called on this worker's thread (from one of its tasks or
    /// hooks).
    [[nodiscard]] bool isWorkerThread() const noexcept;

    /// Stops the worker; a stopped worker is not restarted. Sets the stop
    /// flag under the queue lock, wakes the thread and joins it: a running
    /// task finishes first, queued tasks are not started. Then the hooks
    /// (idle first) and the queued tasks are destroyed; the futures of
    /// dropped addTask() tasks report std::future_errc::broken_promise.
    /// Calling it again does nothing. Must not be called on the worker
    /// thread (see the class comment).
    void stop() noexcept;

private:
    struct State;

    void enqueue(Task task) const;
    [[nodiscard]] std::weak_ptr<const std::atomic<std::thread::id>> workerThreadId() const noexcept;
    void stopFromWorkerThread() noexcept;

    // Shared with the worker thread, so that a thread that could not be
    // joined (release builds, see stop()) never outlives what it uses.
    std::shared_ptr<State> m_state;
    std::mutex m_stopMutex;
    std::thread m_thread;
};

} // namespace CQ
