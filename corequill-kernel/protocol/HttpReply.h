#pragma once

#include <cstdint>
#include <string>

namespace CQ {

/// What one signed JSON exchange brought back.
struct HttpReply
{
    /// The bytes of the reply body, whatever the HTTP status was.
    std::string body;
    /// libcurl's result code: 0 when the transfer worked (any HTTP status),
    /// 43 for an empty request, 2 when no transfer could be set up, else the
    /// code of the network, TLS, certificate or time-out failure.
    std::int32_t code = 0;

    /// Whether the request may have reached the server: false only when the
    /// exchange failed before any of it went out (an empty request, no
    /// transfer, an address not resolved, a connection refused, a TLS
    /// handshake or server verification that failed); true for a transfer
    /// that worked and for a failure that may have come after the request
    /// left (a cut, a time-out, a give-up).
    [[nodiscard]] bool mayHaveArrived() const noexcept;
};

} // namespace CQ
