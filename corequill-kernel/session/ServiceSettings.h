#pragma once

#include <string>

namespace CQ {

/// Where the kernel finds its remote services and how it names itself to
/// them: the account service, the product API, the hosts the protocol
/// channels fall back to when the account service names none, the
/// application's service identifier, and the key that signs unique tokens.
///
/// The session keeps one value (SessionImpl::serviceSettings()), starting
/// from defaults(); the application may replace it at start-up, tests point
/// it at their loopback peers. It survives log-outs; SessionImpl::reset()
/// brings the defaults back. `uniqueTokenKey` is a secret: never logged,
/// printed or shown.
struct ServiceSettings
{
    /// The port of the default request and push hosts, and of a request
    /// endpoint named without one.
    static constexpr const char* DefaultPort = "443";

    /// The account service's endpoint ("https://<host>/api/v1").
    std::string accountServiceURL;
    /// The product API's endpoint ("https://<host>/api/v1").
    std::string productApiURL;
    /// Request-channel host used when a sign-in names no request endpoint.
    std::string defaultRequestHost;
    /// Push-channel host every sign-in hands to the session.
    std::string defaultPushHost;
    /// The application's reverse-domain identifier, sent as "service".
    std::string serviceIdentifier;
    /// The 45-character key under which unique tokens are signed
    /// (HMAC-SHA256). A secret.
    std::string uniqueTokenKey;

    /// The application's own values; the only place they are written down.
    [[nodiscard]] static ServiceSettings defaults();

    friend bool operator==(const ServiceSettings& a, const ServiceSettings& b)
    {
        return a.accountServiceURL == b.accountServiceURL && a.productApiURL == b.productApiURL &&
               a.defaultRequestHost == b.defaultRequestHost && a.defaultPushHost == b.defaultPushHost &&
               a.serviceIdentifier == b.serviceIdentifier && a.uniqueTokenKey == b.uniqueTokenKey;
    }
    friend bool operator!=(const ServiceSettings& a, const ServiceSettings& b) { return !(a == b); }
};

} // namespace CQ
