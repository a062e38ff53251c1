#pragma once

#include "foundation/BroadcasterImpl.h"
#include "foundation/Shareton.h"

#include <atomic>
#include <cstdint>

namespace CQ {

/// The event pump: records local changes as events and pushes them, pulls
/// and applies the server's events, and keeps the push subscription. Its
/// broadcaster is the one the interface's listeners register with, through
/// RemoteEventer. Lives from its first use until process exit.
class ProtoEventer : public Shareton<ProtoEventer>, public BroadcasterImpl
{
public:
    /// Flag bits of flags().
    static constexpr std::uint8_t Stopping = 0x10;

    /// The pump's flag byte, read without a lock; Stopping while the pump
    /// stops (transfers then abort and report nothing).
    [[nodiscard]] std::uint8_t flags() const noexcept { return m_flags.load(); }
    void setFlags(std::uint8_t flags) noexcept { m_flags = flags; }
    [[nodiscard]] bool isStopping() const noexcept { return (flags() & Stopping) != 0; }

private:
    friend class Shareton<ProtoEventer>;
    ProtoEventer() = default;

    std::atomic<std::uint8_t> m_flags{0};
};

} // namespace CQ
