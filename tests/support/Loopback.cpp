#include "support/Loopback.h"

#include "support/TestTime.h"

namespace CQ::Test {

std::uint16_t listenOnLoopback(asio::ip::tcp::acceptor& acceptor)
{
    std::error_code error;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    acceptor.open(endpoint.protocol(), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    std::uint16_t port = 0;
    if (!error)
        port = acceptor.local_endpoint(error).port();
    if (error || port == 0) {
        std::error_code ignored;
        acceptor.close(ignored);
        return 0;
    }
    return port;
}

void ChangeSignal::notify()
{
    {
        const std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_changed.notify_all();
}

bool ChangeSignal::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    std::unique_lock lock(m_mutex);
    for (;;) {
        const std::uint64_t seen = m_generation;
        lock.unlock();
        if (condition())
            return true;
        lock.lock();
        if (!m_changed.wait_until(lock, deadline, [&] { return m_generation != seen; })) {
            lock.unlock();
            return condition();
        }
    }
}

} // namespace CQ::Test
