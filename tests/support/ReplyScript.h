#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace CQ::Test {

/// The scripted answers of a loopback peer, per key (an action, a message
/// type, a path): replies queued for the next requests of a key, used up one
/// per request in order, and behind them a standing handler.
///
/// Thread-safe; handlers run on the caller's thread without the lock held.
template <typename Key, typename Reply, typename Argument>
class ReplyScript
{
public:
    using Handler = std::function<Reply(const Argument&)>;

    /// Replaces the handler of `key`; an empty handler removes it.
    void setHandler(const Key& key, Handler handler)
    {
        const std::lock_guard lock(m_mutex);
        m_handlers[key] = std::move(handler);
    }

    /// Answers the next request of `key` with `reply`, before its handler.
    void queue(const Key& key, Reply reply)
    {
        const std::lock_guard lock(m_mutex);
        m_queued[key].push_back(std::move(reply));
    }

    /// The next queued reply of `key`, else its handler's answer to
    /// `argument`; nothing when `key` has neither.
    [[nodiscard]] std::optional<Reply> next(const Key& key, const Argument& argument)
    {
        Handler handler;
        {
            const std::lock_guard lock(m_mutex);
            if (const auto queued = m_queued.find(key); queued != m_queued.end() && !queued->second.empty()) {
                Reply reply = std::move(queued->second.front());
                queued->second.pop_front();
                return reply;
            }
            if (const auto found = m_handlers.find(key); found != m_handlers.end())
                handler = found->second;
        }
        if (!handler)
            return std::nullopt;
        return handler(argument);
    }

private:
    std::mutex m_mutex;
    std::map<Key, Handler> m_handlers;
    std::map<Key, std::deque<Reply>> m_queued;
};

} // namespace CQ::Test
