// The QML tests' entry point: names the application and makes a
// QApplication (QtQuick.Dialogs needs widgets) before Qt Quick Test, loads
// the shell's resources and registrations, and publishes recording
// stand-ins of the two controllers to every test engine.
#include "../shell/ShellTestMain.h"
#include "RecordingAppController.h"
#include "RecordingSignInController.h"
#include "Shell/QmlRegistrations.h"
#include "Shell/ShellSetup.h"

#include <cstdio>

#include <QApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("signInController"), &m_signIn);
        engine->rootContext()->setContextProperty(QStringLiteral("appController"), &m_app);
    }

private:
    RecordingSignInController m_signIn;
    RecordingAppController m_app;
};

int main(int argc, char** argv)
{
    if (!CQ::Test::runsIsolated()) {
        std::fputs("run through tests/shell/isolated-run.sh (or ctest)\n", stderr);
        return 2;
    }
    Shell::setApplicationIdentity();
    QApplication application(argc, argv);
    Shell::initResources();
    QmlRegistrations::registerTypes();
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "LoginQml", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "QuickTestMain.moc"
