#pragma once

#include "foundation/Log.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace CQ::Test {

/// Captures the kernel's log lines from construction to destruction, at
/// every level, and restores the sink and threshold it found. Lines read
/// "LEVEL [component] message". Not nestable across threads that replace
/// the sink themselves.
///
///     LogCapture log;
///     ... run the engine ...
///     EXPECT_EQ(log.count("position kept"), 1);
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const;
    /// Lines that contain `text`.
    [[nodiscard]] int count(std::string_view text) const;
    [[nodiscard]] bool contains(std::string_view text) const { return count(text) > 0; }
    /// Every line, one per row, for a failure message.
    [[nodiscard]] std::string text() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    Log::Sink m_previous;
    Log::Level m_previousThreshold;
};

} // namespace CQ::Test
