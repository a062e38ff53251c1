#pragma once

#include "support/Loopback.h"
#include "support/TlsConnection.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace CQ::Test {

/// A TLS server on 127.0.0.1 for loopback peers: it accepts connections on a
/// port the kernel picks, runs every handshake and every connection on one
/// I/O thread, counts connections, and hands each connection, once its
/// handshake succeeded, to the owner's connection handler.
///
/// A peer owns a `TlsServer` as its LAST member, so the server (and its
/// thread) is gone before the state its handlers use; the peer adds only its
/// framing and its answers on top.
///
/// Thread-safety: start(), stop(), the counters, waitUntil(), notifyChanged()
/// and post() may be called from any thread but the I/O thread's own
/// (stop() from the I/O thread would wait for itself). Connections are only
/// touched on the I/O thread.
class TlsServer
{
public:
    /// Runs on the I/O thread for every connection after a good handshake.
    /// Exceptions are caught, reported on stderr and close the connection.
    using ConnectionHandler = std::function<void(const std::shared_ptr<TlsConnection>&)>;

    /// The server's certificate chain and key (PEM files).
    struct Identity
    {
        std::string certificateChainFile;
        std::string privateKeyFile;
    };

    /// The server certificate of `TestCA::shared()` ("localhost", 127.0.0.1).
    [[nodiscard]] static Identity testIdentity();

    explicit TlsServer(ConnectionHandler onConnection, const Identity& identity = testIdentity());
    /// Stops the server.
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    /// The TLS settings, to change before start() (versions, ciphers).
    [[nodiscard]] asio::ssl::context& sslContext() { return m_ssl; }

    /// Runs on the I/O thread at the beginning of stop(), before the
    /// connections are closed: cancel timers and the like here, or stop()
    /// waits for them. Set before start().
    void setStoppingHandler(std::function<void()> handler) { m_onStopping = std::move(handler); }

    /// Listens on 127.0.0.1 and starts the I/O thread. False when the
    /// certificate could not be loaded, listening failed, or the server ran
    /// before (a server starts once; see restart()).
    [[nodiscard]] bool start();

    /// After stop(): listens again on the same port, which the server holds
    /// while it is stopped, and starts a new I/O thread (a server that went
    /// away and came back). Work posted while it was stopped runs then.
    /// False when it never started, still runs, or the port cannot be had
    /// again (restartError() then says why).
    [[nodiscard]] bool restart();
    /// Why the last restart() could not listen again; empty after one that
    /// did. Owner's thread.
    [[nodiscard]] std::error_code restartError() const { return m_restartError; }

    /// Stops accepting, closes every connection, lets pending handlers finish
    /// with errors and joins the I/O thread. Idempotent.
    void stop();

    /// The listening port; 0 before start().
    [[nodiscard]] std::uint16_t port() const { return m_port; }

    /// TCP connections accepted so far (counted before the handshake).
    [[nodiscard]] std::size_t connectionsAccepted() const { return m_accepted; }
    /// Accepted connections whose socket has not been closed yet.
    [[nodiscard]] std::size_t connectionsOpen() const { return m_open; }
    /// Connections whose handshake failed (e.g. the client refused the
    /// certificate, or spoke plain text).
    [[nodiscard]] std::size_t handshakesFailed() const { return m_handshakesFailed; }

    /// Waits until `condition` holds, re-checking it whenever the counters
    /// change or someone calls notifyChanged(); false when `timeout` passed
    /// first. `condition` runs on the waiting thread without any lock of the
    /// server held.
    bool waitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return m_changed.waitUntil(condition, timeout);
    }

    /// Wakes waitUntil() callers; peers call it after recording something.
    void notifyChanged() { m_changed.notify(); }

    /// Runs `task` on the I/O thread.
    void post(std::function<void()> task);
    /// Runs `task` on the I/O thread after `delay`; never when the server
    /// stops first (stop() cancels it). I/O thread only.
    void after(std::chrono::milliseconds delay, std::function<void()> task);

private:
    void accept();
    void connectionClosed();
    void runIo();

    // Declared first, destroyed last: pending handlers die with it and may
    // still release connections that use the TLS context below.
    asio::io_context m_io;
    asio::ssl::context m_ssl;
    asio::ip::tcp::acceptor m_acceptor;
    // Bound to the listening port, never listening: keeps the port while the
    // server is stopped.
    asio::ip::tcp::acceptor m_portHold;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    ConnectionHandler m_onConnection;
    std::function<void()> m_onStopping;
    bool m_identityLoaded = false;
    bool m_started = false;
    std::uint16_t m_port = 0;
    std::error_code m_restartError;

    // I/O thread only.
    std::vector<std::weak_ptr<TlsConnection>> m_connections;
    std::vector<std::shared_ptr<asio::steady_timer>> m_timers;
    std::uint64_t m_nextId = 0;
    bool m_stopping = false;

    ChangeSignal m_changed;
    std::atomic<std::size_t> m_accepted{0};
    std::atomic<std::size_t> m_open{0};
    std::atomic<std::size_t> m_handshakesFailed{0};

    std::thread m_thread;
};

} // namespace CQ::Test
