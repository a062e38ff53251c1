/*
 * Runs a read, decide, record, perform cycle for each connection over callbacks from the TLS
 * server. readRequest() takes the header, readBody() the body, answer() picks an action and
 * records the request, and perform() carries the action out. Only a full frame leads back to
 * readRequest(), so a held or delayed answer also keeps the connection's next request unread. One
 * mutex guards the token, the token check, the hold state, the reply counter and the list of
 * requests; it is released before callbacks, waiters or replies run.
 */
#include "support/ProtocolPeer.h"

#include "foundation/ByteOrder.h"

#include <utility>

namespace CQ::Test {

namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr int kUnauthorised = 401;
constexpr int kUnknownType = 404;

} // namespace

ProtocolPeer::Action ProtocolPeer::Action::send(const Response& reply)
{
    Action action;
    action.m_kind = Kind::Frame;
    // m_lengthField stays empty here, so perform() announces the real size of the serialized body.
    reply.SerializeToString(&action.m_body);
    return action;
}

ProtocolPeer::Action ProtocolPeer::Action::frame(std::string body, std::optional<std::uint64_t> lengthField)
{
    Action action;
    action.m_kind = Kind::Frame;
    action.m_body = std::move(body);
    action.m_lengthField = lengthField;
    return action;
}

ProtocolPeer::Action ProtocolPeer::Action::silence()
{
    Action action;
    action.m_kind = Kind::Silence;
    return action;
}

ProtocolPeer::Action ProtocolPeer::Action::drop()
{
    Action action;
    action.m_kind = Kind::Drop;
    return action;
}

ProtocolPeer::Action ProtocolPeer::Action::cut(const Response& reply)
{
    // Built on send() so that the whole body is stored; perform() needs its full size for the
    // header and halves it only when writing.
    Action action = send(reply);
    action.m_kind = Kind::Cut;
    return action;
}

ProtocolPeer::Action ProtocolPeer::Action::after(std::chrono::milliseconds delay) const
{
    Action action = *this;
    // Replaces an earlier delay instead of adding to it: after(100ms).after(50ms) waits 50 ms. The
    // action it is called on stays unchanged.
    action.m_delay = delay;
    return action;
}

ProtocolPeer::ProtocolPeer(std::string sessionToken, const TlsServer::Identity& identity)
    : m_sessionToken(std::move(sessionToken))
    , m_server([this](const std::shared_ptr<TlsConnection>& connection) { readRequest(connection); },
               identity)
{}

Endpoint ProtocolPeer::endpoint(const std::string& host) const
{
    return {host, std::to_string(port())};
}

void ProtocolPeer::setSessionToken(std::string token)
{
    const std::lock_guard lock(m_mutex);
    m_sessionToken = std::move(token);
}

void ProtocolPeer::setTokenCheck(std::function<bool(const std::string&)> check)
{
    const std::lock_guard lock(m_mutex);
    m_tokenCheck = std::move(check);
}

void ProtocolPeer::holdReplies()
{
    const std::lock_guard lock(m_mutex);
    m_holding = true;
}

void ProtocolPeer::holdRepliesTo(corequill::MessageType type)
{
    const std::lock_guard lock(m_mutex);
    m_heldTypes.insert(type);
}

void ProtocolPeer::releaseReplies()
{
    // The hold ends when this posted task runs, not when releaseReplies() returns.
    m_server.post([this] {
        std::vector<std::function<void()>> held;
        {
            // The flags are cleared and the list is taken under one lock, so no answer can join
            // m_held after the swap on the strength of the old hold. The replies run after the
            // lock is gone, because a reply may start the next read, whose handling takes the same
            // mutex.
            const std::lock_guard lock(m_mutex);
            m_holding = false;
            m_heldTypes.clear();
            held.swap(m_held);
        }
        for (auto& reply : held)
            reply();
    });
}

std::vector<ProtocolPeer::Received> ProtocolPeer::received() const
{
    const std::lock_guard lock(m_mutex);
    return {m_received.begin(), m_received.end()};
}

void ProtocolPeer::clearReceived()
{
    const std::lock_guard lock(m_mutex);
    m_received.clear();
}

std::size_t ProtocolPeer::requestCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_received.size();
}

bool ProtocolPeer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    // The predicate locks m_mutex through requestCount(). The count starts again from zero after
    // clearReceived().
    return m_server.waitUntil([this, count] { return requestCount() >= count; }, timeout);
}

ProtocolPeer::Response ProtocolPeer::replyTo(const Request& request, int errorCode)
{
    Response reply;
    reply.set_message_type(request.message_type());
    reply.set_error_code(errorCode);
    return reply;
}

void ProtocolPeer::record(Received received)
{
    {
        const std::lock_guard lock(m_mutex);
        m_received.push_back(std::move(received));
    }
    // Notified after the mutex is released, since a woken waiter takes it to count the requests.
    m_server.notifyChanged();
}

