#pragma once

#include "support/HttpTestMessage.h"
#include "support/TlsServer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace CQ::Test {

/// An HTTPS server on 127.0.0.1 that reads one request per connection
/// (request line, header fields, a "Content-Length" body), records it, asks
/// the responder for the answer, sends it with "Connection: close" and ends
/// the connection as the answer says.
///
/// Malformed requests get 400, "Transfer-Encoding" 501 and bodies over
/// `maxBodyBytes` 413, without reaching the responder; they are not recorded.
/// The responder runs on the I/O thread; an exception from it becomes a 500
/// whose body is the exception's text.
class HttpsPeer
{
public:
    using Responder = std::function<HttpTestResponse(const HttpTestRequest&)>;
    /// Answers in place of the responder, which it may call (`next`) or not.
    using Wrapper = std::function<HttpTestResponse(const HttpTestRequest&, const Responder& next)>;

    /// A recorded request and the status it was answered with.
    struct Exchange
    {
        HttpTestRequest request;
        int status = 0;
    };

    static constexpr std::size_t maxHeadBytes = 64 * 1024;
    static constexpr std::size_t maxBodyBytes = 256 * 1024 * 1024;

    explicit HttpsPeer(Responder responder, const TlsServer::Identity& identity = TlsServer::testIdentity());

    /// See TlsServer::start() and TlsServer::stop().
    [[nodiscard]] bool start() { return m_server.start(); }
    void stop() { m_server.stop(); }

    [[nodiscard]] std::uint16_t port() const { return m_server.port(); }
    /// "https://127.0.0.1:<port>" followed by `target` ("/path?query").
    [[nodiscard]] std::string url(const std::string& target) const;

    /// Every complete request so far, in arrival order. A request is recorded
    /// before its answer is sent, so a client that got its answer finds its
    /// request here.
    [[nodiscard]] std::vector<Exchange> exchanges() const;
    /// From now on every complete request is answered by `wrapper` (empty:
    /// by the responder again). Runs on the I/O thread; must not block.
    void setWrapper(Wrapper wrapper);
    [[nodiscard]] std::size_t requestCount() const;

    /// Connection counters and waiting.
    [[nodiscard]] TlsServer& server() { return m_server; }
    [[nodiscard]] const TlsServer& server() const { return m_server; }

private:
    void serve(const std::shared_ptr<TlsConnection>& connection);
    void readBody(const std::shared_ptr<TlsConnection>& connection, HttpTestRequest request,
                  std::size_t contentLength);
    void answer(const std::shared_ptr<TlsConnection>& connection, const HttpTestRequest& request);
    void send(const std::shared_ptr<TlsConnection>& connection, const HttpTestResponse& response);
    static void sendNow(const std::shared_ptr<TlsConnection>& connection, const HttpTestResponse& response);

    Responder m_responder;
    Wrapper m_wrapper;
    mutable std::mutex m_mutex;
    std::vector<Exchange> m_exchanges;
    // Last: stopped and joined before the members above go away.
    TlsServer m_server;
};

} // namespace CQ::Test
