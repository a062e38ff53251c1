#pragma once

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>

namespace CQ::Test {

/// Opens `acceptor` on 127.0.0.1 and listens: on `port`, or on a port the
/// kernel picks when it is 0. The address may be reused, so that a server
/// listens again on its port while connections it closed linger, and the
/// port may be shared with this user's holdLoopbackPort(). Returns the
/// port, or 0 (the acceptor closed) when that failed; `why`, when given,
/// then gets the reason.
[[nodiscard]] std::uint16_t listenOnLoopback(asio::ip::tcp::acceptor& acceptor, std::uint16_t port = 0,
                                             std::error_code* why = nullptr);

/// Binds `hold` to `port` on 127.0.0.1 without listening, so that the port
/// stays this server's while its listener is closed: another program's bind
/// is refused, the kernel gives it to no outgoing connection, a connection
/// to it is refused, and listenOnLoopback() takes it again. False (`hold`
/// closed) when the port could not be held.
[[nodiscard]] bool holdLoopbackPort(asio::ip::tcp::acceptor& hold, std::uint16_t port);

/// Lets test threads wait for state that a server's I/O thread changes: the
/// I/O thread calls notify() after each change, the waiters re-check their
/// condition then. The state itself is the owner's (atomics, or its own
/// mutex); the condition runs without this object's lock held.
class ChangeSignal
{
public:
    /// Wakes every waitUntil() caller.
    void notify();

    /// Waits until `condition` holds, re-checking it after every notify();
    /// false when `timeout`, scaled by CQ_TEST_TIME_SCALE (TestTime.h),
    /// passed first.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::uint64_t m_generation = 0;
};

} // namespace CQ::Test
