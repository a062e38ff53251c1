#pragma once

#include "documents/ObjectIDHash.h"
#include "records/Document.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

/// The one background thread of a document list (a controller owns one):
/// storage reads, queries and short kernel actions of the list run here, so
/// the GUI thread never waits for them. Jobs post their results back to the
/// GUI thread themselves (queued invocation on their owner).
///
/// Turns: each time round the thread takes, in this order,
/// 1. every queued action (FIFO);
/// 2. the newest query: setQuery() replaces a query that has not started,
///    so at most one runs and one waits;
/// 3. one batch of row reads (up to ReadBatch identifiers, the latest asked
///    first; an identifier already waiting is not queued twice) handed to
///    the reader.
///
/// Lifetime: the constructor starts nothing; the thread starts on the first
/// post. stop() (and the destructor) drop what waits, let the running job
/// finish and join; later posts are dropped. The owner stops it before the
/// kernel shuts down and before anything a job posts to is destroyed.
/// A job that throws is logged and dropped; the thread goes on.
///
/// Threads: every member may be called from any thread except stop() and
/// waitIdle() from a job.
class DocumentListWorker
{
public:
    using Job = std::function<void()>;
    /// Reads the rows of `ids` (on the worker) and posts them.
    using Reader = std::function<void(const std::vector<CQ::Document::ID>& ids)>;

    static constexpr std::size_t ReadBatch = 32;

    DocumentListWorker() = default;
    ~DocumentListWorker();
    DocumentListWorker(const DocumentListWorker&) = delete;
    DocumentListWorker& operator=(const DocumentListWorker&) = delete;

    /// Set once before the first read is queued.
    void setReader(Reader reader);

    void addAction(Job job);
    /// Replaces a waiting query.
    void setQuery(Job job);
    /// Queues reads of `ids`; later calls are read first.
    void queueReads(const std::vector<CQ::Document::ID>& ids);

    /// Drops waiting work, joins; idempotent.
    void stop();

    // Tests and benchmarks.
    /// While paused the thread starts no job (the running one finishes).
    void pause();
    void resume();
    /// Waits until nothing waits or runs; false after `timeoutMs`.
    [[nodiscard]] bool waitIdle(int timeoutMs);
    /// Queries and read batches run so far.
    [[nodiscard]] std::uint64_t queriesRun() const;
    [[nodiscard]] std::uint64_t readBatchesRun() const;

private:
    void ensureThread(); // under m_mutex
    void loop();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::thread m_thread;
    bool m_stopping = false;
    bool m_paused = false;
    bool m_busy = false;
    std::deque<Job> m_actions;
    Job m_query;
    std::deque<CQ::Document::ID> m_reads; // front is read first
    std::unordered_set<CQ::Document::ID, CQ::ObjectIDHash> m_readsWaiting;
    Reader m_reader;
    std::uint64_t m_queriesRun = 0;
    std::uint64_t m_readBatchesRun = 0;
};
