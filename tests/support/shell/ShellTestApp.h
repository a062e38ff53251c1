#pragma once

#include "App/ShellSetup.h"
#include "support/shell/QmlWarnings.h"

#include <memory>

#include <QApplication>
#include <QtTest>

class QTemporaryDir;

namespace CQ::Test {

/// The environment of an interface test made before anything reads it: when
/// ctest's isolated-run.sh did not start the process, a HOME, XDG folders and
/// a temporary folder of its own (removed with this object); the offscreen
/// platform and the software renderer unless the environment names others.
class ShellTestEnvironment
{
public:
    ShellTestEnvironment();
    ~ShellTestEnvironment();
    ShellTestEnvironment(const ShellTestEnvironment&) = delete;
    ShellTestEnvironment& operator=(const ShellTestEnvironment&) = delete;

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

} // namespace CQ::Test

/// The start of an interface test's main function: when ctest's isolated-run.sh did not start
/// it, makes a HOME, XDG folders and a temporary folder of its own (removed at exit) before
/// anything reads them; offscreen with the software renderer unless the environment says
/// otherwise; then the application as the entry point prepares it (identity, QApplication,
/// Shell::prepareApplication()).
#define CQ_SHELL_APP_TEST_PREPARE(argc, argv)                                                                \
    CQ::Test::ShellTestEnvironment environment;                                                              \
    Shell::setApplicationIdentity();                                                                         \
    QApplication application(argc, argv);                                                                    \
    Shell::prepareApplication()

/// The main function of an interface test: prepared as above, then runs `TestClass`; fails
/// when a QML warning no test expected was seen (QmlWarnings.h).
#define CQ_SHELL_APP_TEST_MAIN(TestClass)                                                                    \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        CQ_SHELL_APP_TEST_PREPARE(argc, argv);                                                               \
        return CQ::Test::QmlWarningCheck().run<TestClass>(argc, argv);                                       \
    }
