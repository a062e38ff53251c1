// The start-up benchmark's floor: the least a Qt Quick application does
// before its first frame (an application object, a QML engine and an empty
// 370 x 560 window). It reports its first frame as the application does
// (FirstFrameReport.h). It links nothing of ours, so no static
// initialisation of the kernel counts.

#include "FirstFrameReport.h"

#include <QElapsedTimer>

int main(int argc, char* argv[])
{
    QElapsedTimer clock;
    clock.start();

    return CQ::Bench::runReference(argc, argv, clock,
                                   "import QtQuick 2.15; import QtQuick.Window 2.15;"
                                   " Window { visible: true; width: 370; height: 560 }");
}
