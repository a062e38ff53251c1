#pragma once

#include "protocol/Endpoint.h"
#include "support/TlsServer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace CQ::Test {

/// A TLS server on 127.0.0.1 that completes every handshake and then never
/// reads: once its receive buffer is full, a client's further bytes stay in
/// the client's send buffer, unacknowledged. Connections stay open until
/// stop(), whatever the client does.
///
/// Made with `readFirst` > 0, it first reads that many bytes of each
/// connection (e.g. a request frame's length field) and counts them, so a
/// test can wait until a client's write of a request has begun:
///
///     NonReadingPeer deaf(8);
///     ... // a request starts
///     deaf.server().waitUntil([&] { return deaf.bytesRead() >= 8; }, kWait);
///
/// Header-only: it adds nothing to `TlsServer` but holding the connections.
class NonReadingPeer
{
public:
    explicit NonReadingPeer(std::size_t readFirst = 0)
        : m_server([this, readFirst](const std::shared_ptr<TlsConnection>& connection) {
            m_held.push_back(connection);
            if (readFirst > 0)
                connection->readExactly(readFirst,
                                        [this](const std::error_code& error, const std::string& data) {
                                            if (error)
                                                return;
                                            m_bytesRead += data.size();
                                            m_server.notifyChanged();
                                        });
        })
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
    /// Bytes read so far (the first `readFirst` of each connection at most).
    [[nodiscard]] std::size_t bytesRead() const { return m_bytesRead; }

private:
    // The I/O thread's until stop(), then the owner's.
    std::vector<std::shared_ptr<TlsConnection>> m_held;
    std::atomic<std::size_t> m_bytesRead{0};
    // Last: stopped before the connections above are let go.
    TlsServer m_server;
};

} // namespace CQ::Test
