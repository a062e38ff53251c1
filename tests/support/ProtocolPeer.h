#pragma once

#include "protobuf/corequill/corequill_message.pb.h"
#include "protocol/Endpoint.h"
#include "support/ReplyScript.h"
#include "support/TlsServer.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace CQ::Test {

/// Plays the protocol server's request channel on 127.0.0.1: TLS with the
/// test CA's server certificate, framed requests (8-byte echo word, 8-byte
/// little-endian length, a `CoreQuillRequest` body), one request at a time
/// per connection, answered in order.
///
/// Every request is recorded (received()). Then:
/// - a length of 0 or above 15,999,999, or a body that does not parse as a
///   request: the connection is dropped;
/// - a `session_id` other than the peer's session token (or one the token
///   check set with setTokenCheck() refuses): the envelope
///   {message_type: the request's, error_code: 401};
/// - otherwise the next queued action of the request's type, else its
///   handler's action, else the envelope {message_type, error_code: 404}.
/// Each reply frame carries a fresh echo word, different on every reply.
///
/// Later tests add message types by adding handlers:
///
///     peer.setHandler(corequill::CQ_DOCUMENT_ID_LIST, [](const ProtocolPeer::Request& request) {
///         ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
///         reply.mutable_document_id_list()->set_error_code(0);
///         return ProtocolPeer::Action::send(reply);
///     });
///     peer.queue(corequill::CQ_DOCUMENT_ID_LIST, ProtocolPeer::Action::silence()); // once, first
///
/// Handlers run on the peer's I/O thread without any lock of the peer held;
/// they must not block and must not call stop().
class ProtocolPeer
{
public:
    using Request = corequill::CoreQuillRequest;
    using Response = corequill::CoreQuillResponse;
    using EchoWord = std::array<std::uint8_t, 8>;

    static constexpr std::uint64_t MaxBodyLength = 15'999'999;
    static constexpr const char* DefaultSessionToken = "peer-session-token";

    /// What the peer does with one request.
    class Action
    {
    public:
        /// Answers with `reply` in a well-formed frame.
        static Action send(const Response& reply);
        /// Answers with `body` as it stands; the length field is the body's
        /// length unless `lengthField` gives the 8 bytes to write there (an
        /// announced length the body does not match, an out-of-range one).
        static Action frame(std::string body, std::optional<std::uint64_t> lengthField = std::nullopt);
        /// Reads on but never answers; the connection stays open until the
        /// client closes it.
        static Action silence();
        /// Closes the connection without an answer or a TLS close.
        static Action drop();
        /// Sends the frame header of `reply` and half of its body, then
        /// closes the connection without a TLS close (a reply cut short).
        static Action cut(const Response& reply);
        /// This action, taken `delay` after the request arrived (a slow
        /// server); later requests on the connection wait behind it.
        [[nodiscard]] Action after(std::chrono::milliseconds delay) const;

    private:
        friend class ProtocolPeer;
        enum class Kind
        {
            Frame,
            Silence,
            Drop,
            Cut
        };
        Kind m_kind = Kind::Frame;
        std::chrono::milliseconds m_delay{0};
        std::string m_body;
        std::optional<std::uint64_t> m_lengthField;
    };

    using Handler = ReplyScript<int, Action, Request>::Handler;

    /// One request as received.
    struct Received
    {
        /// The connection it came on: 1, 2, ... in the order of acceptance.
        std::uint64_t connection = 0;
        EchoWord echoWord{};
        std::uint64_t lengthField = 0;
        /// The body bytes; empty when the length was refused.
        std::string body;
        /// False when the length was refused or the body did not parse.
        bool parsed = false;
        Request request;
        /// The echo word of the frame answering it; zero when none was sent.
        EchoWord echoWordSent{};
    };

    explicit ProtocolPeer(std::string sessionToken = DefaultSessionToken,
                          const TlsServer::Identity& identity = TlsServer::testIdentity());

    /// See TlsServer::start() and TlsServer::stop().
    [[nodiscard]] bool start() { return m_server.start(); }
    void stop() { m_server.stop(); }

    [[nodiscard]] std::uint16_t port() const { return m_server.port(); }
    /// `host` with the peer's port; the certificate names "localhost" and
    /// 127.0.0.1.
    [[nodiscard]] Endpoint endpoint(const std::string& host = "127.0.0.1") const;

    /// The token requests must carry; others are answered 401.
    void setSessionToken(std::string token);
    /// From now on a request is taken when `check(session_id)` holds, instead
    /// of comparing it with the session token; others are answered 401. An
    /// empty function brings the comparison back. `check` runs on the I/O
    /// thread and must not block.
    void setTokenCheck(std::function<bool(const std::string&)> check);
    /// Replaces the handler of `type`.
    void setHandler(corequill::MessageType type, Handler handler)
    {
        m_script.setHandler(type, std::move(handler));
    }
    /// Sets the handler of `type` to answer replyTo() (200) with whatever
    /// `fill(request, reply)` adds.
    template <typename Fill>
    void answer(corequill::MessageType type, Fill fill)
    {
        setHandler(type, [fill](const Request& request) {
            Response reply = replyTo(request);
            fill(request, reply);
            return Action::send(reply);
        });
    }
    /// Uses `action` for the next request of `type`, before its handler;
    /// actions queue up in order.
    void queue(corequill::MessageType type, Action action) { m_script.queue(type, std::move(action)); }

    /// From now on answers wait (in order) until releaseReplies(); requests
    /// are still read and recorded.
    void holdReplies();
    /// The same for the answers to requests of `type` only.
    void holdRepliesTo(corequill::MessageType type);
    /// Sends the answers held back and answers at once again.
    void releaseReplies();

    /// Every request so far, in arrival order; a request is recorded before
    /// it is answered.
    [[nodiscard]] std::vector<Received> received() const;
    [[nodiscard]] std::size_t requestCount() const;
    /// Forgets the requests received so far (long runs, benchmarks).
    void clearReceived();
    /// Waits until `count` requests have arrived; false after `timeout`.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    /// Connection counters and waiting.
    [[nodiscard]] TlsServer& server() { return m_server; }
    [[nodiscard]] const TlsServer& server() const { return m_server; }

    /// An envelope answering `request`: its message type and `errorCode`.
    [[nodiscard]] static Response replyTo(const Request& request, int errorCode = 200);

private:
    void readRequest(const std::shared_ptr<TlsConnection>& connection);
    void readBody(const std::shared_ptr<TlsConnection>& connection, Received received);
    void answer(const std::shared_ptr<TlsConnection>& connection, Received received);
    Action decide(const Received& received);
    void perform(const std::shared_ptr<TlsConnection>& connection, const Action& action,
                 const EchoWord& echo);
    void record(Received received);

    ReplyScript<int, Action, Request> m_script;
    mutable std::mutex m_mutex;
    std::string m_sessionToken;
    std::function<bool(const std::string&)> m_tokenCheck;
    std::deque<Received> m_received;
    std::uint64_t m_repliesSent = 0;
    bool m_holding = false;
    std::set<int> m_heldTypes;
    std::vector<std::function<void()>> m_held;
    // Last: stopped and joined before the members above go away.
    TlsServer m_server;
};

} // namespace CQ::Test
