/*
 * Runs the subscription to the push channel and owns the connection that streams it. subscribe()
 * drives sendReceive(), which opens one transport after another until a server answers, then
 * either starts streaming on that transport or stops it and reports the refusal. m_receiverMutex
 * is held for the whole of a subscription, while m_stopMutex and m_transportMutex are held only
 * briefly, so stop() can reach a subscription that is blocked. Replaced transports are stopped at
 * once but joined later, through m_retired.
 */
#include "protocol/NotificationReceiver.h"

#include "protobuf/util/subscribe_events.pb.h"
#include "protocol/PushFraming.h"
#include "protocol/ReplyStatus.h"

#include <exception>
#include <utility>

namespace CQ {
namespace {

// Reports a refusal with the flag false. It runs inside subscribe(), which still holds
// m_receiverMutex, so the handler must not call subscribe() on the same receiver; stop() does not
// take that mutex.
void reportRefusal(const NotificationReceiver::ErrorCallback& onError, OperationStatus status)
{
    if (!onError)
        return;
    try {
        onError(status, false);
    } catch (...) {
        // The owner's report handler may not fail the subscription.
    }
}

} // namespace

NotificationReceiver::NotificationReceiver(std::vector<Endpoint> endpoints,
                                           const std::string& certificateFolder,
                                           const NotificationTimeouts& timeouts,
                                           std::optional<std::size_t> firstEndpoint)
    : NotificationReceiver(std::move(endpoints), Tls::RootCertificate::fromFolder(certificateFolder),
                           timeouts, firstEndpoint)
{}

NotificationReceiver::NotificationReceiver(std::vector<Endpoint> endpoints, Tls::RootCertificate root,
                                           const NotificationTimeouts& timeouts,
                                           std::optional<std::size_t> firstEndpoint)
    : BaseConnection(endpoints)
    , m_root(std::move(root))
    , m_timeouts(timeouts)
{
    if (firstEndpoint)
        setEndpointIndex(*firstEndpoint);
}

NotificationReceiver::~NotificationReceiver()
{
    // Has to come before the lock: a subscribe() without an attempt limit holds the mutex until it
    // is answered or stopped, and waiting for it first could last for ever.
    stop();
    const std::lock_guard lock(m_receiverMutex);
    if (auto transport = replaceTransport(nullptr))
        m_retired.push_back(std::move(transport));
    for (const auto& transport : m_retired) {
        transport->stop();
        transport->join();
    }
}

std::int32_t NotificationReceiver::subscribe(const std::string& eventSessionToken, EventCallback onEvent,
                                             ErrorCallback onError, std::size_t attemptLimit,
                                             std::optional<std::uint64_t> unlessStoppedSince)
{
    const std::lock_guard lock(m_receiverMutex);
    {
        // The comparison and the clearing share the mutex under which stop() sets the flag and
        // counts. If the caller read 3 and a stop() has since made it 4, the call returns 0 and
        // the flag stays set; a stop() that comes after this block sets the flag again and ends
        // the attempts.
        const std::lock_guard stopLock(m_stopMutex);
        // A stop() the caller could not reach yet (it came after the caller
        // chose this receiver) is kept rather than cleared.
        if (unlessStoppedSince && *unlessStoppedSince != m_stopCount)
            return 0;
        m_stopRequested = false;
    }
    m_attemptLimit = attemptLimit;

    rpc::SubscribeEventsRequest request;
    request.set_session_id(eventSessionToken);
    request.set_signature(" ");
    request.set_service_type(1);
    std::string requestBytes;
    if (endpoints().empty() || !request.SerializeToString(&requestBytes))
        return 0;

    std::string replyBytes;
    bool answered = false;
    try {
        answered = sendReceive(requestBytes, replyBytes);
    } catch (const std::exception&) {
        // The root certificate could not be loaded: no connection can be
        // made to any endpoint.
    }
    if (!answered)
        return 0;

    // Still the connection that brought the reply, unless it is null: m_receiverMutex is held, so
    // no other subscribe() can have replaced it.
    const auto transport = currentTransport();
    const std::optional<std::int32_t> code = PushFraming::subscriptionReplyCode(replyBytes);
    if (code == ReplyStatus::Ok && transport) {
        transport->startStreaming(std::move(onEvent), std::move(onError), true);
        return ReplyStatus::Ok;
    }
    // Refused or unreadable: a connection left open here would count as
    // subscribed and never stream.
    if (transport)
        transport->stop();
    // An unreadable reply and code 0 both end here without a report, so the caller sees the same 0
    // as after a stop.
    if (!code || *code == 0)
        return 0;
    reportRefusal(onError, *code == ReplyStatus::Unauthorized ? OperationStatus::Unauthorized
                                                              : OperationStatus::Failed);
    return *code;
}

// Makes one attempt per pass: next endpoint, new transport, connect, send, receive. A failed or
// timed-out step and an empty answer lead to the next pass, whereas Interrupted ends the whole
// exchange. On success the transport stays current, so that subscribe() can stream on it.
bool NotificationReceiver::sendReceive(const std::string& request, std::string& reply)
{
    std::size_t attempts = 0;
    while (!m_stopRequested) {
        // Checked before the pause, so the last failure is not followed by a wait. With a limit of
        // 2 the order is attempt, pause, attempt, return.
        if (m_attemptLimit != UnlimitedAttempts && attempts >= m_attemptLimit)
            return false;
        if (attempts > 0 && !pauseBeforeRetry())
            return false;
        ++attempts;

        const Endpoint endpoint = takeEndpoint();
        retire(replaceTransport(nullptr));
        auto transport = std::make_shared<AsioNotificationTransportAsync>(endpoint.address, endpoint.port,
                                                                          m_root, m_timeouts);
        // The transport is made current before the flag is read, while stop() sets the flag before
        // it reads the current transport. Whichever comes second sees the other's change, so no
        // stop is lost between them.
        replaceTransport(transport);
        // A stop() that ran before the new transport became current could
        // not reach it.
        if (m_stopRequested) {
            transport->stop();
            return false;
        }

        OperationStatus status = transport->connect();
        if (status == OperationStatus::Ok)
            status = transport->send(request);
        if (status == OperationStatus::Interrupted)
            return false;
        if (status != OperationStatus::Ok)
            continue;

        std::string answer;
        status = transport->receive(answer);
        if (status == OperationStatus::Interrupted)
            return false;
        if (status == OperationStatus::Ok && !answer.empty()) {
            reply = std::move(answer);
            return true;
        }
    }
    return false;
}

// True when the delay has run out, false when a stop() cut it short. The condition is tested
// before waiting and after each wake-up, so an earlier stop() returns at once and a spurious
// wake-up does not shorten the pause.
bool NotificationReceiver::pauseBeforeRetry()
{
    std::unique_lock lock(m_stopMutex);
    return !m_stopCondition.wait_for(lock, m_timeouts.retryDelay, [this] { return m_stopRequested.load(); });
}

void NotificationReceiver::stop()
{
    {
        const std::lock_guard lock(m_stopMutex);
        // Set under the mutex although it is atomic: otherwise the change could fall between the
        // waiter's test and its sleep, and the notification would be missed.
        m_stopRequested = true;
        ++m_stopCount;
    }
    m_stopCondition.notify_all();
    // Works on a copy of the pointer with no lock held. The copy keeps the connection alive even
    // if sendReceive() replaces it meanwhile.
    if (const auto transport = currentTransport())
        transport->stop();
}

std::uint64_t NotificationReceiver::stopCount() const
{
    const std::lock_guard lock(m_stopMutex);
    return m_stopCount;
}

bool NotificationReceiver::isConnected() const
{
    const auto transport = currentTransport();
    return transport && transport->isOpen();
}

// Must be called with m_receiverMutex held, which guards m_retired. A null transport, as on a
// first attempt, only clears out finished connections.
void NotificationReceiver::retire(std::shared_ptr<AsioNotificationTransportAsync> transport)
{
    // Connections whose thread has ended are joined at once and let go; the
    // others wait for the next pass or the destructor.
    std::vector<std::shared_ptr<AsioNotificationTransportAsync>> kept;
    for (auto& retired : m_retired) {
        if (retired->hasFinished())
            retired->join();
        else
            kept.push_back(std::move(retired));
    }
    m_retired = std::move(kept);
    if (transport) {
        // Stopped but not joined, so the next attempt need not wait for the old I/O thread to end.
        transport->stop();
        m_retired.push_back(std::move(transport));
    }
}

std::shared_ptr<AsioNotificationTransportAsync> NotificationReceiver::currentTransport() const
{
    const std::lock_guard lock(m_transportMutex);
    return m_transport;
}

std::shared_ptr<AsioNotificationTransportAsync>
NotificationReceiver::replaceTransport(std::shared_ptr<AsioNotificationTransportAsync> transport)
{
    const std::lock_guard lock(m_transportMutex);
    // Returns the previous transport, so the caller can stop and join it outside this lock.
    return std::exchange(m_transport, std::move(transport));
}

} // namespace CQ
