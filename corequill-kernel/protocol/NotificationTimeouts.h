#pragma once

#include <chrono>

namespace CQ {

/// The push channel's timings. The defaults are the production values;
/// tests pass shorter ones.
struct NotificationTimeouts
{
    /// Resolving, connecting and the TLS handshake of one connection
    /// attempt, together.
    std::chrono::milliseconds connect{30'000};
    /// Each frame awaited: the subscription request's write, the reply, and
    /// every frame of the stream, from its first length byte to its
    /// acknowledgement.
    std::chrono::milliseconds frame{90'000};
    /// The pause between two failed subscription attempts.
    std::chrono::milliseconds retryDelay{1'000};
};

} // namespace CQ
