#pragma once

#include <functional>

#include <QMutex>
#include <QWaitCondition>

/// Runs an owner's background work on Qt's global thread pool and counts it,
/// so the owner can wait until none of its tasks runs (its destructor, tests).
/// A task that throws is logged as "A <what> task failed" and counted as done;
/// no exception leaves the pool thread. run() and waitForAll() may be called
/// from any thread, but never waitForAll() from one of this object's tasks.
/// The destructor waits for every task it started.
class PoolTasks
{
public:
    PoolTasks() = default;
    ~PoolTasks();
    PoolTasks(const PoolTasks&) = delete;
    PoolTasks& operator=(const PoolTasks&) = delete;

    /// Starts `work` on the global pool. `what` names the owner's kind of task
    /// in the failure warning; it must outlive the task (a string literal).
    void run(const char* what, std::function<void()> work);
    /// Blocks until no task started by run() is running.
    void waitForAll();

private:
    QMutex m_mutex;
    QWaitCondition m_done;
    int m_running = 0;
};

/// Runs one step of a task (its kernel calls) and answers whether it returned.
/// A throw is logged as "<what> failed" and answers false, so the task still
/// reports its outcome (no counter or busy flag stays raised) and nothing
/// leaves the thread. Any thread.
bool guarded(const char* what, const std::function<void()>& step);
