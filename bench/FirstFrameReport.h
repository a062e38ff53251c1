#pragma once

// The start-up benchmark's reference programs report their first frame the
// way the application does: with CQ_REPORT_FIRST_FRAME=1 they print
// "startup-ms application=<ms> engine=<ms> window=<ms> frame=<ms>" (each
// since main(): the application object made, the QML engine made, the window
// loaded, its first frame) on standard output after the first frame of their
// window and keep running (the benchmark reads what they loaded, then ends
// them); with CQ_EXIT_AFTER_FIRST_FRAME=1 they also exit with 0.

#include <cstdio>
#include <memory>

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtGlobal>

namespace CQ::Bench {

// Milliseconds since `clock` started.
inline double elapsedMs(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// `marks`: the steps before the window's ("application=1.0 engine=2.0 ...").
inline void reportFirstFrame(QQuickWindow* window, const QElapsedTimer& clock, const QByteArray& marks = {})
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&clock, connection, marks] {
        QObject::disconnect(*connection);
        const bool exit = qgetenv("CQ_EXIT_AFTER_FIRST_FRAME") == "1";
        if (!exit && qgetenv("CQ_REPORT_FIRST_FRAME") != "1")
            return;
        std::printf("startup-ms %sframe=%.1f\n", marks.constData(), elapsedMs(clock));
        std::fflush(stdout);
        if (exit)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
}

// A reference program's whole run: an application object, a QML engine that
// loads `qml` (a window), and that window's first frame reported. `clock` was
// started first thing in main(), as the application's own clock is.
inline int runReference(int argc, char* argv[], const QElapsedTimer& clock, const QByteArray& qml)
{
    QApplication application(argc, argv);
    QByteArray marks = "application=" + QByteArray::number(elapsedMs(clock), 'f', 1);
    QQmlApplicationEngine engine;
    marks += " engine=" + QByteArray::number(elapsedMs(clock), 'f', 1);
    engine.loadData(qml);
    marks += " window=" + QByteArray::number(elapsedMs(clock), 'f', 1) + ' ';
    const QList<QObject*> roots = engine.rootObjects();
    auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (window == nullptr)
        return 1;
    reportFirstFrame(window, clock, marks);
    return QApplication::exec();
}

} // namespace CQ::Bench
