#pragma once

// What the editor's QML test mains share. The fixture object is Qt Quick
// Test's setup object (its hooks called by name) and starts a rig over the
// development server in its applicationAvailable():
//
//     void qmlEngineAvailable(QQmlEngine* engine) { CQ::Test::QmlWarningCheck::watch(engine); ... }
//     void applicationAvailable()
//     {
//         if (!CQ::Test::startRig(m_folder, m_rig, m_error))
//             return;
//         ...
//     }
//     int main(int argc, char** argv)
//     {
//         return CQ::Test::runEditorQuickTests<FrameFixture>(argc, argv, "FrameItemQml",
//                                                           QUICK_TEST_SOURCE_DIR);
//     }
#include "App/QmlRegistrations.h"
#include "App/ShellSetup.h"
#include "support/shell/QmlTestTime.h"
#include "support/shell/QmlWarnings.h"
#include "support/shell/ShellTestApp.h"

#include <optional>

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QtQuickTest>

namespace CQ::Test {

/// Makes `rig` (an EditorRig or StepsRig) over `folder` and starts it; false
/// with `error` set when the folder is missing or the start failed.
template <class Rig>
bool startRig(const QTemporaryDir& folder, std::optional<Rig>& rig, QString& error)
{
    if (!folder.isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    rig.emplace(folder.path());
    if (!rig->start()) {
        error = rig->error();
        return false;
    }
    return true;
}

/// The whole of an editor QML test main: the shell's test environment, the
/// application with the shell's set-up and registrations, the tests' wait
/// deadlines (CQTest's TestTime), then Qt Quick Test
/// with a `Fixture`, made after the application, as its setup object. The
/// fixture's qmlEngineAvailable() hands each engine to
/// QmlWarningCheck::watch(): the program fails when one warned and no test
/// expected it.
template <class Fixture>
int runEditorQuickTests(int argc, char** argv, const char* name, const char* sourceDir)
{
    ShellTestEnvironment environment;
    Shell::setApplicationIdentity();
    QApplication application(argc, argv);
    Shell::prepareApplication();
    QmlRegistrations::registerTypes();
    CQ::Test::registerQmlTestTime();
    QmlWarningCheck qmlWarnings;
    Fixture fixture;
    return qmlWarnings.verdict(quick_test_main_with_setup(argc, argv, name, sourceDir, &fixture));
}

} // namespace CQ::Test
