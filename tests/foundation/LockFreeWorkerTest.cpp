#include "foundation/LockFreeWorker.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr const char* kStoppedText = "Can't add task to stopped LockFreeWorker";

// A record of what ran on the worker, in order. Tasks and hooks write it on
// the worker thread; the test reads it after a join or a future.
class Log
{
public:
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    std::function<void()> recorder(std::string entry)
    {
        return [this, entry] { add(entry); };
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

using Entries = std::vector<std::string>;

template <class R>
void expectBrokenPromise(std::future<R>& future)
{
    try {
        future.get();
        ADD_FAILURE() << "the future holds a result";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

} // namespace

// A burst of three tasks queued while the worker is held gives busy once,
// just before the third, and idle once after it; the count excludes the
// running task.
TEST(LockFreeWorker, BurstGivesOneBusyAndOneIdle)
{
    Log log;
    CQ::LockFreeWorker worker(log.recorder("busy"), log.recorder("idle"));
    std::promise<void> started;
    std::promise<void> release;
    worker.addTaskNoFuture([&] {
        log.add("gate");
        started.set_value();
        release.get_future().wait();
    });
    started.get_future().wait();

    std::size_t countWhileLastRuns = 99;
    worker.addTaskNoFuture(log.recorder("t1"));
    worker.addTaskNoFuture(log.recorder("t2"));
    auto last = worker.addTask([&] {
        countWhileLastRuns = worker.taskCount();
        log.add("t3");
    });
    EXPECT_EQ(worker.taskCount(), 3u);
    release.set_value();
    last.get();
    worker.stop(); // joins, so the idle hook after t3 has run

    EXPECT_EQ(log.entries(), (Entries{"busy", "gate", "t1", "t2", "busy", "t3", "idle"}));
    EXPECT_EQ(countWhileLastRuns, 0u);
}

// Tasks run in the order they were added, whichever add operation was used;
// an exception of a task reaches its caller through the future.
TEST(LockFreeWorker, RunsTasksInOrder)
{
    CQ::LockFreeWorker worker;
    auto failing = worker.addTask([]() -> int { throw std::logic_error("task failed"); });
    std::vector<int> order;
    std::vector<std::future<int>> results;
    for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0)
            worker.addTaskNoFuture([&order, i] { order.push_back(i); });
        else
            results.push_back(worker.addTask([&order, i] {
                order.push_back(i);
                return i;
            }));
    }
    for (std::size_t k = 0; k < results.size(); ++k)
        EXPECT_EQ(results[k].get(), static_cast<int>(2 * k + 1));
    EXPECT_THROW(failing.get(), std::logic_error);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

// A task adds a task: it runs after the adding task returns, with no idle
// call between them, and its future is usable from another thread.
TEST(LockFreeWorker, TaskMayAddTask)
{
    Log log;
    CQ::LockFreeWorker worker(log.recorder("busy"), log.recorder("idle"));
    auto outer = worker.addTask([&] {
        log.add("outer begins");
        EXPECT_TRUE(worker.isWorkerThread());
        auto inner = worker.addTask([&] {
            log.add("inner");
            return 42;
        });
        log.add("outer ends");
        return inner;
    });
    EXPECT_FALSE(worker.isWorkerThread());
    auto inner = outer.get();
    EXPECT_EQ(inner.get(), 42);
    worker.stop();

    EXPECT_EQ(log.entries(), (Entries{"busy", "outer begins", "outer ends", "busy", "inner", "idle"}));
}

// Stopping, by stop() or by destruction, waits for the running task, never
// starts queued ones and breaks their promises; adding meanwhile and
// afterwards throws the stopped text; stopping again does nothing.
TEST(LockFreeWorker, StopDropsQueuedTasks)
{
    const std::vector<std::pair<const char*, std::function<void(std::unique_ptr<CQ::LockFreeWorker>&)>>>
        ways = {
            {"stop", [](std::unique_ptr<CQ::LockFreeWorker>& worker) { worker->stop(); }},
            {"destroy", [](std::unique_ptr<CQ::LockFreeWorker>& worker) { worker.reset(); }},
        };
    for (const auto& [name, stopWorker] : ways) {
        SCOPED_TRACE(name);
        auto worker = std::make_unique<CQ::LockFreeWorker>([] {}, [] {});
        std::promise<void> started;
        std::string refusal;
        bool runningTaskFinished = false;
        // The running task keeps adding until the worker refuses, so the
        // stop flag is surely set before it returns.
        worker->addTaskNoFuture([&, w = worker.get()] {
            started.set_value();
            for (;;) {
                try {
                    w->addTaskNoFuture([] {});
                } catch (const std::runtime_error& e) {
                    refusal = e.what();
                    break;
                }
                std::this_thread::yield();
            }
            runningTaskFinished = true;
        });
        started.get_future().wait();
        std::atomic<bool> queuedTaskRan{false};
        auto pending = worker->addTask([&] { queuedTaskRan = true; });
        auto pendingValue = worker->addTask([&] {
            queuedTaskRan = true;
            return 1;
        });

        stopWorker(worker);

        EXPECT_TRUE(runningTaskFinished);
        EXPECT_EQ(refusal, kStoppedText);
        EXPECT_FALSE(queuedTaskRan);
        expectBrokenPromise(pending);
        expectBrokenPromise(pendingValue);

        if (worker) {
            worker->stop();
            try {
                (void)worker->addTask([] { return 0; });
                ADD_FAILURE() << "added to a stopped worker";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), kStoppedText);
            }
            EXPECT_THROW(worker->addTaskNoFuture([] {}), std::runtime_error);
            EXPECT_EQ(worker->taskCount(), 0u);
        }
    }
}

#ifndef NDEBUG
// Debug builds abort, with a message, when a task waits on the future of a
// task of its own worker or stops its own worker, instead of hanging.
TEST(LockFreeWorkerDeathTest, SelfWaitAndSelfStopAbort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CQ::LockFreeWorker worker;
            worker.addTask([&] { worker.addTask([] {}).get(); }).get();
        },
        "waited on from the worker's own thread");
    EXPECT_DEATH(
        {
            CQ::LockFreeWorker worker;
            worker.addTask([&] { worker.stop(); }).get();
        },
        "cannot join itself");
}
#endif
