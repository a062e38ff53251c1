#pragma once

// What the benchmarks that run Qt's event loop share: the longest gap
// between ticks of a timer on the GUI thread, and running the loop until a
// condition holds. Qt benchmarks only (BenchSupport.h stays free of Qt).

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace CQ::Bench {

/// The calling thread's processor time in nanoseconds.
inline qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/// The longest gap between ticks of a precise `intervalMs` timer on the GUI
/// thread, from start() on: how long the thread went without handling its
/// events. Beside it, the thread's own processor time within that gap: near
/// zero when the thread was only waiting to be scheduled. GUI thread.
class GapMeter
{
public:
    explicit GapMeter(int intervalMs = 1)
    {
        m_timer.setInterval(intervalMs);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { closeGap(); });
    }
    void start()
    {
        m_longest = 0;
        m_longestCpu = 0;
        m_clock.start();
        m_cpu = threadCpuNs();
        m_timer.start();
    }
    /// Milliseconds, the gap still open included; the next phase's longest
    /// gap starts from zero, the timer keeps running.
    double split()
    {
        const double longest = static_cast<double>(std::max(m_longest, m_clock.nsecsElapsed())) / 1e6;
        m_longest = 0;
        m_longestCpu = 0;
        return longest;
    }
    /// Milliseconds; the gap still open counts too.
    double stop()
    {
        m_timer.stop();
        closeGap();
        return static_cast<double>(m_longest) / 1e6;
    }
    /// The thread's processor time within the longest gap of the last stop(),
    /// in milliseconds.
    [[nodiscard]] double longestGapCpu() const { return static_cast<double>(m_longestCpu) / 1e6; }

private:
    void closeGap()
    {
        const qint64 gap = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        if (gap > m_longest) {
            m_longest = gap;
            m_longestCpu = cpu - m_cpu;
        }
        m_clock.restart();
        m_cpu = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_cpu = 0; // the thread's processor time at the gap's start, ns
    qint64 m_longest = 0;
    qint64 m_longestCpu = 0;
};

/// Runs the GUI thread's events until `done`, sleeping while none come (a
/// 5 ms timer wakes it to look at `done` again); throws std::runtime_error,
/// naming `what`, after `timeoutMs`.
inline void runUntil(const std::function<bool()>& done, const char* what, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            throw std::runtime_error(std::string("timed out: ") + what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

/// The longest gap of a `intervalMs` timer while the GUI thread does nothing
/// else for `ms`: the loop's own jitter, beside which the other gaps read.
inline double idleGap(int ms, int intervalMs = 1)
{
    GapMeter gaps(intervalMs);
    QElapsedTimer clock;
    clock.start();
    gaps.start();
    runUntil([&] { return clock.elapsed() >= ms; }, "the idle loop", ms + 60000);
    return gaps.stop();
}

} // namespace CQ::Bench
