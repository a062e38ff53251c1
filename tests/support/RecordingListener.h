#pragma once

#include "foundation/Listener.h"

#include <mutex>
#include <utility>
#include <vector>

namespace CQ::Test {

/// A listener that records the kinds of the events it receives, in order.
/// Safe to read from another thread than the broadcasting one.
///
///     auto listener = std::make_shared<RecordingListener>(std::vector<int>{3, 4});
///     ASSERT_EQ(broadcaster.addListener(listener), CQ::Result::Ok);
///     ...
///     EXPECT_EQ(listener->received(), (std::vector<int>{3, 4}));
class RecordingListener : public Listener
{
public:
    explicit RecordingListener(std::vector<int> kinds)
        : m_kinds(std::move(kinds))
    {}

    std::vector<int> kinds() const override { return m_kinds; }
    void onEvent(const Event& event) override
    {
        const std::lock_guard lock(m_mutex);
        m_received.push_back(event.info().eventType);
    }

    [[nodiscard]] std::vector<int> received() const
    {
        const std::lock_guard lock(m_mutex);
        return m_received;
    }
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_received.clear();
    }

private:
    const std::vector<int> m_kinds;
    mutable std::mutex m_mutex;
    std::vector<int> m_received;
};

} // namespace CQ::Test
