#pragma once

#include <functional>
#include <string_view>

namespace CQ::Log {

enum class Level
{
    Debug,
    Info,
    Warning,
    Error
};

/// Receives one line: its level, the part of the kernel that wrote it
/// ("sync", "session", ...) and the text. Called on the thread that logs,
/// one line at a time (calls are serialised); a sink copies what it needs and
/// returns, and never logs itself.
using Sink = std::function<void(Level level, std::string_view component, std::string_view message)>;

/// The kernel's log. The kernel has no logger of its own: the application
/// connects this to its log at start-up (replaceSink), tests capture lines
/// with one of their own. Until a sink is set, lines at Info and above go to
/// standard error.
///
/// Policy: one line per thing dropped, parked, refused or cut short, not one
/// per turn of a retry loop; identifiers of rows, documents and positions
/// are fine, a password, key, token or document content never.

/// Sets the sink (an empty one restores standard error) and returns the one
/// it replaces.
Sink replaceSink(Sink sink);

/// Lines below `level` are not passed to the sink (Info until set).
void setThreshold(Level level) noexcept;
[[nodiscard]] Level threshold() noexcept;
[[nodiscard]] bool isEnabled(Level level) noexcept;

/// Passes one line to the sink; never throws (a failing sink loses the line).
void write(Level level, std::string_view component, std::string_view message) noexcept;

inline void debug(std::string_view component, std::string_view message) noexcept
{
    write(Level::Debug, component, message);
}
inline void info(std::string_view component, std::string_view message) noexcept
{
    write(Level::Info, component, message);
}
inline void warning(std::string_view component, std::string_view message) noexcept
{
    write(Level::Warning, component, message);
}
inline void error(std::string_view component, std::string_view message) noexcept
{
    write(Level::Error, component, message);
}

/// "DEBUG", "INFO", "WARNING", "ERROR".
[[nodiscard]] std::string_view levelName(Level level) noexcept;

} // namespace CQ::Log
