// The start-up benchmark's floor: the least a Qt Quick application does
// before its first frame (an application object, a QML engine and an empty
// 370 x 560 window). It reports its first frame as the application does
// (FirstFrameReport.h). It links nothing of ours, so no static
// initialisation of the kernel counts.

#include "FirstFrameReport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QList>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

int main(int argc, char* argv[])
{
    QElapsedTimer clock;
    clock.start();

    QApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick 2.15; import QtQuick.Window 2.15;"
                    " Window { visible: true; width: 370; height: 560 }");
    const QList<QObject*> roots = engine.rootObjects();
    auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (window == nullptr)
        return 1;
    CQ::Bench::reportFirstFrame(window, clock);
    return QApplication::exec();
}
