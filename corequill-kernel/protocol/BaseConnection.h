#pragma once

#include "protocol/Endpoint.h"
#include "protocol/ProtoConnection.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace CQ {

/// A protocol connection over a list of server endpoints: call() serialises
/// the request, hands the bytes to sendReceive() of the channel that
/// implements it, and parses the reply.
///
/// The endpoint list and the current endpoint index are guarded by a mutex
/// of their own, so takeEndpoint() and endpoints() may be called from any
/// thread.
class BaseConnection : public ProtoConnection
{
public:
    /// No endpoints; index 0.
    BaseConnection();
    /// The one endpoint `address`:`port`; index 0.
    BaseConnection(const std::string& address, const std::string& port);
    explicit BaseConnection(const Endpoint& endpoint);
    /// A copy of `endpoints`; a non-empty list starts at a random index, so
    /// that clients spread over the servers.
    explicit BaseConnection(const std::vector<Endpoint>& endpoints);
    ~BaseConnection() override;
    BaseConnection(const BaseConnection&) = delete;
    BaseConnection& operator=(const BaseConnection&) = delete;

    /// False without endpoints, when the request cannot be serialised, when
    /// sendReceive() fails or when the reply does not parse (`reply` may then
    /// hold part of it). Lets no exception out. Thread-safe as far as
    /// sendReceive() is.
    [[nodiscard]] bool call(const google::protobuf::MessageLite& request,
                            google::protobuf::MessageLite& reply) override;
    /// The same, handing `resend` to sendReceiveWith().
    [[nodiscard]] bool callWith(const google::protobuf::MessageLite& request,
                                google::protobuf::MessageLite& reply, Resend resend) override;

    /// Exchanges request bytes for reply bytes; true when `reply` holds the
    /// reply. May throw; call() turns that into false.
    [[nodiscard]] virtual bool sendReceive(const std::string& request, std::string& reply) = 0;
    /// sendReceive() under `resend`; by default sendReceive(), for a channel
    /// that never sends a request again.
    [[nodiscard]] virtual bool sendReceiveWith(const std::string& request, std::string& reply, Resend resend)
    {
        (void)resend;
        return sendReceive(request, reply);
    }

    /// The endpoint at the current index (two empty texts without
    /// endpoints), then the index moves on by one, wrapping at the end.
    [[nodiscard]] Endpoint takeEndpoint();

    /// A copy of the endpoint list.
    [[nodiscard]] std::vector<Endpoint> endpoints() const;
    /// The current endpoint index.
    [[nodiscard]] std::uint32_t endpointIndex() const;

protected:
    /// Replaces the list and sets the index to 0.
    void replaceEndpoints(const std::vector<Endpoint>& endpoints);
    /// Makes `index` (modulo the list's length) the next endpoint taken.
    void setEndpointIndex(std::size_t index);

private:
    mutable std::mutex m_endpointMutex;
    std::uint32_t m_endpointIndex = 0;
    std::vector<Endpoint> m_endpoints;
};

} // namespace CQ
