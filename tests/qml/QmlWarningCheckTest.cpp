// Interface test programs fail on a QML warning no test declared, and only
// on those: runs programs that provoke one and reads their exit and output.
#include "../shell/ShellTestMain.h"
#include "support/TestTime.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

// Each data row runs a whole test program as a child process, because the verdict under test is
// that program's own exit code, given after its tests have ended.
class QmlWarningCheckTest final : public QObject
{
    Q_OBJECT

private slots:
    void programFailsOnUndeclaredWarning_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("fails");
        QTest::newRow("quick test, undeclared")
            << QStringLiteral(CQ_QML_WARNING_QUICK) << QStringList{} << true;
        // The argument names the one test function the Qt Test child runs, so the declared and
        // undeclared cases can't mix in one exit code.
        QTest::newRow("qt test, undeclared")
            << QStringLiteral(CQ_QML_WARNING_QT) << QStringList{QStringLiteral("undeclaredWarning")} << true;
        QTest::newRow("qt test, declared")
            << QStringLiteral(CQ_QML_WARNING_QT) << QStringList{QStringLiteral("declaredWarning")} << false;
    }

    void programFailsOnUndeclaredWarning()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, fails);
        QProcess process;
        // Warnings and totals may come on different channels; merging them lets one string hold
        // both.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        // Also false when the program could not start, hence errorString() as the message.
        QVERIFY2(process.waitForFinished(static_cast<int>(CQ::Test::scaled(CQ::Test::kWait * 3).count())),
                 qPrintable(process.errorString()));
        const QString output = QString::fromLocal8Bit(process.readAll());
        // A crash must be ruled out first, or its exit code could pass for the expected failure.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // The tests themselves pass: only the warning decides.
        QVERIFY2(output.contains(QStringLiteral(", 0 failed")), qPrintable(output));
        // Checked in the declared row too: exit code 0 proves nothing unless the warning really
        // occurred.
        QVERIFY2(output.contains(QStringLiteral("Cannot read property 'length' of undefined")),
                 qPrintable(output));
        QCOMPARE(process.exitCode() != 0, fails);
        QCOMPARE(output.contains(QStringLiteral("QML warning(s) no test expected")), fails);
    }
};

CQ_SHELL_TEST_MAIN(QmlWarningCheckTest)
#include "QmlWarningCheckTest.moc"
