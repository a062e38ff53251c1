#pragma once

#include "App/ShellSetup.h"
#include "support/shell/QmlWarnings.h"

#include <cstdio>

#include <QApplication>
#include <QByteArray>
#include <QtTest>

namespace CQ::Test {

/// True when tests/shell/isolated-run.sh started this process (its HOME is
/// the one the script made).
inline bool runsIsolated()
{
    const QByteArray home = qgetenv("CQ_ISOLATED_HOME");
    return !home.isEmpty() && home == qgetenv("HOME");
}

} // namespace CQ::Test

/// The main function of a shell test: refuses to run outside
/// isolated-run.sh (the shell would write into the user's own settings,
/// logs and keyring), names the application as the entry point does, makes a
/// QApplication (offscreen under ctest) and loads the shell's resources;
/// fails when a QML warning no test expected was seen (QmlWarnings.h).
#define CQ_SHELL_TEST_MAIN(TestClass)                                                                        \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        if (!CQ::Test::runsIsolated()) {                                                                     \
            std::fputs("run through tests/shell/isolated-run.sh (or ctest)\n", stderr);                      \
            return 2;                                                                                        \
        }                                                                                                    \
        Shell::setApplicationIdentity();                                                                     \
        QApplication application(argc, argv);                                                                \
        Shell::initResources();                                                                              \
        return CQ::Test::QmlWarningCheck().run<TestClass>(argc, argv);                                       \
    }
