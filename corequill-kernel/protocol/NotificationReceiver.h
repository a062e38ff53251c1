#pragma once

#include "protocol/AsioNotificationTransportAsync.h"
#include "protocol/BaseConnection.h"
#include "protocol/NotificationTimeouts.h"
#include "protocol/OperationStatus.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace CQ {

/// The push channel: subscribes to the server's event stream with one
/// `rpc.SubscribeEventsRequest` exchange, trying the endpoints in turn until
/// one answers, and then streams that connection's frames to the callbacks.
///
/// Reports through `onError` (see OperationStatus): Ok with true once the
/// stream starts, before any event; Unauthorized (refused with Unauthorized) or Failed
/// (any other refusal) on the subscribing thread; Interrupted, Failed or
/// TimedOut once when the running stream ends, on the connection's I/O
/// thread. `onEvent` gets each non-empty frame body on the I/O thread.
///
/// Thread-safety: subscribe() calls are serialised; stop() and isConnected()
/// may be called from any thread at any time, also from inside a callback.
/// Once stop() or the destructor has returned on a thread other than the I/O
/// thread, no callback of this receiver runs any more.
class NotificationReceiver : public BaseConnection
{
public:
    using EventCallback = AsioNotificationTransportAsync::EventCallback;
    using ErrorCallback = AsioNotificationTransportAsync::ErrorCallback;

    /// A push endpoint: an address and a port text (for example "443").
    using Endpoint = CQ::Endpoint;

    /// Every connection trusts `root`. The first endpoint tried is a random
    /// one of the list, or `firstEndpoint` (modulo the list's length) when
    /// given: a test seam.
    NotificationReceiver(std::vector<Endpoint> endpoints, Tls::RootCertificate root,
                         const NotificationTimeouts& timeouts = {},
                         std::optional<std::size_t> firstEndpoint = std::nullopt);
    /// As above, trusting `certificateFolder` + "rootCA.crt" (the folder
    /// ends with its separator), read now.
    NotificationReceiver(std::vector<Endpoint> endpoints, const std::string& certificateFolder,
                         const NotificationTimeouts& timeouts = {},
                         std::optional<std::size_t> firstEndpoint = std::nullopt);
    /// Stops, waits for a subscribe() in progress to return and for the I/O
    /// threads of its connections to end (unless called on one of them).
    ~NotificationReceiver() override;
    NotificationReceiver(const NotificationReceiver&) = delete;
    NotificationReceiver& operator=(const NotificationReceiver&) = delete;

    /// subscribe() with no limit on its attempts.
    static constexpr std::size_t UnlimitedAttempts = 0;

    /// Clears an earlier stop() and subscribes with `eventSessionToken`.
    /// Blocks until a server has answered or the attempts end: every failed
    /// attempt (no connection, a failed or timed-out exchange, an empty
    /// reply) is repeated with the next endpoint after the retry delay,
    /// until stop(). Returns the reply's code:
    /// - Ok: the stream runs; `onError(Ok, true)` was called before return
    ///   (unless a stop() came in between);
    /// - Unauthorized: `onError(Unauthorized, false)` was called;
    /// - another non-zero code: `onError(Failed, false)` was called;
    /// - 0: stopped, an interrupted exchange, an unusable root certificate,
    ///   or a reply without a code or that does not parse; nothing reported.
    /// On every answer but Ok the connection is closed, so isConnected()
    /// is false and the owner subscribes again when it sees fit.
    /// At most `attemptLimit` attempts are made (UnlimitedAttempts: until
    /// stop()); then 0, nothing reported, and no pause after the last one.
    /// With `unlessStoppedSince` (a stopCount() the caller read), a stop()
    /// made since is kept: 0 at once, nothing sent or reported.
    [[nodiscard]] std::int32_t subscribe(const std::string& eventSessionToken, EventCallback onEvent,
                                         ErrorCallback onError, std::size_t attemptLimit = UnlimitedAttempts,
                                         std::optional<std::uint64_t> unlessStoppedSince = std::nullopt);

    /// Ends a subscription in progress (subscribe() then returns 0) or the
    /// running stream, without reporting anything. Takes no lock that
    /// subscribe() holds.
    void stop();
    /// stop() calls so far.
    [[nodiscard]] std::uint64_t stopCount() const;

    /// Whether a connection is established and neither failed nor stopped:
    /// true while a stream runs.
    [[nodiscard]] bool isConnected() const;

private:
    /// One subscription exchange, trying endpoint after endpoint until one
    /// answers or stop().
    bool sendReceive(const std::string& request, std::string& reply) override;
    bool pauseBeforeRetry();
    std::shared_ptr<AsioNotificationTransportAsync> currentTransport() const;
    std::shared_ptr<AsioNotificationTransportAsync>
    replaceTransport(std::shared_ptr<AsioNotificationTransportAsync> transport);
    void retire(std::shared_ptr<AsioNotificationTransportAsync> transport);

    const Tls::RootCertificate m_root;
    const NotificationTimeouts m_timeouts;

    // Held for a whole subscription.
    std::mutex m_receiverMutex;
    // Stopped connections whose I/O thread may still be ending; joined
    // before they are let go. Under the receiver mutex.
    std::vector<std::shared_ptr<AsioNotificationTransportAsync>> m_retired;

    // Guards only the pointer, so stop() and isConnected() never wait for a
    // subscription.
    mutable std::mutex m_transportMutex;
    std::shared_ptr<AsioNotificationTransportAsync> m_transport;

    mutable std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    std::atomic<bool> m_stopRequested{false};
    // Guarded by m_stopMutex.
    std::uint64_t m_stopCount = 0;
    // The attempt limit of the subscription in progress; under m_receiverMutex.
    std::size_t m_attemptLimit = UnlimitedAttempts;
};

} // namespace CQ
