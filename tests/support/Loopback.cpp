/*
 * Opens and holds loopback ports for test servers, and lets test threads wait for changes made on
 * another thread. The port functions run their socket steps in order, skip the rest after the
 * first error and close the socket on failure. ChangeSignal counts notifications under its mutex,
 * and waitUntil() compares counts to learn whether it must check again.
 */
#include "support/Loopback.h"

#include "support/TestTime.h"

namespace CQ::Test {

namespace {

// Lets sockets of one user bind the same port: the listener and its hold.
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

} // namespace

std::uint16_t listenOnLoopback(asio::ip::tcp::acceptor& acceptor, std::uint16_t port, std::error_code* why)
{
    std::error_code error;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), error);
    if (!error)
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    // Both this socket and the hold need this option before bind(), or the second bind is refused.
    if (!error)
        acceptor.set_option(ReusePort(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    std::uint16_t listening = 0;
    // With `port` 0 the number is known only after binding, so it is read back from the socket.
    if (!error)
        listening = acceptor.local_endpoint(error).port();
    if (error || listening == 0 || (port != 0 && listening != port)) {
        if (why != nullptr)
            *why = error ? error : std::make_error_code(std::errc::address_in_use);
        std::error_code ignored;
        acceptor.close(ignored);
        return 0;
    }
    return listening;
}

bool holdLoopbackPort(asio::ip::tcp::acceptor& hold, std::uint16_t port)
{
    // Without address reuse: a bound socket that allows it would let
    // another program's listener that allows it too onto the port.
    if (port == 0)
        return false;
    std::error_code error;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    hold.open(endpoint.protocol(), error);
    if (!error)
        hold.set_option(ReusePort(true), error);
    if (!error)
        hold.bind(endpoint, error);
    if (error) {
        std::error_code ignored;
        hold.close(ignored);
        return false;
    }
    return true;
}

void ChangeSignal::notify()
{
    {
        const std::lock_guard lock(m_mutex);
        // Counted under the lock, so a waiter cannot miss the change between testing the count and
        // falling asleep.
        ++m_generation;
    }
    m_changed.notify_all();
}

bool ChangeSignal::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Read before the condition runs. If the count is 4 here and a notify() during the check
        // makes it 5, the wait below returns at once and the condition is checked again.
        const std::uint64_t seen = m_generation;
        lock.unlock();
        if (condition())
            return true;
        lock.lock();
        // The deadline is fixed once, so notifications do not extend it. After it passes, the
        // condition gets one last check and may still give true.
        if (!m_changed.wait_until(lock, deadline, [&] { return m_generation != seen; })) {
            lock.unlock();
            return condition();
        }
    }
}

} // namespace CQ::Test
