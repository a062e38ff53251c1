// The start-up benchmark's reference: the least a Qt Quick application does
// before its first frame (an application object, a QML engine and an empty
// 370 x 560 window). Like the application, with CQ_EXIT_AFTER_FIRST_FRAME=1
// it prints "startup-ms frame=<ms>" after its first frame and exits with 0.
// It links nothing of ours, so no static initialisation of the kernel counts.

#include <cstdio>
#include <memory>

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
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

    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&clock, connection] {
        QObject::disconnect(*connection);
        if (qgetenv("CQ_EXIT_AFTER_FIRST_FRAME") != "1")
            return;
        std::printf("startup-ms frame=%.1f\n", static_cast<double>(clock.nsecsElapsed()) / 1e6);
        std::fflush(stdout);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    return QApplication::exec();
}
