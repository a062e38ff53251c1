/*
 * Replaces the log sink with one that formats each message and stores it under a mutex, until the
 * destructor puts the old sink and threshold back.
 */
#include "support/LogCapture.h"

#include <algorithm>

namespace CQ::Test {

// The threshold is read before the body lowers it to Debug, so the destructor restores the value
// found.
LogCapture::LogCapture()
    : m_previousThreshold(Log::threshold())
{
    m_previous =
        Log::replaceSink([this](Log::Level level, std::string_view component, std::string_view message) {
            std::string line(Log::levelName(level));
            line.append(" [").append(component).append("] ").append(message);
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::move(line));
        });
    Log::setThreshold(Log::Level::Debug);
}

LogCapture::~LogCapture()
{
    Log::setThreshold(m_previousThreshold);
    Log::replaceSink(std::move(m_previous));
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

int LogCapture::count(std::string_view text) const
{
    // Counts lines, not occurrences: a line holding `text` twice adds one.
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [text](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

std::string LogCapture::text() const
{
    std::string all;
    // lines() locks the mutex itself, so this method must not hold it.
    for (const std::string& line : lines())
        all.append(line).push_back('\n');
    return all;
}

} // namespace CQ::Test
