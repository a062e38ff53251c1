// A Qt Test program whose functions make a QML object that warns, once
// without and once after declaring the warning; QmlWarningCheckTest runs it
// one function at a time.
#include "support/shell/QmlWarnings.h"
#include "support/shell/ShellTestApp.h"

#include <memory>

#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

class QmlWarningQtChild final : public QObject
{
    Q_OBJECT

private slots:
    void undeclaredWarning() { makeWarningObject(); }

    void declaredWarning()
    {
        CQ::Test::QmlWarningCheck::expect(QRegularExpression(
            QStringLiteral(R"(Provoking\.qml:\d+: TypeError: Cannot read property 'length' of undefined)")));
        makeWarningObject();
    }

private:
    static void makeWarningObject()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick 2.15\nItem { property var missing; property int size: missing.length }\n",
            QUrl(QStringLiteral("qrc:/provoking/Provoking.qml")));
        const std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item != nullptr, qPrintable(component.errorString()));
    }
};

CQ_SHELL_APP_TEST_MAIN(QmlWarningQtChild)
#include "QmlWarningQtChild.moc"
