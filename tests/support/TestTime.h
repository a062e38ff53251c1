#pragma once

// One scale for every deadline a test waits with. A slow or busy machine
// (a loaded two-core CI runner, a sanitizer build) sets CQ_TEST_TIME_SCALE,
// e.g. 3, and every wait of the tests lasts that many times as long before
// it gives up; the default is 1. Waits only ever end early when their
// condition holds, so a larger scale never changes what passes, only how
// long a failure takes to show. No test compares a measured time with a
// bound: figures belong to bench/.
//
// The waits of tests/support scale inside (eventually(), ChangeSignal's
// waitUntil(), the Qt forms of support/QtWaits.h and the shell helpers):
// callers pass the nominal deadline, or none for kWait. A wait of its own
// (a condition variable, a process) takes scaled(...) or scaledMs(...).
//
// No Qt here: the kernel's tests use it too.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace CQ::Test {

/// The one generous deadline of a wait that names none (unscaled).
inline constexpr std::chrono::milliseconds kWait{20000};
/// kWait in milliseconds, for the Qt forms that take an int.
inline constexpr int kWaitMs = static_cast<int>(kWait.count());

/// CQ_TEST_TIME_SCALE as read at the first call: a positive number, 1 when
/// unset. An invalid value (not a number, zero, negative, over 1000) is
/// ignored with a message on stderr.
inline double timeScale()
{
    static const double scale = [] {
        const char* const text = std::getenv("CQ_TEST_TIME_SCALE");
        if (text == nullptr || *text == '\0')
            return 1.0;
        // from_chars reads in the "C" manner whatever the process's locale:
        // "1.5" is one and a half also in a German test.
        const char* const end = text + std::strlen(text);
        double parsed = 0;
        const auto [last, error] = std::from_chars(text, end, parsed);
        const bool valid = error == std::errc() && last == end;
        if (!valid || !(parsed > 0) || parsed > 1000 || !std::isfinite(parsed)) {
            std::fprintf(stderr,
                         "CQ_TEST_TIME_SCALE=\"%s\" is not a positive number up to 1000: ignored, waits keep "
                         "their deadlines\n",
                         text);
            return 1.0;
        }
        return parsed;
    }();
    return scale;
}

/// `timeout` times the scale.
[[nodiscard]] inline std::chrono::milliseconds scaled(std::chrono::milliseconds timeout)
{
    const double ms = static_cast<double>(timeout.count()) * timeScale();
    constexpr double most =
        static_cast<double>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 2);
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(std::ceil(std::min(ms, most))));
}

/// `timeoutMs` times the scale, for the Qt forms that take an int (at most
/// INT_MAX).
[[nodiscard]] inline int scaledMs(int timeoutMs)
{
    const double ms = static_cast<double>(timeoutMs) * timeScale();
    return static_cast<int>(std::ceil(std::min(ms, static_cast<double>(std::numeric_limits<int>::max()))));
}

/// One deadline over several waits: made from a nominal timeout (scaled
/// once), it hands each wait what is left in nominal terms, so that the
/// wait's own scaling ends it at the same moment.
///
///     const CQ::Test::Deadline deadline(std::chrono::milliseconds(timeoutMs));
///     if (!Quick::waitFor(shown, deadline.leftMs())) ...
class Deadline
{
public:
    explicit Deadline(std::chrono::milliseconds timeout)
        : m_end(std::chrono::steady_clock::now() + scaled(timeout))
    {}

    /// What is left, unscaled (zero once passed).
    [[nodiscard]] std::chrono::milliseconds left() const
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= m_end)
            return std::chrono::milliseconds(0);
        const double ms =
            static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(m_end - now).count());
        return std::chrono::milliseconds(
            static_cast<std::chrono::milliseconds::rep>(std::ceil(ms / timeScale())));
    }
    /// left() in milliseconds, for the Qt forms that take an int.
    [[nodiscard]] int leftMs() const
    {
        return static_cast<int>(
            std::min<std::chrono::milliseconds::rep>(left().count(), std::numeric_limits<int>::max()));
    }
    [[nodiscard]] bool expired() const { return std::chrono::steady_clock::now() >= m_end; }

private:
    std::chrono::steady_clock::time_point m_end;
};

} // namespace CQ::Test
