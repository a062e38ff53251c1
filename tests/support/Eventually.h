#pragma once

#include "TestTime.h"

#include <chrono>
#include <functional>
#include <thread>

namespace CQ::Test {

/// Waits until `condition` holds, checking it every millisecond; false when
/// `timeout`, scaled by CQ_TEST_TIME_SCALE (TestTime.h), passed first. For state that nothing signals (rows
/// in a table, counters of a worker); state a peer's I/O thread changes is waited on with ChangeSignal
/// (Loopback.h) instead.
[[nodiscard]] inline bool eventually(const std::function<bool()>& condition,
                                     std::chrono::milliseconds timeout = kWait)
{
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace CQ::Test
