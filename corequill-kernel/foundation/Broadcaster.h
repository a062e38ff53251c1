#pragma once

#include "foundation/Listener.h"
#include "foundation/Result.h"

#include <memory>

namespace CQ {

/// Listener registration as the kernel's facades show it to the interface.
class Broadcaster
{
public:
    virtual ~Broadcaster() = default;

    /// Ok; Rejected when the listener lists no kinds; NotReady once stopped;
    /// Busy when the registry could not be changed.
    [[nodiscard]] virtual Result addListener(const std::shared_ptr<Listener>& listener) = 0;
    /// Ok when at least one of the listener's kinds is known to the registry;
    /// Failed when it lists no kinds or none is known; NotReady once stopped;
    /// Busy when the registry could not be locked.
    [[nodiscard]] virtual Result removeListener(const std::shared_ptr<Listener>& listener) = 0;
};

} // namespace CQ
