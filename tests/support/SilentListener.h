#pragma once

#include "support/Loopback.h"

#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace CQ::Test {

/// A TCP server on 127.0.0.1 that accepts connections and never says
/// anything: a server stalled before its TLS handshake. Each connection stays
/// open until the client closes it or the listener stops; what the client
/// sends is read and dropped.
class SilentListener
{
public:
    SilentListener();
    /// Stops the listener.
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    /// Listens on a port the kernel picks and starts the I/O thread.
    [[nodiscard]] bool start();
    /// Closes the listener and every connection, and joins the thread.
    void stop();

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    /// Connections accepted and not yet closed by the client.
    [[nodiscard]] std::size_t connectionsOpen() const { return m_open; }
    /// Waits until at least `count` connections are open at once; false
    /// after `timeout`, scaled by CQ_TEST_TIME_SCALE (TestTime.h).
    bool waitForOpen(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    void accept();
    void drain(const std::shared_ptr<asio::ip::tcp::socket>& socket);

    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::uint16_t m_port = 0;
    // I/O thread only.
    std::vector<std::shared_ptr<asio::ip::tcp::socket>> m_sockets;
    std::array<char, 4096> m_buffer{};

    ChangeSignal m_changed;
    std::atomic<std::size_t> m_open{0};
    std::thread m_thread;
};

} // namespace CQ::Test
