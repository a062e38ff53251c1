#pragma once

#include "protocol/Endpoint.h"

#include <chrono>
#include <vector>

namespace CQ {

/// Whether some endpoint of `endpoints` takes a TCP connection within
/// `timeout` each (a bare connection, closed at once: nothing is sent, no
/// TLS). Tells a server that listens again from one still away without the
/// cost of an exchange; it says nothing of whether the server will answer.
/// Blocks for at most the name look-up and `timeout` per address tried.
[[nodiscard]] bool someEndpointListens(const std::vector<Endpoint>& endpoints,
                                       std::chrono::milliseconds timeout);

} // namespace CQ
