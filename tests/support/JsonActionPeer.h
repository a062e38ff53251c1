#pragma once

#include "support/HttpsPeer.h"
#include "support/ReplyScript.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace CQ::Test {

/// Plays the account service and the product API: signed JSON actions by
/// HTTPS PUT to "/api/v1".
///
/// Each request is checked for the three headers ("CONTENT-TYPE" is
/// "application/json", "X-TOLVENARD-APPLICATIONID" is "9",
/// "X-TOLVENARD-AUTHORIZATION" is the lower-case hex HMAC-SHA1 of the body
/// under the application key); a request failing the check is answered 401
/// {"response":401}. A body that is not a JSON object with a text "action"
/// gets 400 {"response":400}; another method 405, another path 404.
/// Otherwise the action's queued replies are used up first, one per request,
/// then its handler answers; an action without either gets 404
/// {"response":404}.
///
/// Later tests add behaviour by adding handlers:
///
///     peer.setHandler("login", [](const nlohmann::json& request) {
///         return JsonActionPeer::json({{"response", 200}, {"session", "token-1"}});
///     });
///     peer.queueReply("login", JsonActionPeer::json({{"response", 503}}, 503)); // once, first
///
/// Handlers run on the peer's I/O thread and must not block.
class JsonActionPeer
{
public:
    using Handler = ReplyScript<std::string, HttpTestResponse, nlohmann::json>::Handler;

    /// One request as received: `action` and `body` are empty when the body
    /// could not be read as an action.
    struct Received
    {
        std::string action;
        nlohmann::json body;
        bool authorised = false;
        HttpTestRequest request;
    };

    /// `applicationKey`: the key clients sign with; `identity`: the
    /// certificate the peer presents (the test CA's server certificate by
    /// default; another root's to test verification).
    explicit JsonActionPeer(std::string applicationKey,
                            const TlsServer::Identity& identity = TlsServer::testIdentity());

    [[nodiscard]] bool start() { return m_http.start(); }
    void stop() { m_http.stop(); }

    /// The endpoint: "https://127.0.0.1:<port>/api/v1".
    [[nodiscard]] std::string url() const { return m_http.url("/api/v1"); }

    /// Replaces the handler of `action`.
    void setHandler(const std::string& action, Handler handler)
    {
        m_script.setHandler(action, std::move(handler));
    }
    /// Answers the next request of `action` with `reply`, before its handler;
    /// replies queue up in order.
    void queueReply(const std::string& action, HttpTestResponse reply)
    {
        m_script.queue(action, std::move(reply));
    }

    /// Every request that reached the checks, in arrival order.
    [[nodiscard]] std::vector<Received> received() const;

    /// `body` as JSON with the given HTTP status.
    [[nodiscard]] static HttpTestResponse json(const nlohmann::json& body, int status = 200);

    /// The HTTP layer: exchanges with their statuses, connection counters.
    [[nodiscard]] HttpsPeer& http() { return m_http; }
    [[nodiscard]] const HttpsPeer& http() const { return m_http; }

private:
    HttpTestResponse respond(const HttpTestRequest& request);
    [[nodiscard]] bool signedCorrectly(const HttpTestRequest& request) const;

    const std::string m_applicationKey;
    ReplyScript<std::string, HttpTestResponse, nlohmann::json> m_script;
    mutable std::mutex m_mutex;
    std::vector<Received> m_received;
    // Last: stopped before the members above go away.
    HttpsPeer m_http;
};

} // namespace CQ::Test
