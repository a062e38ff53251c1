/*
 * Runs the server side of one TLS connection with asynchronous reads, queued writes and a choice
 * of endings. Reads are served from m_inbox, which receive() refills until the request can be met.
 * Writes leave m_outbox one at a time, and an ending asked for meanwhile waits until that queue is
 * empty. Every way of finishing leads to closeNow(), and pending operations hold a shared pointer
 * to the connection, so it must be owned by a shared_ptr before any of them starts.
 */
#include "support/TlsConnection.h"

namespace CQ::Test {

TlsConnection::TlsConnection(asio::ip::tcp::socket socket, asio::ssl::context& context, std::uint64_t id,
                             std::function<void()> onClosed)
    : m_stream(std::move(socket), context)
    , m_id(id)
    , m_onClosed(std::move(onClosed))
{}

// Does not go through closeNow(), so dropping an open connection does not run m_onClosed.
TlsConnection::~TlsConnection() = default;

// Unlike a failed read, a failed handshake does not close the connection here; `done` gets the
// error and decides.
void TlsConnection::handshake(std::function<void(const std::error_code&)> done)
{
    m_stream.async_handshake(
        asio::ssl::stream_base::server,
        [self = shared_from_this(), done = std::move(done)](const std::error_code& error) { done(error); });
}

// Posts the handler even though the data is already there, so that it cannot run inside the read
// call that asked for it.
void TlsConnection::deliver(ReadHandler handler, std::string data)
{
    asio::post(m_stream.get_executor(), [handler = std::move(handler), data = std::move(data)]() mutable {
        handler({}, std::move(data));
    });
}

// On success the new bytes are in m_inbox before `then` runs; on error the socket is already
// closed.
void TlsConnection::receive(std::function<void(const std::error_code&)> then)
{
    m_stream.async_read_some(asio::buffer(m_buffer), [self = shared_from_this(), then = std::move(then)](
                                                         const std::error_code& error, std::size_t size) {
        if (error)
            self->closeNow();
        else
            self->m_inbox.append(self->m_buffer.data(), size);
        then(error);
    });
}

// Asks again until enough has arrived. For 10 bytes with 4 buffered, the arrival of 8 more makes
// 12: the handler gets 10 and 2 stay for the next read.
void TlsConnection::readExactly(std::size_t count, ReadHandler handler)
{
    if (m_inbox.size() >= count) {
        std::string data = m_inbox.substr(0, count);
        m_inbox.erase(0, count);
        deliver(std::move(handler), std::move(data));
        return;
    }
    receive([self = shared_from_this(), count,
             handler = std::move(handler)](const std::error_code& error) mutable {
        if (error)
            handler(error, {});
        else
            self->readExactly(count, std::move(handler));
    });
}

void TlsConnection::readUntil(const std::string& delimiter, std::size_t limit, ReadHandler handler)
{
    const std::size_t found = m_inbox.find(delimiter);
    // The limit includes the delimiter: with a limit of 100 and a 4-byte delimiter, a match at 96
    // is accepted and one at 97 is not.
    if (found != std::string::npos && found + delimiter.size() <= limit) {
        std::string data = m_inbox.substr(0, found + delimiter.size());
        m_inbox.erase(0, found + delimiter.size());
        deliver(std::move(handler), std::move(data));
        return;
    }
    // The buffered bytes stay in m_inbox, so a later read can still fetch them.
    if (m_inbox.size() >= limit) {
        asio::post(m_stream.get_executor(),
                   [handler = std::move(handler)] { handler(asio::error::message_size, {}); });
        return;
    }
    receive([self = shared_from_this(), delimiter, limit,
             handler = std::move(handler)](const std::error_code& error) mutable {
        if (error)
            handler(error, {});
        else
            self->readUntil(delimiter, limit, std::move(handler));
    });
}

void TlsConnection::readSome(ReadHandler handler)
{
    if (!m_inbox.empty()) {
        deliver(std::move(handler), std::exchange(m_inbox, {}));
        return;
    }
    receive([self = shared_from_this(), handler = std::move(handler)](const std::error_code& error) mutable {
        if (error)
            handler(error, {});
        else
            self->readSome(std::move(handler));
    });
}

void TlsConnection::write(std::string bytes, WriteHandler handler)
{
    // The entry being sent stays at the front until it is done. Appending to a deque does not move
    // its elements, so the bytes that async_write refers to remain valid.
    m_outbox.emplace_back(std::move(bytes), std::move(handler));
    if (!m_writing)
        writeNext();
}

void TlsConnection::writeNext()
{
    if (m_outbox.empty()) {
        m_writing = false;
        finishEnding();
        return;
    }
    m_writing = true;
    asio::async_write(m_stream, asio::buffer(m_outbox.front().first),
                      [self = shared_from_this()](const std::error_code& error, std::size_t) {
                          if (!error) {
                              // Taken out before the pop destroys the entry. m_writing is still
                              // true while the handler runs, so a write() from inside it only
                              // queues and writeNext() below picks it up.
                              WriteHandler handler = std::move(self->m_outbox.front().second);
                              self->m_outbox.pop_front();
                              if (handler)
                                  handler(error);
                              self->writeNext();
                              return;
                          }
                          self->m_writing = false;
                          // Empties the queue before any handler runs, so a handler that calls
                          // write() does not alter the list being walked. Entries whose sending
                          // never began get the same error.
                          auto failed = std::exchange(self->m_outbox, {});
                          self->closeNow();
                          for (auto& item : failed) {
                              if (item.second)
                                  item.second(error);
                          }
                      });
}

void TlsConnection::close()
{
    end(Ending::Close);
}

void TlsConnection::cut()
{
    end(Ending::Cut);
}

void TlsConnection::hold()
{
    end(Ending::Hold);
}

void TlsConnection::end(Ending ending)
{
    // The first ending wins; later requests are ignored.
    if (m_closed || m_ending != Ending::None)
        return;
    m_ending = ending;
    // With a write in progress, writeNext() calls finishEnding() once the queue has run empty.
    if (!m_writing)
        finishEnding();
}

void TlsConnection::finishEnding()
{
    if (m_closed)
        return;
    switch (m_ending) {
    case Ending::None:
        return;
    case Ending::Close:
        // Sends close_notify and waits for the client's; the socket is closed whatever the result.
        m_stream.async_shutdown([self = shared_from_this()](const std::error_code&) { self->closeNow(); });
        return;
    case Ending::Cut: {
        std::error_code ignored;
        // Closes only the sending side, below TLS, so reading can go on until the client leaves.
        m_stream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        drain();
        return;
    }
    case Ending::Hold:
        drain();
        return;
    }
}

// Reads and drops raw bytes until the client closes its side.
void TlsConnection::drain()
{
    // Reads from the TCP socket beneath the TLS stream, so nothing is decrypted or added to
    // m_inbox. The client's closing arrives as an error, which ends the loop.
    m_stream.next_layer().async_read_some(
        asio::buffer(m_buffer), [self = shared_from_this()](const std::error_code& error, std::size_t) {
            if (error)
                self->closeNow();
            else
                self->drain();
        });
}

void TlsConnection::closeNow()
{
    if (m_closed)
        return;
    // Set before the callback, so a nested or repeated call returns early and m_onClosed runs
    // once. Operations cancelled by the close may still report errors afterwards and end up here
    // again.
    m_closed = true;
    std::error_code ignored;
    m_stream.lowest_layer().close(ignored);
    if (m_onClosed)
        m_onClosed();
}

} // namespace CQ::Test
