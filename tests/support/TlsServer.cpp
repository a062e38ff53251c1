/*
 * Drives a TLS listener on one background thread. The owner's thread opens the port, queues the
 * first accept and launches runIo(); from then on the I/O thread re-arms accept() after each
 * connection, performs handshakes and calls the connection handler. The connection list, the
 * timers and the stopping flag belong to that thread, so stop() posts its teardown there and
 * joins. restart() relies on that join before it touches the same state from outside.
 */
#include "support/TlsServer.h"

#include "support/TestCA.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace CQ::Test {

TlsServer::Identity TlsServer::testIdentity()
{
    const TestCA& ca = TestCA::shared();
    return {ca.serverCertificatePath(), ca.serverKeyPath()};
}

TlsServer::TlsServer(ConnectionHandler onConnection, const Identity& identity)
    : m_ssl(asio::ssl::context::tls_server)
    , m_acceptor(m_io)
    , m_portHold(m_io)
    , m_onConnection(std::move(onConnection))
{
    // The error_code overloads don't throw, so a missing or malformed PEM file leaves a
    // constructed server whose start() returns false.
    std::error_code chainError;
    std::error_code keyError;
    m_ssl.use_certificate_chain_file(identity.certificateChainFile, chainError);
    m_ssl.use_private_key_file(identity.privateKeyFile, asio::ssl::context::pem, keyError);
    m_identityLoaded = !chainError && !keyError;
}

TlsServer::~TlsServer()
{
    stop();
}

bool TlsServer::start()
{
    if (!m_identityLoaded || m_started)
        return false;
    // Set before listening, so a start that fails is final: a second start() stops at this flag,
    // and restart() stops at the zero port.
    m_started = true;
    m_port = listenOnLoopback(m_acceptor);
    if (m_port == 0)
        return false;
    // Held for the server's life, so that nobody takes it between a stop
    // and a restart.
    if (!holdLoopbackPort(m_portHold, m_port)) {
        std::error_code ignored;
        m_acceptor.close(ignored);
        m_port = 0;
        return false;
    }
    // Without the work guard, run() would return whenever no handler is pending. The first accept
    // is queued before the thread exists, so nothing races for the acceptor.
    m_work.emplace(m_io.get_executor());
    accept();
    m_thread = std::thread([this] { runIo(); });
    return true;
}

bool TlsServer::restart()
{
    if (!m_started || m_port == 0 || m_thread.joinable())
        return false;
    // The I/O thread is gone: its state may be touched here.
    m_io.restart();
    // Left true, the flag would make the first accept handler return without re-arming, and
    // after() would drop its tasks.
    m_stopping = false;
    m_restartError.clear();
    if (listenOnLoopback(m_acceptor, m_port, &m_restartError) != m_port)
        return false;
    m_work.emplace(m_io.get_executor());
    accept();
    m_thread = std::thread([this] { runIo(); });
    return true;
}

void TlsServer::runIo()
{
    // An exception thrown by a handler leaves run(), but the context isn't stopped, so calling
    // run() again continues with the remaining handlers. A normal return means the work has run
    // out, and the thread ends.
    for (;;) {
        try {
            m_io.run();
            return;
        } catch (const std::exception& exception) {
            std::fprintf(stderr, "TlsServer: handler failed: %s\n", exception.what());
        } catch (...) {
            std::fprintf(stderr, "TlsServer: handler failed\n");
        }
    }
}

void TlsServer::stop()
{
    if (!m_thread.joinable())
        return;
    asio::post(m_io, [this] {
        m_stopping = true;
        if (m_onStopping)
            m_onStopping();
        std::error_code ignored;
        m_acceptor.close(ignored);
        for (const auto& timer : m_timers)
            timer->cancel();
        m_timers.clear();
        for (const auto& weak : m_connections) {
            if (const auto connection = weak.lock())
                connection->closeNow();
        }
        m_connections.clear();
        // With the guard gone, run() returns once the cancelled accepts, waits and reads have
        // delivered their errors; join() waits for exactly that.
        m_work.reset();
    });
    m_thread.join();
}

void TlsServer::accept()
{
    m_acceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
        // Closing the acceptor completes the pending accept too. Returning without another
        // accept() ends the chain, which lets the I/O thread run dry.
        if (m_stopping || !m_acceptor.is_open())
            return;
        if (error) {
            accept();
            return;
        }
        auto connection = std::make_shared<TlsConnection>(std::move(socket), m_ssl, ++m_nextId,
                                                          [this] { connectionClosed(); });
        m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                           [](const auto& weak) { return weak.expired(); }),
                            m_connections.end());
        m_connections.push_back(connection);
        ++m_accepted;
        ++m_open;
        m_changed.notify();

        // The lambda's shared_ptr keeps the connection alive during the handshake, as
        // m_connections holds only weak references.
        connection->handshake([this, connection](const std::error_code& handshakeError) {
            if (handshakeError) {
                ++m_handshakesFailed;
                connection->closeNow(); // notifies
                return;
            }
            // A handshake can succeed just as stop() runs; the owner's handler must not receive a
            // connection then.
            if (m_stopping) {
                connection->closeNow();
                return;
            }
            try {
                m_onConnection(connection);
            } catch (const std::exception& exception) {
                std::fprintf(stderr, "TlsServer: connection handler failed: %s\n", exception.what());
                connection->closeNow();
            }
        });
        accept();
    });
}

void TlsServer::connectionClosed()
{
    --m_open;
    m_changed.notify();
}

void TlsServer::post(std::function<void()> task)
{
    asio::post(m_io, std::move(task));
}

void TlsServer::after(std::chrono::milliseconds delay, std::function<void()> task)
{
    if (m_stopping)
        return;
    auto timer = std::make_shared<asio::steady_timer>(m_io, delay);
    m_timers.push_back(timer);
    timer->async_wait([this, timer, task = std::move(task)](const std::error_code& error) {
        // The timer is removed before the task runs, so a task may call after() again. The
        // m_stopping test covers a wait that had already expired when stop() cancelled the timers:
        // it arrives without an error.
        m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), timer), m_timers.end());
        if (!error && !m_stopping)
            task();
    });
}

} // namespace CQ::Test
