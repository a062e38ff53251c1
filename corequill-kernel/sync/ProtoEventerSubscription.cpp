#include "foundation/Log.h"
#include "protocol/EndpointProbe.h"
#include "protocol/NotificationReceiver.h"
#include "session/SessionConfig.h"
#include "session/SessionImpl.h"
#include "sync/ProtoEventer.h"
#include "sync/ProtoEventerDetail.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace CQ {

using EventerDetail::session;

namespace {

// The subscription epoch of the subscribe() running on this thread. Reports
// made on the subscribing thread (a refused token, a round that reached no
// endpoint) ask for a resubscription only while it is still current, so a
// stopAll() that ended the subscription in the meantime is not undone.
thread_local std::optional<std::uint64_t> t_subscribingEpoch;

class SubscribingEpoch
{
public:
    explicit SubscribingEpoch(std::uint64_t epoch) { t_subscribingEpoch = epoch; }
    ~SubscribingEpoch() { t_subscribingEpoch.reset(); }
    SubscribingEpoch(const SubscribingEpoch&) = delete;
    SubscribingEpoch& operator=(const SubscribingEpoch&) = delete;
};

} // namespace

void ProtoEventer::subscribe()
{
    try {
        // Declared before the locks: a receiver let go here is destroyed
        // (joining its I/O threads) after every pump lock is released.
        std::shared_ptr<NotificationReceiver> retired;
        std::shared_ptr<NotificationReceiver> receiver;
        const std::lock_guard serial(m_subscribeMutex);
        if (isStopping() || isClosed())
            return;
        const std::uint64_t epoch = m_subscriptionEpoch.load();
        const auto current = session();
        if (!current)
            return;
        const ServerInfo info = current->sessionData(false);
        Tls::RootCertificate root{current->rootCertificate()};
        NotificationTimeouts channel;
        {
            const std::lock_guard lock(m_resubscribeMutex);
            channel = m_timings.channel;
        }

        std::uint64_t stopsSeen = 0;
        {
            const std::lock_guard lock(m_receiverMutex);
            if (epoch != m_subscriptionEpoch.load())
                return;
            if (m_receiver && m_receiver->endpoints() == info.notificationServers) {
                receiver = m_receiver;
            } else if (info.eventSessionToken.empty() || info.notificationServers.empty()) {
                // Nothing to subscribe with, or nowhere to: no receiver (an
                // empty list would be retried for ever).
                retired = std::move(m_receiver);
            } else {
                retired = std::move(m_receiver);
                m_receiver = std::make_shared<NotificationReceiver>(info.notificationServers, std::move(root),
                                                                    channel);
                receiver = m_receiver;
            }
            if (receiver)
                stopsSeen = receiver->stopCount();
        }
        // A receiver let go must not deliver beside its successor, nor
        // while someone still holds a copy of it.
        if (retired)
            retired->stop();
        // A stream that runs is kept (a pass met the resubscription thread).
        if (!receiver || receiver->isConnected())
            return;

        const SubscribingEpoch subscribing(epoch);
        const std::weak_ptr<ProtoEventer> weak = weak_from_this();
        auto onEvent = [weak, epoch](const std::string& body) {
            if (const auto self = weak.lock(); self && self->m_subscriptionEpoch.load() == epoch)
                self->onPushFrame(body);
        };
        auto onError = [weak, epoch](OperationStatus status, bool started) {
            if (const auto self = weak.lock(); self && self->m_subscriptionEpoch.load() == epoch)
                self->onPushError(status, started);
        };
        // One round: each endpoint once.
        const std::int32_t code =
            receiver->subscribe(info.eventSessionToken, std::move(onEvent), std::move(onError),
                                receiver->endpoints().size(), stopsSeen);
        if (m_subscriptionEpoch.load() != epoch) {
            // stopAll() came meanwhile; its stop may have missed the stream.
            receiver->stop();
            return;
        }
        if (code == 0 && !isStopping())
            wakeResubscriber(false, "no push endpoint answered the subscription", true);
    } catch (...) {
        // Out of memory, or the receiver could not be made: the next pass
        // subscribes again.
    }
}

std::string ProtoEventer::pushChannelFailure() const
{
    const std::lock_guard lock(m_resubscribeMutex);
    return m_channelFailure;
}

bool ProtoEventer::isSubscribed() const
{
    std::shared_ptr<NotificationReceiver> receiver;
    {
        const std::lock_guard lock(m_receiverMutex);
        receiver = m_receiver;
    }
    return receiver && receiver->isConnected();
}

