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
};

} // namespace CQ
