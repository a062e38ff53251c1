// The synchronisation pass: starting, cancelling and queueing passes on the
// session's one pass thread, and what the pass asks of the event pump.

#include "foundation/Log.h"
#include "protocol/operations/ProtoKernel.h"
#include "session/PassRetryTimer.h"
#include "session/SessionImpl.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <string>
#include <utility>

namespace CQ {

namespace {

// The event pump, or null once it has gone at process exit.
std::shared_ptr<ProtoEventer> eventPump() noexcept
{
    try {
        return ProtoEventer::getInstance();
    } catch (...) {
        return nullptr;
    }
}

bool pumpIdle(const ProtoEventer& pump) noexcept
{
    return pump.outgoingTaskCount() == 0 && pump.incomingTaskCount() == 0;
}

// Joins a pass thread that has no pass left; a thread never joins itself.
void finish(std::thread& thread)
{
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

} // namespace

Result SessionImpl::runFirstSync()
{
    // Without stateMutex: the job takes it for its adopt step only, so a
    // log-out never waits for the account-status exchange.
    const Result result = runFirstSyncJob();
    if (result == Result::Ok)
        (void)startSync();
    return result;
}

Result SessionImpl::startSync()
{
    const int state = m_state.load();
    if (state != SignedIn && state != Synchronising)
        return Result::NotReady;
    if (m_shuttingDown.load())
        return Result::Busy;
    if (m_syncRunning.load())
        return state == Synchronising ? Result::Ok : Result::Busy;

    const std::lock_guard lock(m_passThreadMutex);
    m_requestedGeneration = m_passGeneration.load();
    if (m_passAlive) {
        // The running thread takes one more pass before it ends.
        m_passQueued = true;
        return Result::Ok;
    }
    // The last thread has no pass left: it is at its very end.
    finish(m_passThread);
    try {
        m_passAlive = true;
        m_passThread = std::thread(&SessionImpl::passThread, weak_from_this());
    } catch (...) {
        m_passAlive = false;
        return Result::Busy;
    }
    return Result::Ok;
}

Result SessionImpl::resumeSync()
{
    if (m_shuttingDown.load())
        return Result::Busy;
    return startSync();
}

Result SessionImpl::stopSync()
{
    // A step that checks from now on starts nothing, nor does a retry.
    ++m_passGeneration;
    {
        const std::lock_guard lock(m_passThreadMutex);
        m_passQueued = false;
    }
    retryTimer()->cancel();
    const auto pump = eventPump();
    // A step that checked before may be waiting inside the pump for one of
    // its threads: stopping makes it give up instead of starting its work
    // once that thread ends.
    if (pump)
        pump->stop();
    {
        // Every step that checked before the cancel has returned now.
        const std::lock_guard lock(m_passStepMutex);
    }
    // Ends what such a step started after the first stop.
    if (pump)
        pump->stop();
    m_syncRunning = false;
    int expected = Synchronising;
    (void)m_state.compare_exchange_strong(expected, SignedIn);
    return Result::Ok;
}

Result SessionImpl::pauseSync()
{
    return stopSync();
}

Result SessionImpl::shutdown()
{
    // From here no pass starts or runs a queued one, no log-in is taken and
    // the pump reopens no storage.
    m_shuttingDown = true;
    // As a log-out: the pump takes no new work, its subscription ends, and
    // its threads and tasks are done (requests it has running are cut).
    // Unlike a log-out, the user's data stays: the next start goes on with it.
    if (const auto pump = eventPump())
        pump->close();
    (void)stopSync();
    // The pass still running starts no further step; a request of its
    // first-synchronisation job is cut rather than waited for.
    while (!waitForPassEnd(ProtoEventer::StopGrace)) {
        try {
            ProtoKernel::getInstance()->interruptRequests();
        } catch (...) {
            // The request channel has gone: nothing runs on it.
        }
    }
    // The pass, before it ended, may have asked for a retry.
    retryTimer()->cancel();
    if (const auto pump = eventPump())
        pump->reportDroppedWhileClosed();
    return Result::Ok;
}

bool SessionImpl::syncFailed() const noexcept
{
    if (m_firstSyncFailed.load())
        return true;
    const auto pump = eventPump();
    return pump && pump->lastPullFailed();
}

std::string SessionImpl::connectionFailure() const
{
    if (m_serverUnreachable.load())
        return m_unansweredTimedOut.load() ? "the server did not answer in time"
                                           : "the server could not be reached";
    const auto pump = eventPump();
    return pump ? pump->pushChannelFailure() : std::string();
}

bool SessionImpl::hasCriticalTasks() const noexcept
{
    if (m_syncRunning.load())
        return true;
    const auto pump = eventPump();
    return pump && (pump->outgoingTaskCount() > 0 || pump->incomingTaskCount() > 0);
}

void SessionImpl::passThread(const std::weak_ptr<SessionImpl>& weak)
{
    std::shared_ptr<SessionImpl> self = weak.lock();
    if (!self)
        return; // the session went before the thread began
    self->runPasses();
    // When this was the last reference the destructor runs here, and lets
    // this thread go.
    self.reset();
}

void SessionImpl::runPasses()
{
    std::uint64_t generation = 0;
    std::function<void()> hook;
    {
        const std::lock_guard lock(m_passThreadMutex);
        generation = m_requestedGeneration;
        hook = m_passHook;
    }
    for (;;) {
        try {
            if (hook)
                hook();
            runPass(generation);
        } catch (...) {
            // Nothing leaves the thread, and a pass that failed does not
            // count as running: the next start runs one again.
            m_syncRunning = false;
            int expected = Synchronising;
            (void)m_state.compare_exchange_strong(expected, SignedIn);
        }
        const std::lock_guard lock(m_passThreadMutex);
        if (m_passQueued && !m_shuttingDown.load()) {
            m_passQueued = false;
            generation = m_requestedGeneration;
            hook = m_passHook;
            continue;
        }
        m_passQueued = false;
        m_passAlive = false;
        m_passEndedCondition.notify_all();
        return;
    }
}

bool SessionImpl::passStep(std::uint64_t generation, const std::function<bool()>& step)
{
    const std::lock_guard lock(m_passStepMutex);
    if (generation != m_passGeneration.load())
        return false;
    return step();
}

void SessionImpl::runPass(std::uint64_t generation)
{
    const auto pump = eventPump();
    if (!pump)
        return;
    const bool started = passStep(generation, [this] {
        m_syncRunning = true;
        int expected = SignedIn;
        if (m_state.compare_exchange_strong(expected, Synchronising) || expected == Synchronising)
            return true;
        // Signed out or logging out: the pass leaves everything as it is.
        m_syncRunning = false;
        return false;
    });
    if (!started)
        return;
    // SyncStarted without setting the state again: a stopSync() meanwhile has
    // turned it back to 1 for good.
    if (pumpIdle(*pump) && passStep(generation, [this] { return m_state.load() == Synchronising; }))
        broadcastSessionEvent(EventKind::SyncStarted);

    // The job runs without any pass lock: it takes stateMutex, which a
    // log-out holds while it waits for the step mutex.
    bool go = passStep(generation, [] { return true; });
    const ExchangeCount asked = exchanges();
    if (go && !hasAccountPassword()) {
        go = runFirstSyncJob() == Result::Ok;
        // Without the account's status nothing is synced, whatever the
        // server answered; a stop meanwhile is no failure.
        m_firstSyncFailed = !go && generation == m_passGeneration.load();
    }
    // The unreachable mark only tells how some earlier exchange went (a
    // dropped connection, a network that has come back since): the pass
    // asks the server itself, and its pull's exchanges decide.
    const ExchangeCount before = exchanges();
    go = go && passStep(generation, [&pump] {
             pump->pullLast();
             return true;
         });
    if (go) {
        pump->waitUntilIdle();
        go = !reachedNobodySince(before);
    }
    if (go) {
        go = passStep(generation, [&pump] {
            pump->pushAll();
            return true;
        });
    }
    if (go) {
        pump->waitUntilIdle();
        go = passStep(generation, [&pump] { return !pump->isSubscribed(); });
    }
    if (go)
        pump->subscribe(); // one round of the endpoint list at most

    m_syncRunning = false;
    int expected = Synchronising;
    (void)m_state.compare_exchange_strong(expected, SignedIn);
    afterPass(generation, m_firstSyncFailed.load() || pump->lastPullFailed(), asked);
    if (pumpIdle(*pump))
        notifySyncFinished();
}

void SessionImpl::afterPass(std::uint64_t generation, bool failed, const ExchangeCount& before)
{
    const ExchangeCount now = exchanges();
    std::chrono::milliseconds delay{0};
    {
        const std::lock_guard lock(m_retryMutex);
        if (!failed) {
            m_retryDelay = RetryFirstDelay;
            return;
        }
        // Stopped, shutting down, or no answer at all (nothing to retry
        // against until the network is back: the next start asks).
        if (generation != m_passGeneration.load() || m_shuttingDown.load() || now.answered == before.answered)
            return;
        delay = m_retryDelay;
        m_retryDelay = std::min(2 * m_retryDelay, RetryMaxDelay);
    }
    Log::warning("sync", "pass synced nothing although the server answered; trying again in " +
                             std::to_string(delay.count()) + " ms");
    retryTimer()->start(delay, [weak = weak_from_this(), generation] {
        if (const auto self = weak.lock())
            self->retryPass(generation);
    });
}

void SessionImpl::retryPass(std::uint64_t generation)
{
    if (generation != m_passGeneration.load())
        return;
    (void)startSync();
}

std::shared_ptr<PassRetryTimer> SessionImpl::retryTimer()
{
    const std::lock_guard lock(m_retryMutex);
    if (!m_retryTimer)
        m_retryTimer = std::make_shared<ThreadPassRetryTimer>();
    return m_retryTimer;
}

void SessionImpl::setPassRetryTimerForTests(std::shared_ptr<PassRetryTimer> timer)
{
    std::shared_ptr<PassRetryTimer> old;
    {
        const std::lock_guard lock(m_retryMutex);
        old = std::exchange(m_retryTimer, std::move(timer));
        m_retryDelay = RetryFirstDelay;
    }
    if (old)
        old->cancel();
}

bool SessionImpl::reachedNobodySince(const ExchangeCount& before) noexcept
{
    const ExchangeCount now = exchanges();
    if (now.answered != before.answered || now.unanswered == before.unanswered)
        return false;
    // No answer since the pass began: nothing is pushed or subscribed, and
    // the mark says so when the pass ends (SyncFinished then reads as offline).
    m_serverUnreachable = true;
    Log::warning("sync", "pass reached no server (" + std::to_string(now.unanswered - before.unanswered) +
                             " exchanges unanswered): nothing pushed or subscribed");
    return true;
}

void SessionImpl::setSyncStateForTests(int state, bool syncRunning, bool shuttingDown) noexcept
{
    m_state = state;
    m_syncRunning = syncRunning;
    m_shuttingDown = shuttingDown;
}

void SessionImpl::setPassHookForTests(std::function<void()> hook)
{
    const std::lock_guard lock(m_passThreadMutex);
    m_passHook = std::move(hook);
}

bool SessionImpl::waitForPassEnd(std::chrono::milliseconds timeout)
{
    std::thread ended;
    {
        std::unique_lock lock(m_passThreadMutex);
        if (!m_passEndedCondition.wait_for(lock, timeout, [this] { return !m_passAlive; }))
            return false;
        ended = std::move(m_passThread);
    }
    finish(ended);
    return true;
}

} // namespace CQ
