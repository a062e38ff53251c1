/*
 * Serves HTTP over TLS connections, one request on each pass: the head is read and parsed, then
 * the body, then the responder is asked and its answer sent with the ending it names. Requests
 * refused before the responder is asked get an error answer but are not recorded as exchanges. The
 * mutex guards the wrapper and the record of exchanges, which a test may use while requests are
 * being served.
 */
#include "support/HttpsPeer.h"

#include <exception>

namespace CQ::Test {

HttpsPeer::HttpsPeer(Responder responder, const TlsServer::Identity& identity)
    : m_responder(std::move(responder))
    , m_server([this](const std::shared_ptr<TlsConnection>& connection) { serve(connection); }, identity)
{}

std::string HttpsPeer::url(const std::string& target) const
{
    return "https://127.0.0.1:" + std::to_string(port()) + target;
}

std::vector<HttpsPeer::Exchange> HttpsPeer::exchanges() const
{
    const std::lock_guard lock(m_mutex);
    return m_exchanges;
}

void HttpsPeer::setWrapper(Wrapper wrapper)
{
    const std::lock_guard lock(m_mutex);
    // Applies to requests answered from now on; one already being answered goes on with the copy
    // it took.
    m_wrapper = std::move(wrapper);
}

std::size_t HttpsPeer::requestCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_exchanges.size();
}

void HttpsPeer::serve(const std::shared_ptr<TlsConnection>& connection)
{
    // The callback holds the connection's shared pointer, which keeps it alive until the read
    // completes.
    connection->readUntil(
        "\r\n\r\n", maxHeadBytes, [this, connection](const std::error_code& error, const std::string& head) {
            if (error == asio::error::message_size) {
                send(connection, HttpTestResponse::text(400, "request head too long"));
                return;
            }
            // Any other read error leaves no complete request to answer.
            if (error)
                return;
            HttpTestRequest request;
            std::size_t contentLength = 0;
            switch (parseRequestHead(head, request, contentLength)) {
            case HttpHeadParse::Ok:
                break;
            case HttpHeadParse::Malformed:
                send(connection, HttpTestResponse::text(400, "malformed request"));
                return;
            case HttpHeadParse::UnsupportedEncoding:
                send(connection, HttpTestResponse::text(501, "transfer coding not supported"));
                return;
            }
            // Judged by the announced length, before a byte of the body is read.
            if (contentLength > maxBodyBytes) {
                send(connection, HttpTestResponse::text(413, "body too large"));
                return;
            }
            readBody(connection, std::move(request), contentLength);
        });
}

void HttpsPeer::readBody(const std::shared_ptr<TlsConnection>& connection, HttpTestRequest request,
                         std::size_t contentLength)
{
    // The lambda is mutable because the body is moved into the request it captured.
    connection->readExactly(contentLength, [this, connection, request = std::move(request)](
                                               const std::error_code& error, std::string body) mutable {
        if (error)
            return;
        request.body = std::move(body);
        answer(connection, request);
    });
}

void HttpsPeer::answer(const std::shared_ptr<TlsConnection>& connection, const HttpTestRequest& request)
{
    Wrapper wrapper;
    {
        // Copied so that the responder runs without the lock; a slow one would otherwise hold up
        // exchanges() and setWrapper().
        const std::lock_guard lock(m_mutex);
        wrapper = m_wrapper;
    }
    HttpTestResponse response;
    try {
        // The wrapper gets the responder as an argument and decides itself whether to call it.
        response = wrapper ? wrapper(request, m_responder) : m_responder(request);
    } catch (const std::exception& exception) {
        // An exception becomes a 500 with its text as the body, and is recorded like any other
        // answer.
        response = HttpTestResponse::text(500, exception.what());
    }
    {
        // Recorded before sending, so a client that has its answer can already find the exchange.
        // The lock is released before the notification, so whoever it wakes can take it.
        const std::lock_guard lock(m_mutex);
        m_exchanges.push_back({request, response.status});
    }
    m_server.notifyChanged();
    send(connection, response);
}

void HttpsPeer::send(const std::shared_ptr<TlsConnection>& connection, const HttpTestResponse& response)
{
    // The delayed call captures copies, since the caller's response is gone by the time it runs.
    if (response.delay.count() > 0)
        m_server.after(response.delay, [connection, response] { sendNow(connection, response); });
    else
        sendNow(connection, response);
}

void HttpsPeer::sendNow(const std::shared_ptr<TlsConnection>& connection, const HttpTestResponse& response)
{
    // Checked before the write, because this ending must send nothing at all.
    if (response.ending == HttpTestResponse::Ending::Abort) {
        connection->closeNow();
        return;
    }
    connection->write(response.serialise());
    switch (response.ending) {
    case HttpTestResponse::Ending::Close:
        connection->close();
        break;
    case HttpTestResponse::Ending::Cut:
        connection->cut();
        break;
    case HttpTestResponse::Ending::Hold:
        connection->hold();
        break;
    // Already handled above; listed so that the switch names each ending.
    case HttpTestResponse::Ending::Abort:
        break;
    }
}

} // namespace CQ::Test
