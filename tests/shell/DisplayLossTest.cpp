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

#include <algorithm>
#include <optional>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVector>
#include <QtTest>

namespace {

// The server's first start, the application's start, its sign-in and its end, with room under the test's own
// time-out.
const int kDeadlineMs = CQ::Test::scaledMs(60000);

// The main window's title and its least width (the splash window is narrower).
const QString kMainTitle = QStringLiteral("Tolvenard Quill");
const int kMainWidth = 900;

// The drafts of the drawings the application keeps (any user's), under the documents folder.
QStringList drawingDrafts()
{
    QStringList found;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDirIterator files(documents, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.contains(QStringLiteral("/drafts/")))
            found << path;
    }
    return found;
}

// A zigzag across the signature pad of the main window at its first size, from `from` pixels in.
QVector<QPoint> zigzag(int from, int count)
{
    QVector<QPoint> points;
    for (int i = 0; i < count; ++i)
        points << QPoint(300 + (from + i * 23) % 300, 320 + (i % 2 ? 30 : -30));
    return points;
}

// The dark pixels of `window` in the band the zigzag covers: a blank pad has none to speak of.
int inkOfZigzag(const QImage& window)
{
    int ink = 0;
    for (int y = 290; y <= 350 && y < window.height(); ++y) {
        for (int x = 300; x < 600 && x < window.width(); ++x) {
            if (qGray(window.pixel(x, y)) < 128)
                ++ink;
        }
    }
    return ink;
}

// Whether `window` shows "My signature" chosen in the main menu (its row in the menu's blue).
bool showsSignatureScreen(const QImage& window)
{
    if (window.width() <= 20 || window.height() <= 170)
        return false;
    const QRgb row = window.pixel(20, 170);
    return qBlue(row) > 150 && qRed(row) < 100;
}

// Ink enough for a stroke across the band, as against the pad's dashed lines or a label's few
// pixels.
const int kDrawnInk = 400;

} // namespace

class DisplayLossTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    std::optional<CQ::Test::DemoServerSession> m_demo;

    // Starts Xvfb on a display number it chooses itself; the display's name, else empty. The
    // server lives until it is terminated: by default it resets whenever its last client
    // leaves, and a connection that meets a reset is refused, so the application starting
    // while a look at the screen had just closed the only connection could not connect.
    static QString startXServer(QProcess& server)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return {};
        server.start(program,
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QByteArray number;
        while (!number.endsWith('\n') && server.waitForReadyRead(kDeadlineMs))
            number += server.readAllStandardOutput();
        number = number.trimmed();
        return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
    }

    // The application started on `display` with `extra` in its environment and `without` out of it.
    void startApplication(QProcess& application, const QString& display, const QProcessEnvironment& extra,
                          const QStringList& without = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : without)
            environment.remove(name);
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("CQ_SERVER_PROFILE"), m_demo->profilePath());
        // The application keeps its controller and QML engine until the process ends, by design.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        environment.insert(extra);
        application.setProcessEnvironment(environment);
        application.setProcessChannelMode(QProcess::MergedChannels);
        application.start(QStringLiteral(CQ_APPLICATION), QStringList());
    }

    // Signs the demo account in by itself at the next start (a remembered password).
    static bool rememberDemoAccount()
    {
        TLSettings& settings = TLSettings::instance();
        settings.setEmail(CQ::Test::DemoServerSession::demoLogin());
        return settings.setPassword(CQ::Test::DemoServerSession::demoPassword().toStdString()) &&
               settings.setValue(QString::fromUtf8(SettingsKeys::RememberMe), true);
    }

    // Why one run of lostDisplayWhileDrawing() failed; empty when it ended as it should.
    QString lossWhileDrawing()
    {
        CQ::Test::removeApplicationLogs();
        for (const QString& draft : drawingDrafts())
            QFile::remove(draft);
        QProcess xServer;
        const QString display = startXServer(xServer);
        if (display.isEmpty())
            return QStringLiteral("Xvfb named no display");
        QProcess application;
        // The scene graph renders on a thread of its own through OpenGL (Mesa on the X server), not
        // the software backend the interface tests use, and meets the broken connection in a buffer
        // swap while the stroke is drawn.
        startApplication(application, display, openGlThreaded(), {QStringLiteral("QT_QUICK_BACKEND")});
        if (!application.waitForStarted(kDeadlineMs))
            return QStringLiteral("the application did not start");
        const auto fail = [&](const QString& why) {
            application.kill();
            application.waitForFinished(kDeadlineMs);
            return why + QStringLiteral(": ") + QString::fromUtf8(application.readAll());
        };
        if (!CQ::Test::Quick::waitFor([&] { return CQ::Test::showsWindow(display, kMainTitle, kMainWidth); },
                                      kDeadlineMs))
            return fail(QStringLiteral("no main window"));
        // "My signature" chosen in the menu, as a user clicks it, until the screen shows; then a
        // stroke on its pad, the button held, until the stroke's draft is on disk.
        if (!chooseSignatureScreen(display))
            return fail(QStringLiteral("no signature screen"));
        int from = 0;
        bool press = true;
        const auto drawOn = [&](int count) {
            CQ::Test::dragInWindow(display, kMainTitle, kMainWidth, zigzag(from, count), false, press);
            press = false;
            from += count * 23;
        };
        const bool drawing = CQ::Test::Quick::waitFor(
            [&] {
                drawOn(12);
                return !drawingDrafts().isEmpty();
            },
            kDeadlineMs);
        if (!drawing)
            return fail(QStringLiteral("the stroke made no draft"));
        if (!rendersOnOpenGlThread(application.processId()))
            return fail(QStringLiteral("the scene graph does not render through OpenGL on its own thread"));
        // The stroke on the screen as the user sees it, drawn on the render thread.
        QImage shown;
        const bool onScreen = CQ::Test::Quick::waitFor(
            [&] {
                drawOn(4);
                shown = CQ::Test::grabWindow(display, kMainTitle, kMainWidth);
                return inkOfZigzag(shown) >= kDrawnInk;
            },
            kDeadlineMs);
        if (!shown.isNull())
            CQ::Test::Quick::saveScreenshot(shown, QStringLiteral("display-loss-drawing.png"));
        if (!onScreen)
            return fail(QStringLiteral("the stroke is not on the screen"));
        // More of the stroke, button held, and the display goes while it is drawn.
        drawOn(200);
        xServer.terminate();
        if (!xServer.waitForFinished(kDeadlineMs))
            return fail(QStringLiteral("Xvfb did not end"));
        const bool ended = application.waitForFinished(kDeadlineMs);
        if (!ended)
            return fail(QStringLiteral("the application did not end"));
        const QString output = QString::fromUtf8(application.readAll());
        if (application.exitStatus() != QProcess::NormalExit || application.exitCode() != 1)
            return QStringLiteral("status %1, code %2: %3")
                .arg(application.exitStatus())
                .arg(application.exitCode())
                .arg(output.right(4000));
        for (const char* fault : {"terminate called", "bad_weak_ptr", "AddressSanitizer", "runtime error"}) {
            if (output.contains(QLatin1String(fault)))
                return QStringLiteral("%1: %2").arg(QLatin1String(fault), output.right(4000));
        }
        const QString log = CQ::Test::newestApplicationLog();
        if (!log.contains(QStringLiteral("The display is gone")) ||
            !log.trimmed().endsWith(QStringLiteral("Application closed correctly!")))
            return QStringLiteral("no closing line: ") + log.right(2000);
        if (drawingDrafts().isEmpty())
            return QStringLiteral("the drawing's draft is gone");
        return drawingBack();
    }

    // "My signature" clicked in the main menu on `display` until the screen shows; false when it
    // does not.
    static bool chooseSignatureScreen(const QString& display)
    {
        return CQ::Test::Quick::waitFor(
            [&] {
                CQ::Test::dragInWindow(display, kMainTitle, kMainWidth, {QPoint(97, 170)}, true);
                return showsSignatureScreen(CQ::Test::grabWindow(display, kMainTitle, kMainWidth));
            },
            kDeadlineMs);
    }

    // The environment of a run on the threaded OpenGL render loop.
    static QProcessEnvironment openGlThreaded()
    {
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("threaded"));
        return extra;
    }

    // Whether process `pid` has the scene graph's OpenGL render thread (the software backend's is
    // another) and a Mesa driver loaded: what its threads and mappings say.
    static bool rendersOnOpenGlThread(qint64 pid)
    {
        const QString process = QStringLiteral("/proc/%1").arg(pid);
        bool renderThread = false;
        QDirIterator tasks(process + QStringLiteral("/task"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext() && !renderThread) {
            QFile name(tasks.next() + QStringLiteral("/comm"));
            renderThread = name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "QSGRenderThread";
        }
        QFile maps(process + QStringLiteral("/maps"));
        return renderThread && maps.open(QIODevice::ReadOnly) && maps.readAll().contains("_dri.so");
    }

    // The next start, on a new X server, as the user comes back: "My signature" shows the drawing
    // that was being drawn. Why not, else empty.
    QString drawingBack()
    {
        QProcess xServer;
        const QString display = startXServer(xServer);
        if (display.isEmpty())
            return QStringLiteral("Xvfb named no display for the next start");
        QProcess application;
        startApplication(application, display, openGlThreaded(), {QStringLiteral("QT_QUICK_BACKEND")});
        const auto end = [&](const QString& why) {
            application.kill();
            application.waitForFinished(kDeadlineMs);
            xServer.terminate();
            xServer.waitForFinished(kDeadlineMs);
            return why.isEmpty() ? why
                                 : why + QStringLiteral(": ") + QString::fromUtf8(application.readAll());
        };
        if (!application.waitForStarted(kDeadlineMs))
            return QStringLiteral("the application did not start again");
        if (!CQ::Test::Quick::waitFor([&] { return CQ::Test::showsWindow(display, kMainTitle, kMainWidth); },
                                      kDeadlineMs))
            return end(QStringLiteral("no main window at the next start"));
        if (!chooseSignatureScreen(display))
            return end(QStringLiteral("no signature screen at the next start"));
        QImage shown;
        const bool back = CQ::Test::Quick::waitFor(
            [&] {
                shown = CQ::Test::grabWindow(display, kMainTitle, kMainWidth);
                return inkOfZigzag(shown) >= kDrawnInk;
            },
            kDeadlineMs);
        if (!shown.isNull())
            CQ::Test::Quick::saveScreenshot(shown, QStringLiteral("display-loss-drawing-back.png"));
        return end(back ? QString()
                        : QStringLiteral("the drawing is not back at the next start (%1 dark pixels)")
                              .arg(inkOfZigzag(shown)));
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
        QVERIFY(rememberDemoAccount());
        CQ::Test::removeApplicationLogs();

        QProcess xServer;
        const QString display = startXServer(xServer);
        if (display.isEmpty() && xServer.state() == QProcess::NotRunning)
            QSKIP("no Xvfb to run the application on");
        QVERIFY2(!display.isEmpty(), "Xvfb named no display");

        QProcess application;
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        startApplication(application, display, extra);
        QVERIFY(application.waitForStarted(kDeadlineMs));
        const bool signedIn = m_demo->waitForPushStream(kDeadlineMs);
        if (!signedIn)
            application.kill();
        QVERIFY2(signedIn, qPrintable(QString::fromUtf8(application.readAll())));
        // The main window (the splash window is narrower) on the screen.
        const bool mainWindow = CQ::Test::Quick::waitFor(
            [&] { return CQ::Test::showsWindow(display, kMainTitle, kMainWidth); }, kDeadlineMs);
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

    void lostDisplayWhileDrawing()
    {
        // The demo account signed in by itself, its main window on "My signature" with a stroke being
        // drawn, the scene graph on its render thread; the X server ends, so that the GUI thread and
        // the render thread both meet the broken connection. Every run ends with Qt's status 1, no
        // crash or abort, the closing line last in its log, the drawing's draft on disk and the
        // drawing shown on "My signature" at the next start.
        // CQ_DISPLAY_LOSS_RUNS repeats it (the fault it guards against showed in a few runs of 30).
        QVERIFY(rememberDemoAccount());
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("no Xvfb to run the application on");
        const int runs = std::max(1, qEnvironmentVariableIntValue("CQ_DISPLAY_LOSS_RUNS"));
        QStringList failures;
        for (int run = 0; run < runs; ++run) {
            const QString failure = lossWhileDrawing();
            qInfo("run %d: %s", run + 1,
                  failure.isEmpty() ? "ended as it should" : qPrintable(failure.left(300)));
            if (!failure.isEmpty())
                failures << QStringLiteral("run %1: %2").arg(run + 1).arg(failure);
        }
        qInfo("display lost while drawing: %d of %d runs ended as they should", runs - int(failures.size()),
              runs);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("\n"))));
    }
};

CQ_SHELL_APP_TEST_MAIN(DisplayLossTest)
#include "DisplayLossTest.moc"
