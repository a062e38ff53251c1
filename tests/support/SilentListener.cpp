/*
 * Accepts loopback connections on one I/O thread and discards whatever arrives, counting the
 * connections still open. Two handlers keep themselves going: accept() waits for the next client,
 * and drain() reads from one socket until it fails or closes. Each change of the count signals
 * m_changed, which wakes waitForOpen().
 */
#include "support/SilentListener.h"

namespace CQ::Test {

SilentListener::SilentListener()
    : m_acceptor(m_io)
{}

SilentListener::~SilentListener()
{
    stop();
}

bool SilentListener::start()
{
    if (m_thread.joinable())
        return false;
    m_port = listenOnLoopback(m_acceptor);
    if (m_port == 0)
        return false;
    // Queued before the thread starts, because run() returns at once when it has no work.
    accept();
    m_thread = std::thread([this] { m_io.run(); });
    return true;
}

void SilentListener::stop()
{
    if (!m_thread.joinable())
        return;
    // Posted because the sockets belong to the I/O thread. Closing them ends the pending
    // operations with an error, so run() runs out of work and the join returns.
    asio::post(m_io, [this] {
        std::error_code ignored;
        m_acceptor.close(ignored);
        for (const auto& socket : m_sockets)
            socket->close(ignored);
    });
    m_thread.join();
}

void SilentListener::accept()
{
    m_acceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket accepted) {
        if (error)
            return; // closed
        auto socket = std::make_shared<asio::ip::tcp::socket>(std::move(accepted));
        m_sockets.push_back(socket);
        ++m_open;
        m_changed.notify();
        drain(socket);
        accept();
    });
}

void SilentListener::drain(const std::shared_ptr<asio::ip::tcp::socket>& socket)
{
    // The sockets share one buffer, which works because its content is never looked at.
    socket->async_read_some(asio::buffer(m_buffer),
                            [this, socket](const std::error_code& error, std::size_t) {
                                if (!error) {
                                    drain(socket);
                                    return;
                                }
                                --m_open;
                                m_changed.notify();
                            });
}

bool SilentListener::waitForOpen(std::size_t count, std::chrono::milliseconds timeout) const
{
    return m_changed.waitUntil([&] { return m_open >= count; }, timeout);
}

} // namespace CQ::Test
