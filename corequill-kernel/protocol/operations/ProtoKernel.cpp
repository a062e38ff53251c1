#include "protocol/operations/ProtoKernel.h"

#include "protocol/ProtoRequest.h"
#include "session/SessionImpl.h"
#include "sync/ProtoEventer.h"

#include <utility>

namespace CQ {

ProtoKernel::ProtoKernel()
    : m_connection(std::make_shared<SenderReceiver>())
{}

std::string ProtoKernel::sessionToken(bool refresh)
{
    return SessionImpl::getInstance()->sessionToken(refresh);
}

std::optional<std::int64_t> ProtoKernel::currentUserID() const
{
    std::int64_t userID = 0;
    if (SessionImpl::getInstance()->getUserID(userID) != Result::Ok)
        return std::nullopt;
    return userID;
}

std::shared_ptr<SenderReceiver> ProtoKernel::connection()
{
    const auto session = SessionImpl::getInstance();
    // Without a root certificate nothing is sent.
    Tls::RootCertificate root{session->rootCertificate()};
    if (root.pem.empty())
        return nullptr;

    std::shared_ptr<SenderReceiver> connection;
    {
        const std::lock_guard lock(m_mutex);
        if (root != m_root) {
            // Connections made under another root must not be reused.
            m_root = root;
            m_connection->setRootCertificate(std::move(root));
            m_connection->resetPool();
        }
        connection = m_connection;
    }
    // The list is taken while the connection has none; later changes of the
    // session's list do not reach it.
    if (connection->endpoints().empty())
        connection->setEndpoints(session->sessionData(false).apiServers);
    return connection;
}

int ProtoKernel::send(ProtoRequest& request)
{
    bool renewed = false;
    return send(request, renewed);
}

int ProtoKernel::send(ProtoRequest& request, bool& renewed)
{
    renewed = false;
    const auto session = SessionImpl::getInstance();
    const std::string token = session->sessionToken(false);
    if (token.empty())
        return ReplyStatus::Unauthorized;
    const std::shared_ptr<SenderReceiver> channel = connection();
    if (!channel)
        return ReplyStatus::NoReply;
    request.execute(token, *channel);
    const int status = request.status();
    if (status != ReplyStatus::Unauthorized)
        return status;

    // Another thread may have renewed the refused token already; only a
    // token still refused is renewed, so simultaneous 401s renew once.
    renewed = true;
    const std::string renewedToken = session->renewedSessionToken(token);
    if (renewedToken.empty())
        return ReplyStatus::Unauthorized;
    request.execute(renewedToken, *channel);
    return request.status();
}

void ProtoKernel::reportStatus(int status, bool timedOut)
{
    const auto session = SessionImpl::getInstance();
    if (status == ReplyStatus::Unauthorized)
        session->refreshSession();
    else if (session->setServerReachable(status != ReplyStatus::NoReply,
                                         status == ReplyStatus::NoReply && timedOut) &&
             status < ReplyStatus::ServerError) {
        // Any answer of the server, NotFound included, shows it reachable. One that takes
        // requests again after none came: what waits for it goes now, not after its pause.
        if (const auto pump = ProtoEventer::instanceIfAlive())
            pump->serverAnswers();
    }
}

int ProtoKernel::exchange(ProtoRequest& request)
{
    bool renewed = false;
    const std::uint64_t cuts = m_cuts.load();
    const int status = send(request, renewed);
    if (status == ReplyStatus::NoReply && m_cuts.load() != cuts)
        return status;
    // An Unauthorized after send() renewed the token is not renewed a second time.
    if (status != ReplyStatus::Unauthorized || !renewed) {
        std::shared_ptr<SenderReceiver> channel;
        if (status == ReplyStatus::NoReply) {
            const std::lock_guard lock(m_mutex);
            channel = m_connection;
        }
        reportStatus(status, channel && channel->lastFailureTimedOut());
    }
    return status;
}

void ProtoKernel::interruptRequests()
{
    std::shared_ptr<SenderReceiver> connection;
    {
        const std::lock_guard lock(m_mutex);
        ++m_cuts;
        connection = m_connection;
    }
    connection->interrupt();
}

void ProtoKernel::reset(std::chrono::milliseconds stepTimeout)
{
    auto fresh = std::make_shared<SenderReceiver>(stepTimeout);
    std::shared_ptr<SenderReceiver> previous;
    const std::lock_guard lock(m_mutex);
    previous = std::exchange(m_connection, std::move(fresh));
    m_root = {};
}

} // namespace CQ
