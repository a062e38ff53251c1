#pragma once

#include "protocol/Endpoint.h"

#include <string>
#include <vector>

namespace CQ {

/// What the account service hands out for the protocol channels: the two
/// tokens and the endpoints of the request and push channels. The tokens are
/// secrets: never logged.
struct ServerInfo
{
    /// Sent with every protocol request.
    std::string sessionToken;
    /// Sent with the push subscription.
    std::string eventSessionToken;
    /// Request-channel endpoints.
    std::vector<Endpoint> apiServers;
    /// Push-channel endpoints.
    std::vector<Endpoint> notificationServers;

    friend bool operator==(const ServerInfo& a, const ServerInfo& b)
    {
        return a.sessionToken == b.sessionToken && a.eventSessionToken == b.eventSessionToken &&
               a.apiServers == b.apiServers && a.notificationServers == b.notificationServers;
    }
    friend bool operator!=(const ServerInfo& a, const ServerInfo& b) { return !(a == b); }
};

} // namespace CQ
