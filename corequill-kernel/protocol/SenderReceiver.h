#pragma once

#include "protocol/AsioRPCTransport.h"
#include "protocol/BaseConnection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CQ {

/// The request channel: a pool of at most four framed TLS connections
/// (`AsioRPCTransport`) shared by every thread that sends protocol requests,
/// with fail-over from one endpoint to the next.
///
/// One exchange (sendReceive()) makes up to three attempts with one or two
/// endpoints and n + 1 with n > 2; a change (Resend::OnlyUnsent) makes a
/// further attempt only after one whose request never went out (the
/// connection was refused or failed before it), since the server may have
/// carried out one that went. Each attempt takes an idle connection
/// from the pool, or makes a new one to the attempt's endpoint: the first
/// attempt goes to the endpoint at endpointIndex() (0 after setEndpoints()),
/// each failed attempt moves on to the next endpoint, wrapping at the end.
/// A connection that failed is dropped at the next look into the pool, and
/// at most two idle ones are kept. With four connections busy, further
/// callers wait until one is handed back.
///
/// New connections are made and connected outside the pool's lock, with
/// their place in the pool reserved, so a slow server never holds up callers
/// that reuse or hand back a connection. When making one throws (its root
/// certificate cannot be loaded) the place is released and the exception
/// leaves sendReceive() (call() then returns false). An exception from a
/// request leaves the same way; its connection is handed back all the same,
/// failed, and dropped at the next look into the pool.
///
/// Thread-safety: every member may be called from any thread at once.
/// Emptying the pool (setEndpoints(), resetPool()) while requests run lets
/// them finish on their connections, which are then dropped.
class SenderReceiver : public BaseConnection
{
public:
    static constexpr std::size_t MaxConnections = 4;
    static constexpr std::size_t MaxIdleConnections = 2;

    /// No endpoints, an empty pool and an empty certificate folder.
    /// `stepTimeout` is each new connection's step time-out.
    explicit SenderReceiver(std::chrono::milliseconds stepTimeout = AsioRPCTransport::DefaultStepTimeout);
    ~SenderReceiver() override;

    /// See the class comment. False without endpoints, or when every attempt
    /// failed; `reply` is then left untouched. The first form allows every
    /// attempt (Resend::Allowed).
    [[nodiscard]] bool sendReceive(const std::string& request, std::string& reply) override;
    [[nodiscard]] bool sendReceiveWith(const std::string& request, std::string& reply,
                                       Resend resend) override;

    /// Replaces the endpoint list unless `endpoints` equals it (same length,
    /// same addresses and ports in the same order); a new list sets the
    /// index to 0 and empties the pool.
    void setEndpoints(const std::vector<Endpoint>& endpoints);

    /// Empties the pool.
    void resetPool();

    /// Whether the last exchange that failed gave up because its last
    /// attempt timed out (no progress within the step time-out), rather than
    /// because the connection failed or was refused. False before any
    /// failed. Any thread; with exchanges running at once, one of them.
    [[nodiscard]] bool lastFailureTimedOut() const noexcept { return m_lastFailureTimedOut.load(); }

    /// Cuts every exchange that runs now: its connection (also one being
    /// made) is interrupted and it makes no further attempt, so it returns
    /// false at once. Exchanges that start later are not touched. Any
    /// thread; does not wait.
    void interrupt();

    /// The root certificate connections made from now on trust.
    void setRootCertificate(Tls::RootCertificate root);
    [[nodiscard]] Tls::RootCertificate rootCertificate() const;
    /// setRootCertificate() with the bytes of `folder` + "rootCA.crt" (the
    /// folder ends with its separator), read now.
    void setCertificateFolder(const std::string& folder);

    // For tests.

    /// Hands `hook` to every connection made from now on (see
    /// AsioRPCTransport::setRequestHookForTests()): it runs at the start of
    /// each of their requests, on the caller's thread.
    void setRequestHookForTests(std::function<void()> hook);

private:
    struct Entry
    {
        std::shared_ptr<AsioRPCTransport> transport; // null while being made
        bool free = false;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    [[nodiscard]] EntryPtr acquire(const Endpoint& endpoint);
    void release(const EntryPtr& entry);
    /// Under the pool lock: drops failed and surplus idle free entries into
    /// `dropped`; returns the first idle free one, marked busy, if any.
    EntryPtr takeIdle(std::vector<EntryPtr>& dropped);

    const std::chrono::milliseconds m_stepTimeout;
    // interrupt() calls so far: an exchange gives up once it changed.
    std::atomic<std::uint64_t> m_cuts{0};
    std::atomic<bool> m_lastFailureTimedOut{false};
    mutable std::mutex m_poolMutex;
    std::condition_variable m_poolChanged;
    std::vector<EntryPtr> m_pool;
    Tls::RootCertificate m_root;
    std::function<void()> m_requestHook;
};

} // namespace CQ
