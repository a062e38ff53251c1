// The application in its own process on an X server of its own, signed in by itself (a remembered password)
// against the development server in this process; then the X server ends, as when a desktop session ends.
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "ShellTestFiles.h"
#include "XWindows.h"
#include "support/TestTime.h"
#include "support/shell/DemoServerSession.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"

#include <optional>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The server's first start, the application's start, its sign-in and its end, with room under the test's own
// time-out.
const int kDeadlineMs = CQ::Test::scaledMs(60000);

} // namespace

class DisplayLossTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    std::optional<CQ::Test::DemoServerSession> m_demo;

    // Starts Xvfb on a display number it chooses itself; the display's name, else empty.
    static QString startXServer(QProcess& server)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return {};
        server.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1024x768x24"),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray number;
        while (!number.endsWith('\n') && server.waitForReadyRead(kDeadlineMs))
            number += server.readAllStandardOutput();
        number = number.trimmed();
        return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_demo.emplace(m_folder.path());
        QVERIFY2(m_demo->error().isEmpty(), qPrintable(m_demo->error()));
    }

    void cleanupTestCase() { m_demo.reset(); }

    void lostDisplayEndsAsAQuitDoes()
    {
        // The demo account remembered: the application signs in by itself behind its splash window, its
        // session on the push stream, and shows its main window. The X server ends: the application ends
        // by Qt's exit on a broken connection (status 1), without an abort, its exit routine run (the
        // closing line in its log) and nothing left for static destruction to trip over (no listener
        // removed from a session already gone).
        TLSettings& settings = TLSettings::instance();
        settings.setEmail(CQ::Test::DemoServerSession::demoLogin());
        QVERIFY(settings.setPassword(CQ::Test::DemoServerSession::demoPassword().toStdString()));
        QVERIFY(settings.setValue(QString::fromUtf8(SettingsKeys::RememberMe), true));
        CQ::Test::removeApplicationLogs();

        QProcess xServer;
        const QString display = startXServer(xServer);
        if (display.isEmpty() && xServer.state() == QProcess::NotRunning)
            QSKIP("no Xvfb to run the application on");
        QVERIFY2(!display.isEmpty(), "Xvfb named no display");

        QProcess application;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("CQ_SERVER_PROFILE"), m_demo->profilePath());
        // The application keeps its controller and QML engine until the process ends, by design.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        application.setProcessEnvironment(environment);
        application.setProcessChannelMode(QProcess::MergedChannels);
        application.start(QStringLiteral(CQ_APPLICATION), QStringList());
        QVERIFY(application.waitForStarted(kDeadlineMs));
        const bool signedIn = m_demo->waitForPushStream(kDeadlineMs);
        if (!signedIn)
            application.kill();
        QVERIFY2(signedIn, qPrintable(QString::fromUtf8(application.readAll())));
        // The main window (the splash window is narrower) on the screen.
        const bool mainWindow = CQ::Test::Quick::waitFor(
            [&] { return CQ::Test::showsWindow(display, QStringLiteral("Tolvenard Quill"), 900); },
            kDeadlineMs);
        if (!mainWindow)
            application.kill();
        QVERIFY2(mainWindow, qPrintable(QString::fromUtf8(application.readAll())));
        // The screen as the user leaves it (ImageMagick's import, where there is one).
        const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
        const QString screenshot = CQ::Test::Quick::screenshotPath(QStringLiteral("display-before-loss.png"));
        if (!import.isEmpty() && !screenshot.isEmpty())
            QProcess::execute(import, {QStringLiteral("-display"), display, QStringLiteral("-window"),
                                       QStringLiteral("root"), screenshot});

        xServer.terminate();
        QVERIFY(xServer.waitForFinished(kDeadlineMs));
        const bool ended = application.waitForFinished(kDeadlineMs);
        if (!ended)
            application.kill();
        const QString output = QString::fromUtf8(application.readAll());
        QVERIFY2(ended, qPrintable(output));
        QVERIFY2(application.exitStatus() == QProcess::NormalExit && application.exitCode() == 1,
                 qPrintable(QStringLiteral("status %1, code %2: %3")
                                .arg(application.exitStatus())
                                .arg(application.exitCode())
                                .arg(output)));
        QVERIFY2(output.contains(QStringLiteral("The X11 connection broke")), qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("terminate called")), qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("bad_weak_ptr")), qPrintable(output));
        const QString log = CQ::Test::newestApplicationLog();
        QVERIFY2(log.contains(QStringLiteral("The display is gone")), qPrintable(log));
        QVERIFY2(log.trimmed().endsWith(QStringLiteral("Application closed correctly!")), qPrintable(log));
    }
};

CQ_SHELL_APP_TEST_MAIN(DisplayLossTest)
#include "DisplayLossTest.moc"