void ProtoEventer::onPushFrame(const std::string& body)
{
    try {
        if (isStopping())
            return;
        const auto current = session();
        if (!current)
            return;
        std::vector<EventInfo> frame(1);
        if (!frame.front().ParseFromString(body))
            return;
        EventerDetail::adoptFormerIdentifier(frame, *current);
        EventInfo& event = frame.front();
        // The server is publishing: rows a failure kept go now.
        cutRetryWait();
        // This device's own changes came back: they are applied already.
        if (EventerDetail::ownDevice(*current).made(event))
            return;
        queueEvent(event);
    } catch (...) {
        // The frame is dropped; the next pull brings the event.
    }
}

void ProtoEventer::onPushError(OperationStatus status, bool)
{
    try {
        switch (status) {
        case OperationStatus::Ok: {
            {
                const std::lock_guard lock(m_resubscribeMutex);
                m_streamSince = std::chrono::steady_clock::now();
                m_channelFailure.clear();
            }
            // The connection is back: rows a failure kept go now.
            cutRetryWait();
            return;
        }
        case OperationStatus::Failed:
            if (!isStopping())
                wakeResubscriber(false, "the push stream failed");
            return;
        case OperationStatus::TimedOut:
            if (!isStopping())
                wakeResubscriber(false, "the push stream timed out");
            return;
        case OperationStatus::Unauthorized:
            if (!isStopping())
                wakeResubscriber(true, "the server refused the push subscription (401)");
            return;
        case OperationStatus::Interrupted:
            // Our own stops end streams so.
            return;
        }
    } catch (...) {
        // Reports never fail the channel.
    }
}

void ProtoEventer::serverAnswers() noexcept
{
    if (isClosed() || isStopping())
        return;
    cutRetryWait();
    try {
        const std::lock_guard lock(m_resubscribeMutex);
        if (!m_resubscribeWanted)
            return;
        m_resubscribeCut = true;
    } catch (...) {
        return; // The pause runs out as it would have.
    }
    m_resubscribeCondition.notify_all();
}

