// The follow-up thread: what the pump's own threads find to do and may not
// start themselves. A pushed event held back for a change of this device
// whose answer is due asks for a pull to the server's end at once (the pull
// reads the answer, ends the hold and applies what it held back); rows a
// push kept are pushed again, and a pull that ended short of the server's
// end is made again, after a pause that grows while they stay. Until the
// pull has passed the held-back events, they are kept here, so that an
// export waits for them, as for pushed events queued or parked.

#include "foundation/Log.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace CQ {

void ProtoEventer::wantPull() noexcept
{
    if (isClosed() || isStopping())
        return;
    try {
        const std::lock_guard lock(m_followUpMutex);
        if (m_pullWanted)
            return; // One pull reads every answer due so far.
        // Counted until the pull has started: a drain waits for it.
        m_incomingCount.fetch_add(1);
        m_pullWanted = true;
        if (!startFollowUp()) {
            m_pullWanted = false;
            taskEnded(m_incomingCount);
            return;
        }
    } catch (...) {
        return; // The mutex failed: the next pass pulls.
    }
    m_followUpCondition.notify_all();
}

void ProtoEventer::pullForHeldBack(const std::set<std::int64_t>& heldBack) noexcept
{
    if (heldBack.empty())
        return;
    try {
        Log::info("sync", "apply: " + std::to_string(heldBack.size()) +
                              " pushed event(s) held back; pulling to the server's end for their answer");
    } catch (...) {
        // Out of memory: the pull is still asked for.
    }
    wantPull();
}

void ProtoEventer::noteHeldBack(const Object::ID& document, std::int64_t event, bool held)
{
    if (event <= 0)
        return;
    bool released = false;
    {
        const std::lock_guard lock(m_heldBackMutex);
        if (held)
            m_heldBack.insert_or_assign(event, HeldBackEvent{document, m_heldBackMarks});
        else
            released = m_heldBack.erase(event) != 0;
    }
    if (released)
        m_heldBackCondition.notify_all();
}

std::uint64_t ProtoEventer::heldBackMark()
{
    const std::lock_guard lock(m_heldBackMutex);
    return ++m_heldBackMarks;
}

void ProtoEventer::settleHeldBack(std::uint64_t mark, std::uint64_t position)
{
    {
        const std::lock_guard lock(m_heldBackMutex);
        // Held before the pull started and within what it read: applied by
        // it, or left out in favour of this device's newer change. One held
        // again meanwhile has a later mark.
        for (auto held = m_heldBack.begin(); held != m_heldBack.end();) {
            if (held->second.mark < mark && static_cast<std::uint64_t>(held->first) <= position)
                held = m_heldBack.erase(held);
            else
                ++held;
        }
    }
    m_heldBackCondition.notify_all();
}

void ProtoEventer::forgetHeldBack()
{
    {
        const std::lock_guard lock(m_heldBackMutex);
        m_heldBack.clear();
        m_unapplied.clear();
    }
    m_heldBackCondition.notify_all();
}

void ProtoEventer::noteUnapplied(const Object::ID& document, bool pending) noexcept
{
    if (document.isZero())
        return;
    try {
        {
            const std::lock_guard lock(m_heldBackMutex);
            if (pending) {
                ++m_unapplied[document];
                return;
            }
            const auto counted = m_unapplied.find(document);
            if (counted == m_unapplied.end())
                return; // Forgotten with the account.
            if (--counted->second == 0)
                m_unapplied.erase(counted);
        }
        m_heldBackCondition.notify_all();
    } catch (...) {
        // Out of memory: an export does not wait for it.
    }
}

bool ProtoEventer::holdsBack(const Object::ID& document) const
{
    return m_unapplied.count(document) != 0 ||
           std::any_of(m_heldBack.begin(), m_heldBack.end(),
                       [&](const auto& held) { return held.second.document == document; });
}

bool ProtoEventer::hasHeldBackEvents(const Object::ID& document) const
{
    const std::lock_guard lock(m_heldBackMutex);
    return holdsBack(document);
}

bool ProtoEventer::waitForHeldBackEvents(const Object::ID& document, std::chrono::milliseconds bound,
                                         const std::atomic<bool>& stop) const
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The stop flag is the caller's and wakes nobody: it is looked at
    // every tick.
    constexpr std::chrono::milliseconds Tick{50};
    const auto none = [&] { return !holdsBack(document); };
    std::unique_lock lock(m_heldBackMutex);
    while (!none() && !stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        m_heldBackCondition.wait_until(lock, std::min(deadline, now + Tick));
    }
    return none();
}

void ProtoEventer::wantRetry() noexcept
{
    if (!isClosed())
        owe(PumpDebts::Debt::Push);
}

