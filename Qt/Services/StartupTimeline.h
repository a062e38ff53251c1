#pragma once

#include <utility>
#include <vector>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

class QQuickWindow;

/// Milliseconds from the entry point to each start-up step, for the start-up
/// benchmark. Steps: "application" (object made), "logging" (logging and
/// settings), "kernel" (kernel configured), "window" (first window loaded),
/// "frame" (its first frame). GUI thread only.
///
/// Measurement switches: with CQ_REPORT_FIRST_FRAME=1 in the environment the
/// first frame prints summary() on standard output, then a line of the shared
/// objects mapped at that moment ("startup-objects", each path after a tab),
/// and the application goes on (the start-up benchmark and the tests read
/// what it loaded, then end it; work that starts after the frame may load
/// more before they could read it themselves); with
/// CQ_EXIT_AFTER_FIRST_FRAME=1 it prints the same and ends the event loop
/// with 0. Nothing else changes.
class StartupTimeline
{
public:
    static constexpr const char* ReportVariable = "CQ_REPORT_FIRST_FRAME";
    static constexpr const char* ExitVariable = "CQ_EXIT_AFTER_FIRST_FRAME";

    static StartupTimeline& global();

    /// Starts the clock (the entry point's first statement).
    void start();
    /// Records `step` at the current time (once per step; later calls ignored).
    void mark(const char* step);
    /// "startup-ms application=12.3 logging=15.1 ..." in the order marked,
    /// cumulative milliseconds with one decimal.
    [[nodiscard]] QString summary() const;
    /// "startup-objects\t<path>\t<path>...": the shared objects mapped into
    /// this process now (sharedObjects() of its own map).
    [[nodiscard]] static QByteArray mappedObjects();
    /// The shared objects (".so" and ".so.<version>" files) a process map
    /// lists ("/proc/self/maps", "/proc/<pid>/maps"), each once, in the map's
    /// order; empty when it cannot be read.
    [[nodiscard]] static QStringList sharedObjects(const QString& mapsPath);
    /// The objects of the "startup-objects" line in a process's `output`;
    /// empty without one.
    [[nodiscard]] static QStringList reportedObjects(const QByteArray& output);
    /// After `window`'s first frame: mark("frame"), then the measurement
    /// switches. Only the first window watched counts.
    void watchFirstFrame(QQuickWindow* window);

private:
    QElapsedTimer m_clock;
    std::vector<std::pair<const char*, double>> m_marks;
    bool m_watching = false;
};
