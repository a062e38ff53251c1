#include "foundation/BroadcasterImpl.h"

#include <vector>

namespace CQ {

BroadcasterImpl::~BroadcasterImpl()
{
    m_stopped = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registry.clear();
}

Result BroadcasterImpl::addListener(const std::shared_ptr<Listener>& listener)
{
    if (m_stopped)
        return Result::NotReady;
    if (!listener)
        return Result::Rejected;
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::vector<int> kinds = listener->kinds();
        if (kinds.empty())
            return Result::Rejected;
        // Kinds registered earlier and no longer listed stay registered.
        for (int kind : kinds)
            m_registry[kind][listener.get()] = listener;
        return Result::Ok;
    } catch (...) {
        return Result::Busy;
    }
}

Result BroadcasterImpl::removeListener(const std::shared_ptr<Listener>& listener)
{
    if (m_stopped)
        return Result::NotReady;
    if (!listener)
        return Result::Failed;
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::vector<int> kinds = listener->kinds();
        bool known = false;
        for (int kind : kinds) {
            auto found = m_registry.find(kind);
            if (found == m_registry.end())
                continue;
            known = true;
            found->second.erase(listener.get());
        }
        return known ? Result::Ok : Result::Failed;
    } catch (...) {
        return Result::Busy;
    }
}

void BroadcasterImpl::broadcast(const Event& event)
{
    if (m_stopped)
        return;
    // Strong references taken for delivery are kept here and released only
    // after the registry is unlocked (the lock is declared after this vector,
    // so it is destroyed first): a listener whose last owner let go during
    // the broadcast is destroyed outside the lock, and its destructor may
    // remove itself from this broadcaster.
    std::vector<std::shared_ptr<Listener>> delivered;
    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    const ListenerMap* listeners = nullptr;
    try {
        lock.lock();
        const auto found = m_registry.find(event.info().eventType);
        if (found == m_registry.end())
            return;
        listeners = &found->second;
        delivered.reserve(listeners->size());
    } catch (const std::exception&) {
        // The registry could not be locked or no room to hold the listeners:
        // nothing is delivered.
        return;
    }
    for (const auto& entry : *listeners) {
        std::shared_ptr<Listener> listener = entry.second.lock();
        if (!listener)
            continue;
        listener->onEvent(event);
        delivered.push_back(std::move(listener)); // capacity reserved above: cannot throw
    }
}

} // namespace CQ
