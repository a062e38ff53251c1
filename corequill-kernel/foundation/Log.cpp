/*
 * Filters log lines by an atomic threshold and passes the rest, one at a time, to a replaceable
 * sink, or to standard error while none is set. write() tests the threshold before it takes the
 * mutex, so a suppressed line costs no lock. replaceSink() takes the same mutex, so the old sink
 * is no longer running once it returns.
 */
#include "foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace CQ::Log {
namespace {

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Built on first use, so logging already works during static initialisation; hold sinkMutex()
// while using the reference.
Sink& currentSink()
{
    static Sink sink;
    return sink;
}

std::atomic<Level> g_threshold{Level::Info};

void writeToStandardError(Level level, std::string_view component, std::string_view message)
{
    const std::string_view name = levelName(level);
    // The views need not be zero-terminated, so each length is passed as the precision.
    std::fprintf(stderr, "quill-kernel %.*s [%.*s] %.*s\n", static_cast<int>(name.size()), name.data(),
                 static_cast<int>(component.size()), component.data(), static_cast<int>(message.size()),
                 message.data());
}

} // namespace

Sink replaceSink(Sink sink)
{
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

void setThreshold(Level level) noexcept
{
    g_threshold.store(level);
}

Level threshold() noexcept
{
    return g_threshold.load();
}

bool isEnabled(Level level) noexcept
{
    return level >= g_threshold.load();
}

void write(Level level, std::string_view component, std::string_view message) noexcept
{
    if (!isEnabled(level))
        return;
    // Held while the sink runs and not recursive.
    std::lock_guard lock(sinkMutex());
    try {
        if (const Sink& sink = currentSink())
            sink(level, component, message);
        else
            writeToStandardError(level, component, message);
    } catch (...) {
        // A log line is never worth the caller's work.
    }
}

std::string_view levelName(Level level) noexcept
{
    switch (level) {
    case Level::Debug:
        return "DEBUG";
    case Level::Info:
        return "INFO";
    case Level::Warning:
        return "WARNING";
    case Level::Error:
        return "ERROR";
    }
    return "INFO";
}

} // namespace CQ::Log
