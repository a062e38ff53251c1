#pragma once

#include <utility>
#include <vector>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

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
    /// this process now, each once, in the order of the map.
    [[nodiscard]] static QByteArray mappedObjects();
    /// After `window`'s first frame: mark("frame"), then the measurement
    /// switches. Only the first window watched counts.
    void watchFirstFrame(QQuickWindow* window);

private:
    QElapsedTimer m_clock;
    std::vector<std::pair<const char*, double>> m_marks;
    bool m_watching = false;
};
