#pragma once

// The start-up benchmark's reference programs report their first frame the
// way the application does: with CQ_REPORT_FIRST_FRAME=1 they print
// "startup-ms frame=<ms since main>" on standard output after the first
// frame of their window and keep running (the benchmark reads what they
// loaded, then ends them); with CQ_EXIT_AFTER_FIRST_FRAME=1 they also exit
// with 0.

#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QQuickWindow>
#include <QtGlobal>

namespace CQ::Bench {

inline void reportFirstFrame(QQuickWindow* window, const QElapsedTimer& clock)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&clock, connection] {
        QObject::disconnect(*connection);
        const bool exit = qgetenv("CQ_EXIT_AFTER_FIRST_FRAME") == "1";
        if (!exit && qgetenv("CQ_REPORT_FIRST_FRAME") != "1")
            return;
        std::printf("startup-ms frame=%.1f\n", static_cast<double>(clock.nsecsElapsed()) / 1e6);
        std::fflush(stdout);
        if (exit)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
}

} // namespace CQ::Bench
