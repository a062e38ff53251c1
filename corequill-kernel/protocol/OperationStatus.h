#pragma once

#include <cstdint>
#include <ostream>

namespace CQ {

/// What the push channel reports through its error callback, and what its
/// transport's blocking steps return. The numbers are part of the interface:
/// the event pump decides by them whether to subscribe again.
enum class OperationStatus : std::int32_t
{
    /// The subscription was accepted and the stream starts (reported once,
    /// with the flag true). As a step's result: the step completed.
    Ok = 0,
    /// An exchange was interrupted: the operation was aborted (by a stop),
    /// or the system reported an interrupted call or no buffer space.
    Interrupted = 1,
    /// Any other socket or TLS error, a frame length out of range, a body
    /// shorter than its length, or a subscription refused with a code other
    /// than Unauthorized.
    Failed = 2,
    /// No complete frame within the frame deadline (or no connection within
    /// the connect deadline).
    TimedOut = 3,
    /// The subscription was refused with Unauthorized: the token was not accepted.
    Unauthorized = 4,
};

constexpr std::int32_t toInt(OperationStatus status) noexcept
{
    return static_cast<std::int32_t>(status);
}

inline std::ostream& operator<<(std::ostream& out, OperationStatus status)
{
    return out << "OperationStatus(" << toInt(status) << ')';
}

} // namespace CQ
