#pragma once

// The waits of the QML tests on the one scale (support/TestTime.h): a
// singleton the Qt Quick Test mains register before the tests load, used by
// every tst_*.qml for its tryCompare, tryVerify and SignalSpy deadlines:
//
//     import CQTest 1.0
//     tryCompare(dialog, "opened", true, TestTime.wait)        // kWait, scaled
//     tryVerify(function() { ... }, TestTime.scaled(60000), "no reply")
//
// Header-only (no moc): the singleton is a plain JavaScript object.

#include "../TestTime.h"

#include <QJSEngine>
#include <QJSValue>
#include <QQmlEngine>
#include <QString>
#include <QtQml>

namespace CQ::Test {

/// Registers CQTest 1.0's TestTime: `wait` (kWait scaled, in ms), `scale`,
/// and `scaled(ms)`. Call once, before the QML tests load.
inline void registerQmlTestTime()
{
    qmlRegisterSingletonType("CQTest", 1, 0, "TestTime", [](QQmlEngine*, QJSEngine* js) -> QJSValue {
        QJSValue time = js->newObject();
        time.setProperty(QStringLiteral("scale"), timeScale());
        time.setProperty(QStringLiteral("wait"), scaledMs(kWaitMs));
        time.setProperty(
            QStringLiteral("scaled"),
            js->evaluate(
                QStringLiteral("(function(ms) { return Math.ceil(ms * %1) })").arg(timeScale(), 0, 'g', 17)));
        return time;
    });
}

} // namespace CQ::Test
