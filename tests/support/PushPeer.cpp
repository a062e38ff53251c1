/*
 * Each connection delivers one length-prefixed subscription request, gets the answer chosen for
 * it, and then stays in a loop that checks 8-byte acknowledgements against the lengths sent.
 * Settings and recorded results are shared with callers under m_mutex. The stream map and the
 * pending acknowledgements have no lock: only connection callbacks and commands posted to the
 * server touch them. Whatever records something calls notifyChanged() after releasing the mutex,
 * so a waiting condition can call the locking getters.
 */
#include "support/PushPeer.h"

#include "foundation/ByteOrder.h"
#include "protobuf/util/subscribe_events.pb.h"

#include <utility>

namespace CQ::Test {
namespace {

// Longest subscription request the peer reads.
constexpr std::int64_t kMaxRequestLength = 1 << 20;

} // namespace

// The handler captures this. m_server is declared last, so the members the handler uses are
// constructed before it.
PushPeer::PushPeer(const TlsServer::Identity& identity)
    : m_server([this](const std::shared_ptr<TlsConnection>& connection) { serve(connection); }, identity)
{}

void PushPeer::setAnswer(Answer answer, std::int32_t errorCode, std::vector<std::string> framesAfterReply)
{
    const std::lock_guard lock(m_mutex);
    // Replaces only the standing answer: queued answers stay ahead of it, and connections already
    // answered are unaffected.
    m_settings = Settings{answer, errorCode, std::move(framesAfterReply)};
}

void PushPeer::queueAnswer(Answer answer, std::int32_t errorCode, std::vector<std::string> framesAfterReply)
{
    const std::lock_guard lock(m_mutex);
    m_queued.push_back(Settings{answer, errorCode, std::move(framesAfterReply)});
}

void PushPeer::setAcceptedToken(std::optional<std::string> token)
{
    const std::lock_guard lock(m_mutex);
    m_acceptedToken = std::move(token);
}

void PushPeer::setTokenCheck(std::function<bool(const std::string&)> check)
{
    const std::lock_guard lock(m_mutex);
    m_tokenCheck = std::move(check);
}

void PushPeer::setCutCheck(std::function<bool(const std::string&)> cut)
{
    const std::lock_guard lock(m_mutex);
    m_cutCheck = std::move(cut);
}

// The step through uint32_t stops a negative length from extending its sign: -1 gives four FF
// bytes and then four 00 bytes, where a direct widening would give eight FF bytes.
std::string PushPeer::lengthField(std::int32_t length)
{
    // The 32-bit length in the low half, the high half zero.
    return ByteOrder::littleEndian64(static_cast<std::uint32_t>(length));
}

std::string PushPeer::frame(const std::string& body)
{
    return lengthField(static_cast<std::int32_t>(body.size())) + body;
}

// Each read callback holds the connection, which keeps it alive between the two reads. A read that
// fails ends the exchange with no subscription and no fault recorded.
void PushPeer::serve(const std::shared_ptr<TlsConnection>& connection)
{
    connection->readExactly(8, [this, connection](const std::error_code& error, const std::string& field) {
        if (error)
            return;
        const std::uint64_t value = ByteOrder::readLittleEndian64(field.data());
        const auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        // Rebuilds the 64-bit value that a 32-bit length should have. With 5 in the low half and 1
        // in the high half, length is 5 and extended is 5, so the field is refused. Eight FF bytes
        // pass this comparison as -1 and are refused by the sign test.
        const auto extended = static_cast<std::uint64_t>(static_cast<std::int64_t>(length));
        if (value != extended || length < 0 || length > kMaxRequestLength) {
            fault("malformed length field of a client message");
            connection->closeNow();
            return;
        }
        connection->readExactly(
            static_cast<std::size_t>(length),
            [this, connection](const std::error_code& bodyError, const std::string& body) {
                if (!bodyError)
                    subscribed(connection, body);
            });
    });
}

void PushPeer::subscribed(const std::shared_ptr<TlsConnection>& connection, const std::string& body)
{
    rpc::SubscribeEventsRequest request;
    Subscription subscription;
    subscription.connection = connection->id();
    // A body that does not parse is still recorded, with parsed false, and is answered like any
    // other.
    subscription.parsed = request.ParseFromString(body);
    subscription.sessionId = request.session_id();
    subscription.signature = request.signature();
    subscription.serviceType = request.service_type();
    subscription.at = std::chrono::steady_clock::now();
    subscription.connectionsOpen = m_server.connectionsOpen();
    std::function<bool(const std::string&)> check;
    std::function<bool(const std::string&)> cut;
    {
        const std::lock_guard lock(m_mutex);
        // Copied rather than moved: the checks stay set for later subscriptions, and a setter may
        // replace them while these copies run.
        check = m_tokenCheck;
        cut = m_cutCheck;
    }
    // Outside the peer's lock: the checks may take a lock of their own.
    if (cut && cut(subscription.sessionId)) {
        {
            // A cut subscription is recorded too, but uses up no queued answer.
            const std::lock_guard lock(m_mutex);
            m_subscriptions.push_back(subscription);
        }
        m_server.notifyChanged();
        connection->closeNow();
        return;
    }
    const bool refusedByCheck = check && !check(subscription.sessionId);
    Settings settings;
    bool refused = false;
    {
        // Recording and choosing the answer share one lock hold. A caller that sees this
        // subscription and then calls queueAnswer() therefore sets the answer of a later one.
        const std::lock_guard lock(m_mutex);
        m_subscriptions.push_back(subscription);
        // With both a check and an accepted token set, the identifier must pass both.
        refused = refusedByCheck || (m_acceptedToken && subscription.sessionId != *m_acceptedToken);
        if (refused) {
            // Refused as the server refuses an old token; a queued answer
            // waits for the next subscription.
            settings.answer = Answer::Reply;
            settings.errorCode = 401;
        } else if (m_queued.empty()) {
            settings = m_settings;
        } else {
            settings = std::move(m_queued.front());
            m_queued.pop_front();
        }
    }
    // Waiters can wake before the reply is written or openStreams() has changed. A command they
    // post still runs after this function, as both use the I/O thread.
    m_server.notifyChanged();

    switch (settings.answer) {
    case Answer::Drop:
        connection->closeNow();
        return;
    case Answer::Silence:
        // Nothing was sent, so any acknowledgement read here is recorded as a fault.
        readAcknowledgements(connection);
        return;
    case Answer::Reply:
        break;
    }
    rpc::SubscribeEventsResponse reply;
    reply.set_error_code(settings.errorCode);
    std::vector<std::string> bodies{reply.SerializeAsString()};
    bodies.insert(bodies.end(), settings.framesAfterReply.begin(), settings.framesAfterReply.end());
    // Set for a refused subscription as well, so sendFrame() can reach it, while m_streams and
    // openStreams() leave it out.
    m_stream = connection;
    if (!refused) {
        // A later subscription with the same identifier takes over the entry; the earlier
        // connection is not closed here.
        m_streams[subscription.sessionId] = connection;
        countStreams();
    }
    sendFrames(connection, bodies);
    readAcknowledgements(connection);
}

// Erases from m_streams, so it must not be called while that map is being walked.
void PushPeer::countStreams()
{
    for (auto stream = m_streams.begin(); stream != m_streams.end();) {
        const auto connection = stream->second.lock();
        if (connection && connection->isOpen())
            ++stream;
        else
            stream = m_streams.erase(stream);
    }
    m_openStreams = m_streams.size();
    m_server.notifyChanged();
}

void PushPeer::sendFrames(const std::shared_ptr<TlsConnection>& connection,
                          const std::vector<std::string>& bodies)
{
    std::string bytes;
    // Lengths are queued before the write, so an acknowledgement finds its entry waiting. They
    // exclude the length field: bodies of 5 and 0 bytes make one write of 21 bytes and queue 5,
    // then 0.
    auto& pending = m_pendingAcknowledgements[connection->id()];
    for (const auto& body : bodies) {
        bytes += frame(body);
        pending.push_back(body.size());
    }
    connection->write(std::move(bytes));
}

void PushPeer::readAcknowledgements(const std::shared_ptr<TlsConnection>& connection)
{
    // One read is outstanding at a time, and its callback holds the connection that m_stream and
    // m_streams refer to only weakly.
    connection->readExactly(8, [this, connection](const std::error_code& error, const std::string& bytes) {
        if (error) {
            // The connection is closed now: it is no stream any more.
            countStreams();
            return;
        }
        acknowledged(connection->id(), bytes);
        readAcknowledgements(connection);
    });
}

void PushPeer::acknowledged(std::uint64_t connection, const std::string& bytes)
{
    auto& pending = m_pendingAcknowledgements[connection];
    Acknowledgement acknowledgement{connection, 0, ByteOrder::readLittleEndian64(bytes.data())};
    const bool expected = !pending.empty();
    // A mismatch uses up its entry too, so later acknowledgements stay aligned. With nothing
    // pending, even a received 0 is a fault, although expected is also 0.
    if (expected) {
        acknowledgement.expected = pending.front();
        pending.pop_front();
    }
    {
        const std::lock_guard lock(m_mutex);
        m_acknowledgements.push_back(acknowledgement);
        if (!expected)
            m_faults.push_back("acknowledgement of " + std::to_string(acknowledgement.received) +
                               " without a frame to acknowledge");
        else if (acknowledgement.received != acknowledgement.expected)
            m_faults.push_back("acknowledgement of " + std::to_string(acknowledgement.received) +
                               " for a frame of " + std::to_string(acknowledgement.expected) + " bytes");
    }
    m_server.notifyChanged();
}

// The stream is looked up when the command runs, not when it is posted. If none is open, the
// caller learns of it only through faults().
void PushPeer::onStream(std::function<void(const std::shared_ptr<TlsConnection>&)> command)
{
    m_server.post([this, command = std::move(command)] {
        const auto connection = m_stream.lock();
        if (!connection || !connection->isOpen()) {
            fault("no open stream connection for a command");
            return;
        }
        command(connection);
    });
}

void PushPeer::sendFrame(std::string body)
{
    onStream([this, body = std::move(body)](const auto& connection) { sendFrames(connection, {body}); });
}

void PushPeer::sendEvent(const corequill::EventListResponse::EventInfo& event)
{
    // Serialised on the caller's thread, so the event may change once this returns.
    sendFrame(event.SerializeAsString());
}

void PushPeer::sendHeartbeat()
{
    // An empty body goes out as eight zero bytes and must be acknowledged with 0.
    sendFrame({});
}

void PushPeer::sendEventTo(const std::string& sessionId, const corequill::EventListResponse::EventInfo& event)
{
    // Unlike sendFrame(), a missing or closed stream records no fault.
    m_server.post([this, sessionId, body = event.SerializeAsString()] {
        const auto stream = m_streams.find(sessionId);
        if (stream == m_streams.end())
            return;
        const auto connection = stream->second.lock();
        if (connection && connection->isOpen())
            sendFrames(connection, {body});
    });
}

void PushPeer::sendHeartbeatToAll()
{
    m_server.post([this] {
        for (const auto& [sessionId, stream] : m_streams) {
            const auto connection = stream.lock();
            // The list holds one empty body; an empty list would send no frame.
            if (connection && connection->isOpen())
                sendFrames(connection, {std::string()});
        }
    });
}

std::size_t PushPeer::openStreams() const
{
    // The count as of the last countStreams(), readable without the lock because it is atomic.
    return m_openStreams;
}

void PushPeer::sendRaw(std::string bytes, std::optional<std::uint64_t> acknowledgement)
{
    onStream([this, bytes = std::move(bytes), acknowledgement](const auto& connection) {
        // Raw bytes carry no known body length, so the caller names the acknowledgement to expect;
        // without one, any reply to them counts as unexpected.
        if (acknowledgement)
            m_pendingAcknowledgements[connection->id()].push_back(*acknowledgement);
        connection->write(bytes);
    });
}

void PushPeer::dropConnection()
{
    onStream([this](const auto& connection) {
        connection->closeNow();
        countStreams();
    });
}

void PushPeer::closeStreams()
{
    m_server.post([this] {
        for (const auto& [sessionId, stream] : m_streams) {
            if (const auto connection = stream.lock())
                connection->closeNow();
        }
        // Recounted after the loop, because recounting inside it would erase entries from the map
        // being walked.
        countStreams();
    });
}

void PushPeer::closeStreamOf(const std::string& sessionId)
{
    m_server.post([this, sessionId] {
        if (const auto stream = m_streams.find(sessionId); stream != m_streams.end()) {
            if (const auto connection = stream->second.lock())
                connection->closeNow();
        }
        // Runs for an unknown identifier too, so waiters are notified even when nothing was
        // closed.
        countStreams();
    });
}

// Takes m_mutex itself and so must not be called with it held; acknowledged() adds to m_faults
// directly for that reason.
void PushPeer::fault(std::string text)
{
    {
        const std::lock_guard lock(m_mutex);
        m_faults.push_back(std::move(text));
    }
    m_server.notifyChanged();
}

std::vector<PushPeer::Subscription> PushPeer::subscriptions() const
{
    // The lock is held while the copy is made, so the caller gets a snapshot that later messages
    // do not change.
    const std::lock_guard lock(m_mutex);
    return m_subscriptions;
}

std::vector<PushPeer::Acknowledgement> PushPeer::acknowledgements() const
{
    const std::lock_guard lock(m_mutex);
    return m_acknowledgements;
}

// Spares a polling condition the copy of the whole list.
std::size_t PushPeer::acknowledgementCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_acknowledgements.size();
}

std::vector<std::string> PushPeer::faults() const
{
    const std::lock_guard lock(m_mutex);
    return m_faults;
}

bool PushPeer::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const
{
    return m_server.waitUntil(condition, timeout);
}

} // namespace CQ::Test