void ProtoEventer::wantPullAgain() noexcept
{
    if (!isClosed() && !isStopping())
        owe(PumpDebts::Debt::Pull);
}

void ProtoEventer::owe(PumpDebts::Debt debt) noexcept
{
    try {
        const std::lock_guard lock(m_followUpMutex);
        if (!m_debts.record(debt))
            return; // Owed already: the thread acts on it.
        m_pushOwed = m_debts.owes(PumpDebts::Debt::Push);
        // The first read of refused changes is work a delivery left: counted
        // until it is done, so that a drain waits for it as for the delivery.
        const bool counted = debt == PumpDebts::Debt::Refused;
        if (counted)
            m_incomingCount.fetch_add(1);
        if (!startFollowUp()) {
            // Nobody would act on it: the next pass pushes and pulls.
            (void)m_debts.take(debt);
            m_pushOwed = m_debts.owes(PumpDebts::Debt::Push);
            if (counted)
                taskEnded(m_incomingCount);
            return;
        }
    } catch (...) {
        return; // The mutex failed: the next pass pushes and pulls.
    }
    m_followUpCondition.notify_all();
}

PumpDebts::Mark ProtoEventer::debtMark(PumpDebts::Debt debt) noexcept
{
    try {
        const std::lock_guard lock(m_followUpMutex);
        return m_debts.mark(debt);
    } catch (...) {
        // A mark nothing matches: the work settles nothing.
        return ~PumpDebts::Mark{0};
    }
}

void ProtoEventer::settleDebt(PumpDebts::Debt debt, PumpDebts::Mark mark) noexcept
{
    try {
        const std::lock_guard lock(m_followUpMutex);
        if (!m_debts.owes(debt) || !m_debts.settle(debt, mark))
            return; // Nothing was owed, or it was left again meanwhile.
        m_pushOwed = m_debts.owes(PumpDebts::Debt::Push);
    } catch (...) {
        return; // Still owed: the thread does the work once more.
    }
    m_followUpCondition.notify_all();
}

bool ProtoEventer::stillOwedWhenIdle(PumpDebts::Debt debt)
{
    waitUntilIdle();
    const std::lock_guard lock(m_followUpMutex);
    return m_debts.owes(debt);
}

bool ProtoEventer::deferEndToPull() noexcept
{
    try {
        const std::lock_guard lock(m_followUpMutex);
        if ((flags() & PullRunning) == 0)
            return false;
        m_debts.record(PumpDebts::Debt::Announce);
        return true;
    } catch (...) {
        return false; // Told now rather than never.
    }
}

bool ProtoEventer::takeEndOwedToPull() noexcept
{
    try {
        const std::lock_guard lock(m_followUpMutex);
        return m_debts.take(PumpDebts::Debt::Announce);
    } catch (...) {
        return true; // Told twice rather than never.
    }
}

bool ProtoEventer::holdsRowsForTheServer() const noexcept
{
    return m_pushOwed.load();
}

void ProtoEventer::cutRetryWait() noexcept
{
    try {
        const std::lock_guard lock(m_followUpMutex);
        m_retryDelay = std::chrono::milliseconds{0};
        // A push under way may yet fail with an answer from before the
        // server came back: its retry goes at once as well.
        if (!m_debts.owesWork() && m_outgoingCount.load() == 0 && (flags() & PushRunning) == 0)
            return;
        m_retryCut = true;
    } catch (...) {
        return;
    }
    m_followUpCondition.notify_all();
}

void ProtoEventer::shortenRetryWait() noexcept
{
    try {
        const std::lock_guard lock(m_followUpMutex);
        m_retryDelay = std::chrono::milliseconds{0};
    } catch (...) {
        // The pause grows on: the rows still go.
    }
}

