#pragma once

#include <array>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace CQ::Test {

/// One accepted TLS connection of a `TlsServer`, after its handshake.
///
/// Every member function must be called on the server's I/O thread: from a
/// completion handler or through `TlsServer::post`. Handlers are called on
/// that thread too, never from inside the call that starts the operation.
/// At most one read may be pending at a time; writes queue up and go out in
/// order. A read or write error closes the connection before the handler
/// sees the error. The connection stays alive as long as an operation is
/// pending or someone holds it; drop it only after closing it, or it counts as
/// open until the server stops.
class TlsConnection : public std::enable_shared_from_this<TlsConnection>
{
public:
    using Stream = asio::ssl::stream<asio::ip::tcp::socket>;
    /// `data` is empty when `error` is set.
    using ReadHandler = std::function<void(const std::error_code& error, std::string data)>;
    using WriteHandler = std::function<void(const std::error_code& error)>;

    /// Used by `TlsServer`. `onClosed` runs once, when the socket is closed.
    TlsConnection(asio::ip::tcp::socket socket, asio::ssl::context& context, std::uint64_t id,
                  std::function<void()> onClosed);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    /// Numbered from 1 in the order of acceptance.
    [[nodiscard]] std::uint64_t id() const { return m_id; }
    [[nodiscard]] bool isOpen() const { return !m_closed; }

    /// Exactly `count` bytes.
    void readExactly(std::size_t count, ReadHandler handler);
    /// Everything up to and including the first `delimiter`; fails with
    /// asio::error::message_size (the connection stays open) when `limit`
    /// bytes arrive without it.
    void readUntil(const std::string& delimiter, std::size_t limit, ReadHandler handler);
    /// Whatever is buffered or arrives next (at least one byte).
    void readSome(ReadHandler handler);

    /// Queues `bytes`; `handler` (optional) runs when they are sent.
    void write(std::string bytes, WriteHandler handler = {});

    /// After the queued writes: TLS close_notify, then the socket is closed
    /// once the client answers or goes away.
    void close();
    /// After the queued writes: the TCP connection is half-closed without
    /// close_notify, so the client sees a truncated stream; the socket is
    /// closed when the client goes away.
    void cut();
    /// After the queued writes: say nothing more and keep the connection open
    /// until the client goes away (a stalled server).
    void hold();
    /// Closes the socket at once; pending operations fail.
    void closeNow();

    /// The TLS stream, for operations this class does not offer.
    [[nodiscard]] Stream& stream() { return m_stream; }

    /// Used by `TlsServer`: the server side of the handshake.
    void handshake(std::function<void(const std::error_code&)> done);

private:
    enum class Ending
    {
        None,
        Close,
        Cut,
        Hold
    };

    void receive(std::function<void(const std::error_code&)> then);
    void deliver(ReadHandler handler, std::string data);
    void writeNext();
    void end(Ending ending);
    void finishEnding();
    void drain();

    Stream m_stream;
    std::uint64_t m_id;
    std::function<void()> m_onClosed;
    bool m_closed = false;
    bool m_writing = false;
    Ending m_ending = Ending::None;
    std::string m_inbox;
    std::deque<std::pair<std::string, WriteHandler>> m_outbox;
    std::array<char, 16384> m_buffer{};
};

} // namespace CQ::Test
