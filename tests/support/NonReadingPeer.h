#pragma once

#include "protocol/Endpoint.h"
#include "support/TlsServer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CQ::Test {

/// A TLS server on 127.0.0.1 that completes every handshake and then never
/// reads: once its receive buffer is full, a client's further bytes stay in
/// the client's send buffer, unacknowledged. Connections stay open until
/// stop(), whatever the client does.
///
/// Header-only: it adds nothing to `TlsServer` but holding the connections.
class NonReadingPeer
{
public:
    NonReadingPeer()
        : m_server([this](const std::shared_ptr<TlsConnection>& connection) { m_held.push_back(connection); })
    {}
    ~NonReadingPeer() { stop(); }
    NonReadingPeer(const NonReadingPeer&) = delete;
    NonReadingPeer& operator=(const NonReadingPeer&) = delete;

    [[nodiscard]] bool start() { return m_server.start(); }
    /// Closes every connection and joins the server's thread.
    void stop()
    {
        m_server.stop();
        m_held.clear(); // the I/O thread is gone; the connections' sockets are closed
    }

    [[nodiscard]] std::uint16_t port() const { return m_server.port(); }
    [[nodiscard]] Endpoint endpoint() const { return {"127.0.0.1", std::to_string(m_server.port())}; }
    [[nodiscard]] TlsServer& server() { return m_server; }

private:
    // The I/O thread's until stop(), then the owner's.
    std::vector<std::shared_ptr<TlsConnection>> m_held;
    // Last: stopped before the connections above are let go.
    TlsServer m_server;
};

} // namespace CQ::Test
