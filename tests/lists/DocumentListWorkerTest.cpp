// The document list's worker thread: the order of its turns, stopping, and
// jobs that throw.
#include "Lists/DocumentListWorker.h"

#include "support/TestTime.h"

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

CQ::Document::ID id(std::uint32_t n)
{
    return CQ::Document::ID(n, 0, 0, 7);
}

// What the worker's jobs did, in order, from the worker's thread.
class Trace
{
public:
    void add(std::string entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    DocumentListWorker::Job job(const std::string& entry)
    {
        return [this, entry] { add(entry); };
    }
    DocumentListWorker::Reader reader()
    {
        return [this](const std::vector<CQ::Document::ID>& ids) {
            std::string entry = "read";
            for (const auto& one : ids)
                entry += " " + std::to_string(one.word(0));
            add(entry);
        };
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

} // namespace

// Work posted while the worker is paused runs in one turn: every action in
// order, only the newest query, then the reads with the latest asked first
// and an identifier asked twice read once; many reads go in batches.
TEST(DocumentListWorker, TurnOrder)
{
    Trace trace;
    DocumentListWorker worker;
    worker.setReader(trace.reader());
    worker.pause();
    worker.queueReads({id(1), id(2)});
    worker.queueReads({id(3), id(2)});
    worker.setQuery(trace.job("q1"));
    worker.setQuery(trace.job("q2"));
    worker.addAction(trace.job("a1"));
    worker.addAction(trace.job("a2"));
    EXPECT_FALSE(worker.waitIdle(0));
    worker.resume();
    ASSERT_TRUE(worker.waitIdle(CQ::Test::scaledMs(CQ::Test::kWaitMs)));
    EXPECT_EQ(trace.entries(), (std::vector<std::string>{"a1", "a2", "q2", "read 3 1 2"}));
    EXPECT_EQ(worker.queriesRun(), 1u);
    EXPECT_EQ(worker.readBatchesRun(), 1u);

    worker.pause();
    std::vector<CQ::Document::ID> many;
    std::string first = "read", second = "read";
    for (std::uint32_t n = 1; n <= DocumentListWorker::ReadBatch + 8; ++n) {
        many.push_back(id(n));
        (n <= DocumentListWorker::ReadBatch ? first : second) += " " + std::to_string(n);
    }
    worker.queueReads(many);
    worker.resume();
    ASSERT_TRUE(worker.waitIdle(CQ::Test::scaledMs(CQ::Test::kWaitMs)));
    const auto entries = trace.entries();
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[4], first);
    EXPECT_EQ(entries[5], second);
}

// stop() drops what waits and lets the running job end before it returns;
// whatever is posted afterwards never runs.
TEST(DocumentListWorker, StopDropsWaitingWorkAndJoins)
{
    Trace trace;
    std::atomic<bool> finished{false};
    {
        DocumentListWorker worker;
        worker.setReader(trace.reader());
        std::promise<void> started;
        std::promise<void> gate;
        auto gateOpen = gate.get_future().share();
        worker.addAction([&] {
            started.set_value();
            gateOpen.wait();
            finished = true;
        });
        ASSERT_EQ(started.get_future().wait_for(CQ::Test::scaled(CQ::Test::kWait)),
                  std::future_status::ready);
        worker.pause();
        worker.addAction(trace.job("waiting action"));
        worker.setQuery(trace.job("waiting query"));
        worker.queueReads({id(1)});

        std::thread stopper([&] { worker.stop(); });
        gate.set_value();
        stopper.join();
        EXPECT_TRUE(finished);

        worker.resume();
        worker.addAction(trace.job("late action"));
        worker.setQuery(trace.job("late query"));
        worker.queueReads({id(2)});
        EXPECT_TRUE(worker.waitIdle(CQ::Test::scaledMs(CQ::Test::kWaitMs)));
        worker.stop(); // a second stop is harmless
    }
    EXPECT_TRUE(trace.entries().empty());
}

// Jobs that throw (a standard exception or anything else) are dropped and
// the thread goes on with the next ones, also in later turns.
TEST(DocumentListWorker, ThrowingJobKeepsThreadAlive)
{
    Trace trace;
    DocumentListWorker worker;
    worker.setReader([](const std::vector<CQ::Document::ID>&) { throw std::runtime_error("reader"); });
    worker.addAction([] { throw std::runtime_error("action"); });
    worker.addAction([] { throw 42; });
    worker.setQuery([] { throw std::logic_error("query"); });
    worker.queueReads({id(1)});
    ASSERT_TRUE(worker.waitIdle(CQ::Test::scaledMs(CQ::Test::kWaitMs)));

    worker.addAction(trace.job("after"));
    worker.setQuery(trace.job("query after"));
    ASSERT_TRUE(worker.waitIdle(CQ::Test::scaledMs(CQ::Test::kWaitMs)));
    EXPECT_EQ(trace.entries(), (std::vector<std::string>{"after", "query after"}));
    EXPECT_EQ(worker.queriesRun(), 2u);
}