void ProtocolPeer::readRequest(const std::shared_ptr<TlsConnection>& connection)
{
    connection->readExactly(kHeaderSize,
                            [this, connection](const std::error_code& error, std::string header) {
                                // A failed header read, such as the client closing between two
                                // requests, ends the cycle without recording anything.
                                if (error)
                                    return;
                                Received received;
                                received.connection = connection->id();
                                for (std::size_t i = 0; i < received.echoWord.size(); ++i)
                                    received.echoWord[i] = static_cast<std::uint8_t>(header[i]);
                                received.lengthField = ByteOrder::readLittleEndian64(header.data() + 8);
                                // Checked before any body is read: 15,999,999 is still read,
                                // 16,000,000 is not. A refused request is recorded with an empty
                                // body and parsed false, so tests can see it.
                                if (received.lengthField == 0 || received.lengthField > MaxBodyLength) {
                                    record(std::move(received));
                                    connection->closeNow();
                                    return;
                                }
                                readBody(connection, std::move(received));
                            });
}

void ProtocolPeer::readBody(const std::shared_ptr<TlsConnection>& connection, Received received)
{
    const auto length = static_cast<std::size_t>(received.lengthField);
    // The lambda is mutable because the stored request is moved on to answer(). If the body cannot
    // be read in full, the request is never recorded.
    connection->readExactly(length, [this, connection, received = std::move(received)](
                                        const std::error_code& error, std::string body) mutable {
        if (error)
            return;
        received.body = std::move(body);
        received.parsed = received.request.ParseFromString(received.body);
        answer(connection, std::move(received));
    });
}

void ProtocolPeer::answer(const std::shared_ptr<TlsConnection>& connection, Received received)
{
    const Action action = decide(received);
    EchoWord echo{};
    if (action.m_kind == Action::Kind::Frame || action.m_kind == Action::Kind::Cut) {
        // Distinct on every reply: a marker, the connection and a counter.
        std::uint64_t number = 0;
        {
            const std::lock_guard lock(m_mutex);
            number = ++m_repliesSent;
        }
        // The marker fills the top byte, the connection number the next three and the counter the
        // low four. The fifth reply overall, sent on connection 2, gives 0xEC00000200000005, which
        // goes out as 05 00 00 00 02 00 00 EC.
        const std::uint64_t word = 0xEC00000000000000ULL | (connection->id() & 0xFFFFFF) << 32 | number;
        ByteOrder::writeLittleEndian64(echo.data(), word);
        // Must be set before record() takes the request, or received() would show a zero echo word
        // for an answered request.
        received.echoWordSent = echo;
    }
    // Read out now because the next line moves the request away.
    const int type = received.request.message_type();
    record(std::move(received));

    auto reply = [this, connection, action, echo] { perform(connection, action, echo); };
    {
        const std::lock_guard lock(m_mutex);
        // Tested after recording, so a test can wait for a request whose answer is held. Silence
        // and Drop are held as well. A held answer runs on release without its own delay.
        if (m_holding || m_heldTypes.count(type) != 0) {
            m_held.push_back(std::move(reply));
            return;
        }
    }
    if (action.m_delay.count() > 0)
        m_server.after(action.m_delay, std::move(reply));
    else
        reply();
}

ProtocolPeer::Action ProtocolPeer::decide(const Received& received)
{
    // The order matters: an unparsed body has no token to check, and a request refused with 401
    // returns before the script is asked, so it uses up no queued action.
    if (!received.parsed)
        return Action::drop();
    std::function<bool(const std::string&)> check;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_tokenCheck && received.request.session_id() != m_sessionToken)
            return Action::send(replyTo(received.request, kUnauthorised));
        check = m_tokenCheck;
    }
    // Outside the peer's lock: the check may take a lock of its own.
    if (check && !check(received.request.session_id()))
        return Action::send(replyTo(received.request, kUnauthorised));
    if (auto action = m_script.next(received.request.message_type(), received.request))
        return std::move(*action);
    return Action::send(replyTo(received.request, kUnknownType));
}

void ProtocolPeer::perform(const std::shared_ptr<TlsConnection>& connection, const Action& action,
                           const EchoWord& echo)
{
    // A held or delayed answer can come due after its connection has closed.
    if (!connection->isOpen())
        return;
    switch (action.m_kind) {
    case Action::Kind::Silence:
        // No new readRequest() follows, so nothing more is recorded from this connection.
        connection->hold();
        return;
    case Action::Kind::Drop:
        connection->closeNow();
        return;
    case Action::Kind::Cut: {
        std::string frame(echo.begin(), echo.end());
        // Announces the whole body but sends half, rounded down: for 5 bytes the length says 5 and
        // 2 follow.
        frame += ByteOrder::littleEndian64(action.m_body.size());
        frame += action.m_body.substr(0, action.m_body.size() / 2);
        connection->write(std::move(frame));
        connection->cut();
        return;
    }
    case Action::Kind::Frame: {
        std::string frame(echo.begin(), echo.end());
        // A given length wins over the real one: frame("abc", 10) announces 10 bytes and sends 3.
        frame += ByteOrder::littleEndian64(action.m_lengthField.value_or(action.m_body.size()));
        frame += action.m_body;
        connection->write(std::move(frame));
        readRequest(connection);
        return;
    }
    }
}

} // namespace CQ::Test
