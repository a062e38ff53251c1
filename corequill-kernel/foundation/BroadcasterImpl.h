#pragma once

#include "foundation/Broadcaster.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace CQ {

/// The listener registry inside the kernel's implementation classes: event
/// kind -> listeners of that kind, each held by weak reference.
///
/// Any thread may add, remove or broadcast; one mutex serialises them all and
/// is held while listeners run, so one broadcast has finished delivering
/// before the next operation on the same broadcaster begins. Listeners of
/// one kind are called in no promised order.
class BroadcasterImpl : public Broadcaster
{
public:
    BroadcasterImpl() = default;
    BroadcasterImpl(const BroadcasterImpl&) = delete;
    BroadcasterImpl& operator=(const BroadcasterImpl&) = delete;
    /// Stops the broadcaster, lets an operation in progress finish, then
    /// clears the registry.
    ~BroadcasterImpl() override;

    [[nodiscard]] Result addListener(const std::shared_ptr<Listener>& listener) override;
    [[nodiscard]] Result removeListener(const std::shared_ptr<Listener>& listener) override;

    /// Delivers the event, on this thread, to every live listener of its
    /// kind; does nothing once stopped. Listeners whose owners have gone are
    /// skipped.
    void broadcast(const Event& event);

private:
    using ListenerMap = std::unordered_map<const Listener*, std::weak_ptr<Listener>>;

    std::atomic<bool> m_stopped{false};
    std::mutex m_mutex;
    std::unordered_map<int, ListenerMap> m_registry;
};

} // namespace CQ
