/*
 * Carries protobuf calls over a byte channel that a derived class supplies. A call turns the
 * request into bytes, passes them to sendReceiveWith() and parses the bytes that come back. The
 * endpoint list and its index share one mutex, and a channel can draw on them through
 * takeEndpoint(), which rotates through the list.
 */
#include "protocol/BaseConnection.h"

#include <google/protobuf/message_lite.h>
#include <random>

namespace CQ {

namespace {

std::uint32_t randomIndex(std::size_t count)
{
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_int_distribution<std::size_t> pick(0, count - 1);
    return static_cast<std::uint32_t>(pick(generator));
}

} // namespace

BaseConnection::BaseConnection() = default;

BaseConnection::BaseConnection(const std::string& address, const std::string& port)
    : m_endpoints{Endpoint{address, port}}
{}

BaseConnection::BaseConnection(const Endpoint& endpoint)
    : m_endpoints{endpoint}
{}

// The emptiness check matters because randomIndex(0) would compute 0 - 1 in an unsigned type and
// give a huge upper bound. It reads the parameter, as m_endpoints is initialised after the index.
BaseConnection::BaseConnection(const std::vector<Endpoint>& endpoints)
    : m_endpointIndex(endpoints.empty() ? 0 : randomIndex(endpoints.size()))
    , m_endpoints(endpoints)
{}

BaseConnection::~BaseConnection() = default;

bool BaseConnection::call(const google::protobuf::MessageLite& request, google::protobuf::MessageLite& reply)
{
    return callWith(request, reply, Resend::Allowed);
}

bool BaseConnection::callWith(const google::protobuf::MessageLite& request,
                              google::protobuf::MessageLite& reply, Resend resend)
{
    try {
        {
            // The lock ends with this block, before the exchange: a channel that calls
            // takeEndpoint() while sending would otherwise lock the same non-recursive mutex
            // twice.
            const std::lock_guard lock(m_endpointMutex);
            if (m_endpoints.empty())
                return false;
        }
        std::string requestBytes;
        if (!request.SerializeToString(&requestBytes))
            return false;
        std::string replyBytes;
        if (!sendReceiveWith(requestBytes, replyBytes, resend))
            return false;
        return reply.ParseFromString(replyBytes);
    } catch (...) {
        return false;
    }
}

Endpoint BaseConnection::takeEndpoint()
{
    const std::lock_guard lock(m_endpointMutex);
    if (m_endpoints.empty())
        return {};
    if (m_endpointIndex >= m_endpoints.size())
        m_endpointIndex = 0;
    Endpoint endpoint = m_endpoints[m_endpointIndex];
    // With three endpoints the index runs 0, 1, 2, 0; with one it stays 0.
    m_endpointIndex = m_endpointIndex + 1 < m_endpoints.size() ? m_endpointIndex + 1 : 0;
    return endpoint;
}

void BaseConnection::setEndpointIndex(std::size_t index)
{
    const std::lock_guard lock(m_endpointMutex);
    // Index 7 with three endpoints becomes 1. The empty case is split off because a modulo by zero
    // is undefined.
    m_endpointIndex = m_endpoints.empty() ? 0 : static_cast<std::uint32_t>(index % m_endpoints.size());
}

std::vector<Endpoint> BaseConnection::endpoints() const
{
    const std::lock_guard lock(m_endpointMutex);
    return m_endpoints;
}

std::uint32_t BaseConnection::endpointIndex() const
{
    const std::lock_guard lock(m_endpointMutex);
    return m_endpointIndex;
}

void BaseConnection::replaceEndpoints(const std::vector<Endpoint>& endpoints)
{
    const std::lock_guard lock(m_endpointMutex);
    m_endpoints = endpoints;
    // The old index could lie past the end of a shorter list.
    m_endpointIndex = 0;
}

} // namespace CQ
