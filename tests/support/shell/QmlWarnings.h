#pragma once

// Interface test programs fail on any QML warning a test did not declare.
// A main makes one QmlWarningCheck after its application and returns
// check.verdict(result): non-zero, with the warnings printed, when one was
// seen. Two ways in:
//  - Qt Test programs run through check.exec(&test, argc, argv): Qt Test's
//    own message handler does not pass messages on while it logs, so the
//    check's handler sits under it outside the run and on top of it during
//    the run (chaining to it, so the log still shows every message);
//  - Qt Quick Test programs call check.watch(engine) for each test engine,
//    which records the engine's warnings.
// A test that provokes a warning on purpose declares it first with
// QmlWarningCheck::expect(pattern) (QTest::ignoreMessage() or a TestCase's
// ignoreWarning() alone does not declare it here). Header only: the shell's tests that link
// no test support library use it too.
#include <cstdio>

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QQmlEngine>
#include <QQmlError>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <QtTest>

namespace CQ::Test {

class QmlWarningCheck
{
public:
    QmlWarningCheck()
    {
        QMutexLocker lock(&state().mutex);
        state().active = true;
    }

    ~QmlWarningCheck()
    {
        if (m_underInstalled)
            qInstallMessageHandler(state().underNext);
        QMutexLocker lock(&state().mutex);
        state().active = false;
        state().seen.clear();
        state().expected.clear();
    }

    QmlWarningCheck(const QmlWarningCheck&) = delete;
    QmlWarningCheck& operator=(const QmlWarningCheck&) = delete;

    /// A warning the running test provokes on purpose: every QML warning
    /// matching `pattern` from now on is not held against the program.
    static void expect(const QRegularExpression& pattern)
    {
        QMutexLocker lock(&state().mutex);
        state().expected.append(pattern);
    }

    /// True when `file` (a message's context) or the start of `message`
    /// names a QML document.
    static bool fromQml(const char* file, const QString& message)
    {
        static const QRegularExpression document(QStringLiteral(R"(^(qrc:|file:|/)\S*\.qml(:\d+)?)"));
        if (file != nullptr && document.match(QString::fromUtf8(file)).hasMatch())
            return true;
        return document.match(message).hasMatch();
    }

    /// Runs a Qt Test object as QTest::qExec() does, recording QML
    /// warnings throughout.
    int exec(QObject* test, int argc, char** argv)
    {
        installUnder();
        QTest::qInit(test, argc, argv);
        // Qt Test's handler is now installed: go on top of it for the run.
        QtMessageHandler previous = qInstallMessageHandler(&QmlWarningCheck::onTop);
        if (previous != &QmlWarningCheck::onTop)
            state().onTopNext = previous;
        const int result = QTest::qRun();
        QTest::qCleanup(); // puts back the handler under Qt Test's
        return result;
    }

    /// Records the warnings of `engine` (a Qt Quick Test engine).
    static void watch(QQmlEngine* engine)
    {
        QObject::connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError>& errors) {
            for (const QQmlError& error : errors)
                record(error.toString());
        });
    }

    /// Runs the Qt Test class `TestClass` under the check and gives the
    /// program's exit code: the test's result, or a failure when an
    /// undeclared QML warning was seen (the test object goes first, so its
    /// windows' teardown is watched too).
    template <class TestClass>
    int run(int argc, char** argv)
    {
        int result = 0;
        {
            TestClass test;
            result = exec(&test, argc, argv);
        }
        return verdict(result);
    }

    /// `result` when no undeclared QML warning was seen; otherwise prints
    /// them and returns a failure.
    int verdict(int result) const
    {
        QStringList seen;
        {
            QMutexLocker lock(&state().mutex);
            seen = state().seen;
        }
        if (seen.isEmpty())
            return result;
        std::fprintf(stderr, "FAIL: %d QML warning(s) no test expected:\n", static_cast<int>(seen.size()));
        for (const QString& line : seen)
            std::fprintf(stderr, "  %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
        return result != 0 ? result : 1;
    }

private:
    struct State
    {
        QMutex mutex;
        bool active = false;
        QStringList seen;
        QList<QRegularExpression> expected;
        QtMessageHandler underNext = nullptr;
        QtMessageHandler onTopNext = nullptr;
    };

    static State& state()
    {
        static State s;
        return s;
    }

    static void record(const QString& message)
    {
        QMutexLocker lock(&state().mutex);
        if (!state().active)
            return;
        for (const QRegularExpression& pattern : qAsConst(state().expected)) {
            if (pattern.match(message).hasMatch())
                return;
        }
        state().seen.append(message);
    }

    static void note(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg && fromQml(context.file, message))
            record(message);
    }

    static void under(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        note(type, context, message);
        state().underNext(type, context, message);
    }

    static void onTop(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        note(type, context, message);
        state().onTopNext(type, context, message);
    }

    void installUnder()
    {
        if (m_underInstalled)
            return;
        state().underNext = qInstallMessageHandler(&QmlWarningCheck::under);
        m_underInstalled = true;
    }

    bool m_underInstalled = false;
};

} // namespace CQ::Test