bool ProtoEventer::pauseResubscription(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay,
                                       bool probe, std::uint64_t generation)
{
    const auto ended = [&] { return m_resubscribeGeneration != generation; };
    const auto deadline = std::chrono::steady_clock::now() + delay;
    const std::chrono::milliseconds every = m_timings.returnProbe;
    probe = probe && every.count() > 0 && delay > every;
    // Only a connection taken after one refused in this pause ends it: a server that listens but
    // answers no subscription (a certificate it does not pass, say) is left its whole pause.
    bool away = false;
    for (bool first = true;; first = false) {
        if (!first || !probe) {
            const auto now = std::chrono::steady_clock::now();
            const auto until = probe ? std::min(deadline, now + every) : deadline;
            if (m_resubscribeCondition.wait_until(lock, until, [&] { return ended() || m_resubscribeCut; }))
                return ended();
            if (!probe || std::chrono::steady_clock::now() >= deadline)
                return false;
        }
        // A bare connection, made without the lock (a leaf): a stop meanwhile is seen as the
        // wait goes on.
        lock.unlock();
        bool listens = false;
        try {
            if (const auto current = session())
                listens = someEndpointListens(current->sessionData(false).notificationServers,
                                              std::min(every, std::chrono::milliseconds{1'000}));
        } catch (...) {
            // Out of memory: the pause runs out as it would have.
        }
        lock.lock();
        if (ended())
            return true;
        if (listens && away) {
            Log::info("sync", "a push endpoint takes connections again; subscribing now");
            return false;
        }
        away = away || !listens;
    }
}

void ProtoEventer::wakeResubscriber(bool renew, const char* failure, bool unreachable)
{
    if (isClosed())
        return;
    {
        const std::lock_guard lock(m_resubscribeMutex);
        // Asked on a subscribing thread whose subscription a stopAll() has
        // ended: the stop holds.
        if (t_subscribingEpoch && *t_subscribingEpoch != m_subscriptionEpoch.load())
            return;
        const auto now = std::chrono::steady_clock::now();
        if (m_streamSince && now - *m_streamSince >= m_timings.stableStream)
            m_nextDelay = m_timings.firstDelay;
        // One line per failure; a request merged into one already waiting
        // waits out the same pause.
        Log::warning("sync", std::string(failure) +
                                 (m_resubscribeWanted ? "; a resubscription is pending" : "") +
                                 "; subscribing again in " + std::to_string(m_nextDelay.count()) + " ms" +
                                 (renew ? " with renewed tokens" : ""));
        m_streamSince.reset();
        m_channelFailure = failure;
        m_resubscribeWanted = true;
        m_renewWanted = m_renewWanted || renew;
        m_probeForReturn = unreachable;
        if (!m_resubscribeThread.joinable()) {
            try {
                m_resubscribeThread =
                    std::thread([this, weak = weak_from_this(), generation = m_resubscribeGeneration] {
                        resubscribeLoop(weak, generation);
                    });
            } catch (const std::system_error&) {
                // No thread: the request is dropped; the next pass
                // subscribes.
                m_resubscribeWanted = false;
                m_renewWanted = false;
            }
        }
    }
    m_resubscribeCondition.notify_all();
}

void ProtoEventer::resubscribeLoop(const std::weak_ptr<ProtoEventer>& weak, std::uint64_t generation)
{
    // Members are used without a reference while waiting: the destructor
    // joins this thread before they go. The one exception, the destructor
    // running here when `self` was the last reference, is caught by
    // weak.expired() below.
    try {
        for (;;) {
            bool renew = false;
            {
                std::unique_lock lock(m_resubscribeMutex);
                m_resubscribeCondition.wait(
                    lock, [&] { return m_resubscribeGeneration != generation || m_resubscribeWanted; });
                if (m_resubscribeGeneration != generation)
                    return;
                renew = std::exchange(m_renewWanted, false);
            }
            // The channel is down: told at once, not after the pause, as
            // an end of the pump's work, so that the state shown is read
            // anew (a pass, pull or push run under way tells it as it ends).
            if ((flags() & PushRunning) == 0)
                announceRunEnded();
            if (renew && !isStopping()) {
                // Once per (merged) refusal; the subscription below carries
                // the new token.
                try {
                    if (const auto current = session())
                        current->refreshSession();
                } catch (...) {
                    // The provider failed: the old token is tried again.
                }
            }
            {
                std::unique_lock lock(m_resubscribeMutex);
                const std::chrono::milliseconds delay = m_nextDelay;
                m_nextDelay = std::min(2 * delay, m_timings.maxDelay);
                m_pausing = delay;
                const bool ended = pauseResubscription(lock, delay, m_probeForReturn, generation);
                m_pausing = std::chrono::milliseconds{0};
                if (ended)
                    return;
                m_resubscribeWanted = false;
                m_resubscribeCut = false;
            }
            if (isStopping())
                continue;
            auto self = weak.lock();
            if (!self)
                return;
            self->subscribe();
            // What was published while the stream was down never comes on
            // the new one: a pull fetches it (events the new stream brings
            // meanwhile are parked and sorted out by the pull's end).
            if (self->isSubscribed() && !self->isStopping())
                self->pullByItself();
            self.reset();
            // The pump went with `self`, on this thread: touch nothing more.
            if (weak.expired())
                return;
        }
    } catch (...) {
        // Nothing leaves the thread; the next pass subscribes.
    }
}

void ProtoEventer::setSubscriptionTimings(const SubscriptionTimings& timings)
{
    const std::lock_guard lock(m_resubscribeMutex);
    m_timings = timings;
    m_nextDelay = timings.firstDelay;
}

std::chrono::milliseconds ProtoEventer::resubscriptionPause() const
{
    const std::lock_guard lock(m_resubscribeMutex);
    return m_pausing;
}

std::chrono::milliseconds ProtoEventer::nextResubscriptionDelay() const
{
    const std::lock_guard lock(m_resubscribeMutex);
    return m_nextDelay;
}

std::shared_ptr<NotificationReceiver> ProtoEventer::currentReceiver() const
{
    const std::lock_guard lock(m_receiverMutex);
    return m_receiver;
}

void ProtoEventer::stopPushChannel()
{
    std::shared_ptr<NotificationReceiver> receiver;
    {
        const std::lock_guard lock(m_receiverMutex);
        m_subscriptionEpoch.fetch_add(1);
        receiver = m_receiver;
    }
    // Kept, stopped, without any pump lock: its destructor may not run here
    // under one, and stop() waits for a callback in progress.
    if (receiver)
        receiver->stop();

    std::thread thread;
    {
        const std::lock_guard lock(m_resubscribeMutex);
        ++m_resubscribeGeneration;
        thread = std::move(m_resubscribeThread);
        m_resubscribeWanted = false;
        m_renewWanted = false;
        m_probeForReturn = false;
        m_resubscribeCut = false;
        m_streamSince.reset();
        m_channelFailure.clear();
        m_nextDelay = m_timings.firstDelay;
    }
    m_resubscribeCondition.notify_all();
    if (thread.joinable()) {
        // The destructor can run on the thread itself (its last reference
        // went there); it is at its very end then.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

} // namespace CQ
