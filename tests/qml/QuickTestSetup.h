#pragma once

// What the QML test mains share: runQuickTests() checks that the binary runs
// isolated, names the application, makes a QApplication (QtQuick.Dialogs
// needs widgets) before Qt Quick Test, loads the shell's resources and
// registrations, and publishes a recording application controller plus the
// main's own stand-ins to every test engine, with a watcher that records
// each message box shown and ends it ("messageBoxes"), and registers the
// tests' wait deadlines (CQTest's TestTime). The program fails when a test
// engine warned and no test expected it (QmlWarnings.h). A main names its
// stand-ins in a struct:
//
//     struct StandIns {
//         RecordingSignInController signIn;
//         QuickTestSetup::Published published() { return {{"signInController", &signIn}}; }
//     };
//     int main(int argc, char** argv)
//     {
//         return runQuickTests<StandIns>(argc, argv, "LoginQml", QUICK_TEST_SOURCE_DIR);
//     }
#include "../shell/ShellTestMain.h"
#include "App/QmlRegistrations.h"
#include "App/ShellSetup.h"
#include "RecordingAppController.h"
#include "Services/ResourceImageProvider.h"
#include "support/shell/MessageBoxWatcher.h"
#include "support/shell/QmlTestTime.h"
#include "support/shell/QmlWarnings.h"

#include <cstdio>
#include <utility>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <QtQuickTest>

/// The avatars' image provider of the tests ("myprovider"): a grey square
/// for any name, without the network.
class StandInImageProvider final : public QQuickImageProvider
{
public:
    StandInImageProvider()
        : QQuickImageProvider(QQuickImageProvider::Image)
    {}

    QImage requestImage(const QString&, QSize* size, const QSize&) override
    {
        QImage image(36, 36, QImage::Format_RGB32);
        image.fill(QColor(0xc0, 0xc0, 0xc0));
        if (size != nullptr)
            *size = image.size();
        return image;
    }
};

/// Qt Quick Test's setup object: publishes `published` (borrowed; they
/// outlive the tests), its own "appController" and "messageBoxes" on each
/// new engine, and gives it the stand-in avatars' provider and the
/// application's own resource images' provider.
class QuickTestSetup final : public QObject
{
    Q_OBJECT

public:
    using Published = std::vector<std::pair<const char*, QObject*>>;

    explicit QuickTestSetup(Published published)
        : m_published(std::move(published))
    {}

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        CQ::Test::QmlWarningCheck::watch(engine);
        engine->addImageProvider(QStringLiteral("myprovider"), new StandInImageProvider);
        engine->addImageProvider(QString::fromLatin1(ResourceImageProvider::Name), new ResourceImageProvider);
        for (const auto& [name, object] : m_published)
            engine->rootContext()->setContextProperty(QString::fromUtf8(name), object);
        engine->rootContext()->setContextProperty(QStringLiteral("appController"), &m_app);
        engine->rootContext()->setContextProperty(QStringLiteral("messageBoxes"), &m_messageBoxes);
    }

private:
    Published m_published;
    RecordingAppController m_app;
    MessageBoxWatcher m_messageBoxes;
};

/// The whole of a QML test main: `StandIns` is made after the application
/// and lives until the tests end; its published() lists what to publish.
template <typename StandIns>
int runQuickTests(int argc, char** argv, const char* name, const char* sourceDir)
{
    if (!CQ::Test::runsIsolated()) {
        std::fputs("run through tests/shell/isolated-run.sh (or ctest)\n", stderr);
        return 2;
    }
    Shell::setApplicationIdentity();
    QApplication application(argc, argv);
    Shell::initResources();
    QmlRegistrations::registerTypes();
    CQ::Test::registerQmlTestTime();
    CQ::Test::QmlWarningCheck qmlWarnings;
    StandIns standIns;
    QuickTestSetup setup(standIns.published());
    return qmlWarnings.verdict(quick_test_main_with_setup(argc, argv, name, sourceDir, &setup));
}