bool ProtoEventer::startFollowUp()
{
    if (m_followUpThread.joinable())
        return true;
    try {
        m_followUpThread = std::thread([this, weak = weak_from_this(), generation = m_followUpGeneration] {
            followUpLoop(weak, generation);
        });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void ProtoEventer::followUpLoop(const std::weak_ptr<ProtoEventer>& weak, std::uint64_t generation)
{
    // Members are used without a reference while waiting: stopAll(), which
    // the destructor calls, joins this thread before they go.
    try {
        for (;;) {
            bool pull = false;
            bool pullAgain = false;
            bool retry = false;
            bool read = false;
            std::optional<PumpDebts::Mark> refused;
            SubscriptionTimings timings;
            {
                const std::lock_guard lock(m_resubscribeMutex);
                timings = m_timings;
            }
            // When the reads have their own pause over (read before the
            // follow-up mutex, a leaf).
            std::chrono::steady_clock::time_point readDue;
            {
                const std::lock_guard lock(m_refusedMutex);
                readDue = m_readNotBefore;
            }
            {
                std::unique_lock lock(m_followUpMutex);
                const auto ended = [&] { return m_followUpGeneration != generation; };
                const auto waiting = [&] { return m_debts.owesWork(); };
                m_followUpCondition.wait(lock, [&] { return ended() || m_pullWanted || waiting(); });
                if (ended())
                    return;
                if (!m_pullWanted && m_debts.owes(PumpDebts::Debt::Refused)) {
                    // Refused changes are read at once, without a pause.
                    refused = m_debts.mark(PumpDebts::Debt::Refused);
                } else if (!m_pullWanted) {
                    // Owed work: after its pause, unless the server answers
                    // first or a pull is asked for meanwhile (it goes first,
                    // and the work keeps waiting). Work another path did in
                    // full meanwhile leaves the wait.
                    // Reads alone wait for their own pause, and leave the
                    // pause of pushes and pulls as it is.
                    const auto pushOrPull = [&] {
                        return m_debts.owes(PumpDebts::Debt::Push) || m_debts.owes(PumpDebts::Debt::Pull);
                    };
                    const bool readsOnly = !pushOrPull();
                    if (m_retryDelay.count() == 0)
                        m_retryDelay = timings.retryFirstDelay;
                    const std::chrono::milliseconds delay = m_retryDelay;
                    const auto until = readsOnly ? std::max(readDue, std::chrono::steady_clock::now())
                                                 : std::chrono::steady_clock::now() + delay;
                    const bool woken = m_followUpCondition.wait_until(lock, until, [&] {
                        return ended() || m_pullWanted || m_retryCut || !waiting() ||
                               (readsOnly && pushOrPull()) || m_debts.owes(PumpDebts::Debt::Refused);
                    });
                    if (ended())
                        return;
                    if (woken && !m_retryCut)
                        continue; // a pull or a first read was asked for, nothing is left, or a push or
                                  // pull is owed
                    if (!readsOnly)
                        m_retryDelay = m_retryCut ? std::chrono::milliseconds{0}
                                                  : std::min(2 * delay, timings.retryMaxDelay);
                    // Still owed until a run does the work in full: a call
                    // refused now is made again after the next pause.
                    retry = m_debts.owes(PumpDebts::Debt::Push);
                    pullAgain = m_debts.owes(PumpDebts::Debt::Pull);
                    read = m_debts.owes(PumpDebts::Debt::Read);
                    m_retryCut = false;
                } else {
                    m_pullWanted = false;
                    pull = true;
                }
            }
            auto self = weak.lock();
            if (!self)
                return;
            if (refused)
                self->readRefused(*refused);
            if (pull) {
                // Started unless stopping or signed out; the pull thread's
                // bit is raised before the count is given back.
                self->pullByItself();
                self->taskEnded(self->m_incomingCount);
                // The count it gave back kept the worker that asked for the
                // pull from announcing the end of the work (the session's
                // synchronising state): announced here once nothing is left.
                self->onWorkerIdle();
            }
            const auto goes = [&](PumpDebts::Debt debt) {
                return !self->isStopping() && !self->isClosed() && self->stillOwedWhenIdle(debt);
            };
            if (pullAgain && goes(PumpDebts::Debt::Pull)) {
                Log::info("sync", "pull: reading to the server's end again by itself");
                self->pullByItself();
            }
            if (retry && goes(PumpDebts::Debt::Push)) {
                Log::info("sync", "push: trying the queue again by itself");
                self->pushAll();
            }
            // Documents the server did not describe or let read, asked for
            // on this thread once their own pause is over.
            if (read && !self->isStopping() && !self->isClosed())
                self->readAgain(true);
            self.reset();
            // The pump went with `self`, on this thread: touch nothing more.
            if (weak.expired())
                return;
        }
    } catch (...) {
        // Nothing leaves the thread; the next pass pulls and pushes.
    }
}

void ProtoEventer::stopFollowUp()
{
    std::thread thread;
    bool pullGivenBack = false;
    bool readGivenBack = false;
    {
        const std::lock_guard lock(m_followUpMutex);
        ++m_followUpGeneration;
        thread = std::move(m_followUpThread);
        pullGivenBack = std::exchange(m_pullWanted, false);
        readGivenBack = m_debts.take(PumpDebts::Debt::Refused);
        m_debts.clear();
        m_pushOwed = false;
        m_retryCut = false;
        m_retryDelay = std::chrono::milliseconds{0};
    }
    m_followUpCondition.notify_all();
    if (thread.joinable()) {
        // The destructor can run on the thread itself (its last reference
        // went there); it is at its very end then.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    if (pullGivenBack)
        taskEnded(m_incomingCount);
    if (readGivenBack)
        taskEnded(m_incomingCount);
}

} // namespace CQ
