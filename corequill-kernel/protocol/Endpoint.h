#pragma once

#include <string>

namespace CQ {

/// One server endpoint of a protocol channel: a host name or address, and a
/// port as text (for example "443"), resolved as a service name.
struct Endpoint
{
    std::string address;
    std::string port;

    friend bool operator==(const Endpoint& a, const Endpoint& b)
    {
        return a.address == b.address && a.port == b.port;
    }
    friend bool operator!=(const Endpoint& a, const Endpoint& b) { return !(a == b); }
};

} // namespace CQ
