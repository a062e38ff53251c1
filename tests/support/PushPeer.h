#pragma once

#include "protobuf/corequill/corequill_account.pb.h"
#include "support/TlsServer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace CQ::Test {

/// Plays the server of the push channel on 127.0.0.1.
///
/// On each connection it reads one client message (an 8-byte little-endian
/// length whose high half must extend the low half's sign, then that many
/// bytes), records it as a subscription (with the time and the connections
/// open) and answers as queued with queueAnswer(), else as set with
/// setAnswer(): a reply frame holding an `rpc.SubscribeEventsResponse` with
/// the code given (200 by default; always written, also 0), followed by any
/// frames set to go right behind it; or silence; or a dropped connection. A connection it
/// answered with a frame becomes the stream connection of its session
/// identifier (the latest one of all is the one sendFrame()/sendEvent()/
/// dropConnection() act on).
///
/// Every frame it sends (the reply included) must be acknowledged with 8
/// bytes holding its body length, in order; the peer reads and records every
/// acknowledgement and lists each mismatch, unexpected acknowledgement or
/// malformed client message under faults().
///
/// Commands may be called from any thread (not from the peer's own); they
/// run on the peer's I/O thread in the order given.
class PushPeer
{
public:
    enum class Answer
    {
        Reply,
        Silence,
        Drop,
    };

    /// One subscription request as received.
    struct Subscription
    {
        std::uint64_t connection = 0;
        bool parsed = false;
        std::string sessionId;
        std::string signature;
        std::int64_t serviceType = 0;
        /// When it was read, and the connections open then (this one included).
        std::chrono::steady_clock::time_point at{};
        std::size_t connectionsOpen = 0;
    };

    /// One acknowledgement as received, with the body length it had to hold.
    struct Acknowledgement
    {
        std::uint64_t connection = 0;
        std::uint64_t expected = 0;
        std::uint64_t received = 0;
    };

    explicit PushPeer(const TlsServer::Identity& identity = TlsServer::testIdentity());

    [[nodiscard]] bool start() { return m_server.start(); }
    void stop() { m_server.stop(); }
    [[nodiscard]] std::uint16_t port() const { return m_server.port(); }

    /// How later subscriptions are answered; `framesAfterReply` are bodies
    /// sent at once behind the reply, in the same write.
    void setAnswer(Answer answer, std::int32_t errorCode = 200,
                   std::vector<std::string> framesAfterReply = {});
    /// From now on a subscription whose session identifier is not `token`
    /// is answered with a reply frame of code 401 (and the connection then
    /// treated as for any other reply code), whatever setAnswer() says and
    /// without using up a queued answer; nullopt (the default): every
    /// identifier is taken. Lets a test refuse an old event-session token
    /// the way the server does.
    void setAcceptedToken(std::optional<std::string> token);
    /// As setAcceptedToken(), with `check(session identifier)` deciding; an
    /// empty function: every identifier is taken. Runs on the I/O thread.
    void setTokenCheck(std::function<bool(const std::string&)> check);
    /// From now on a subscription whose session identifier `cut(identifier)`
    /// names is closed at once with nothing said, as a lost network drops
    /// it, before the token check; an empty function: none is. Runs on the
    /// I/O thread.
    void setCutCheck(std::function<bool(const std::string&)> cut);
    /// Answers the next subscription so, before the set answer; queued
    /// answers are used in order, one each.
    void queueAnswer(Answer answer, std::int32_t errorCode = 200,
                     std::vector<std::string> framesAfterReply = {});

    /// Sends a frame with `body` on the stream connection.
    void sendFrame(std::string body);
    /// Sends a serialised event.
    void sendEvent(const corequill::EventListResponse::EventInfo& event);
    /// Sends `event` on the stream of the latest answered subscription that
    /// carried `sessionId`; nothing when there is none or it closed.
    void sendEventTo(const std::string& sessionId, const corequill::EventListResponse::EventInfo& event);
    /// Sends an empty frame on every open stream.
    void sendHeartbeatToAll();
    /// Streams open now (one per session identifier at most).
    [[nodiscard]] std::size_t openStreams() const;
    /// Sends an empty frame.
    void sendHeartbeat();
    /// Sends `bytes` as they are (a bad length field, a cut frame); with
    /// `acknowledgement`, that acknowledgement is expected for them.
    void sendRaw(std::string bytes, std::optional<std::uint64_t> acknowledgement = std::nullopt);
    /// Closes the stream connection at once.
    void dropConnection();
    /// Closes every open stream at once (no TLS close).
    void closeStreams();
    /// Closes the open stream of `sessionId` at once (no TLS close).
    void closeStreamOf(const std::string& sessionId);

    [[nodiscard]] std::vector<Subscription> subscriptions() const;
    [[nodiscard]] std::vector<Acknowledgement> acknowledgements() const;
    [[nodiscard]] std::size_t acknowledgementCount() const;
    [[nodiscard]] std::vector<std::string> faults() const;

    /// Waits until `condition` holds, re-checking after every recorded
    /// message and connection change; false after `timeout`.
    bool waitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    /// A frame as the server writes it: the length field, then `body`.
    [[nodiscard]] static std::string frame(const std::string& body);
    /// A length field whose first four bytes hold `length`.
    [[nodiscard]] static std::string lengthField(std::int32_t length);

    /// Connection counters.
    [[nodiscard]] TlsServer& server() { return m_server; }
    [[nodiscard]] const TlsServer& server() const { return m_server; }

private:
    struct Settings
    {
        Answer answer = Answer::Reply;
        std::int32_t errorCode = 200;
        std::vector<std::string> framesAfterReply;
    };

    void serve(const std::shared_ptr<TlsConnection>& connection);
    void subscribed(const std::shared_ptr<TlsConnection>& connection, const std::string& body);
    void readAcknowledgements(const std::shared_ptr<TlsConnection>& connection);
    void acknowledged(std::uint64_t connection, const std::string& bytes);
    void sendFrames(const std::shared_ptr<TlsConnection>& connection, const std::vector<std::string>& bodies);
    void onStream(std::function<void(const std::shared_ptr<TlsConnection>&)> command);
    /// Forgets closed streams and updates openStreams() (I/O thread).
    void countStreams();
    void fault(std::string text);

    mutable std::mutex m_mutex;
    Settings m_settings;
    std::optional<std::string> m_acceptedToken;
    std::function<bool(const std::string&)> m_tokenCheck;
    std::function<bool(const std::string&)> m_cutCheck;
    std::deque<Settings> m_queued;
    std::vector<Subscription> m_subscriptions;
    std::vector<Acknowledgement> m_acknowledgements;
    std::vector<std::string> m_faults;
    // Written by the I/O thread, read by any.
    std::atomic<std::size_t> m_openStreams{0};

    // I/O thread only.
    std::weak_ptr<TlsConnection> m_stream;
    std::map<std::string, std::weak_ptr<TlsConnection>> m_streams;
    std::map<std::uint64_t, std::deque<std::uint64_t>> m_pendingAcknowledgements;

    // Last: stopped before the members above go away.
    TlsServer m_server;
};

} // namespace CQ::Test
