#include "SilentListener.h"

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
    std::error_code error;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    m_acceptor.open(endpoint.protocol(), error);
    if (!error)
        m_acceptor.bind(endpoint, error);
    if (!error)
        m_acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error)
        m_port = m_acceptor.local_endpoint(error).port();
    if (error)
        return false;
    accept();
    m_thread = std::thread([this] { m_io.run(); });
    return true;
}

void SilentListener::stop()
{
    if (!m_thread.joinable())
        return;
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
        {
            const std::lock_guard lock(m_mutex);
            ++m_open;
        }
        m_changed.notify_all();
        drain(socket);
        accept();
    });
}

void SilentListener::drain(const std::shared_ptr<asio::ip::tcp::socket>& socket)
{
    socket->async_read_some(asio::buffer(m_buffer),
                            [this, socket](const std::error_code& error, std::size_t) {
                                if (!error) {
                                    drain(socket);
                                    return;
                                }
                                {
                                    const std::lock_guard lock(m_mutex);
                                    --m_open;
                                }
                                m_changed.notify_all();
                            });
}

std::size_t SilentListener::connectionsOpen() const
{
    const std::lock_guard lock(m_mutex);
    return m_open;
}

bool SilentListener::waitForOpen(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_open >= count; });
}

} // namespace CQ::Test
