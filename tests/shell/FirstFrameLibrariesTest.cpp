// What the application has loaded when its login window shows its first
// frame: the application itself, in its own process (offscreen, in this
// test's private HOME), as it reports them itself at the frame.
#include "Services/StartupTimeline.h"
#include "ShellTestMain.h"
#include "support/TestTime.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

namespace {

const int kDeadlineMs = CQ::Test::scaledMs(60000);

} // namespace

class FirstFrameLibrariesTest : public QObject
{
    Q_OBJECT

private:
    // The shared objects the application had mapped at its first frame, as
    // it reports them itself (what starts after the frame may load more
    // before this process could read the map); empty when it showed none
    // (`failure` says why). `afterwards`: its map once OpenSSL came in after
    // that frame (the kernel's set-up opens its encrypted databases), or once
    // it ended; empty when neither happened in time.
    static QStringList filesAtFirstFrame(QString& failure, QStringList& afterwards, bool& running)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("CQ_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        environment.remove(QStringLiteral("CQ_EXIT_AFTER_FIRST_FRAME"));
        // No stored account here: the first window is the login window, and
        // no server is asked.
        environment.remove(QStringLiteral("CQ_SERVER_PROFILE"));
        QProcess application;
        application.setProcessEnvironment(environment);
        application.start(QStringLiteral(CQ_APPLICATION), QStringList());
        QElapsedTimer clock;
        clock.start();
        QByteArray output;
        while (!output.contains("startup-objects") || !output.endsWith('\n')) {
            const qint64 left = kDeadlineMs - clock.elapsed();
            if (left <= 0 || !application.waitForReadyRead(static_cast<int>(left))) {
                failure = QStringLiteral("no first frame reported: ") +
                          QString::fromUtf8(output + application.readAllStandardError());
                application.kill();
                application.waitForFinished(kDeadlineMs);
                return {};
            }
            output += application.readAllStandardOutput();
        }
        const QStringList files = StartupTimeline::reportedObjects(output);
        const qint64 pid = application.processId();
        (void)QTest::qWaitFor(
            [&] {
                afterwards = StartupTimeline::sharedObjects(QStringLiteral("/proc/%1/maps").arg(pid));
                return application.state() != QProcess::Running ||
                       !afterwards.filter(QStringLiteral("/libcrypto.so")).isEmpty();
            },
            kDeadlineMs);
        running = application.state() == QProcess::Running;
        // Ended outright: its exit is not part of this test.
        application.kill();
        application.waitForFinished(kDeadlineMs);
        return files;
    }

private slots:
    void loginWindowLoadsOnlyWhatItUses_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("loaded");
        // The sign-in page shows the logo as pixels drawn at build time, which
        // no image reader reads; a check box's drawn mark needs no image.
        QTest::newRow("svg image plug-in") << "/imageformats/libqsvg.so" << false;
        QTest::newRow("Qt SVG") << "/libQt5Svg.so" << false;
        QTest::newRow("gif image plug-in") << "/imageformats/libqgif.so" << false;
        QTest::newRow("ico image plug-in") << "/imageformats/libqico.so" << false;
        QTest::newRow("jpeg image plug-in") << "/imageformats/libqjpeg.so" << false;
        // Opened at their first use, which the login window does not make.
        QTest::newRow("curl module") << "/libcq_curl.so" << false;
        QTest::newRow("keyring module") << "/libcq_keyring.so" << false;
        // The lock's system events start after the first frame.
        QTest::newRow("system-events module") << "/libcq_systemevents.so" << false;
        QTest::newRow("Qt D-Bus") << "/libQt5DBus.so" << false;
        // OpenSSL comes in at its first call, in the kernel's set-up after
        // the frame.
        QTest::newRow("libcrypto") << "/libcrypto.so" << false;
        QTest::newRow("libssl") << "/libssl.so" << false;
    }

    void loginWindowLoadsOnlyWhatItUses()
    {
        // The application started with no stored account shows its login
        // window; at that window's first frame the libraries of the table are
        // mapped exactly when the window uses them.
        QFETCH(QString, library);
        QFETCH(bool, loaded);
        start();
        QVERIFY2(!m_files.isEmpty(), qPrintable(m_failure));
        const QStringList found = m_files.filter(library);
        QVERIFY2(found.isEmpty() != loaded, qPrintable(m_files.filter(QStringLiteral(".so")).join('\n')));
    }

    void openSslComesAtItsFirstUse()
    {
        // After the frame the kernel's set-up opens its databases, whose
        // encryption is OpenSSL's: libcrypto comes in through the program's
        // own stubs, and the program goes on.
        start();
        QVERIFY2(!m_files.isEmpty(), qPrintable(m_failure));
        QVERIFY2(m_running, "the application ended after its first frame");
        QVERIFY2(!m_afterwards.filter(QStringLiteral("/libcrypto.so")).isEmpty(),
                 qPrintable(m_afterwards.filter(QStringLiteral(".so")).join('\n')));
    }

private:
    // One start serves every case.
    void start()
    {
        if (m_started)
            return;
        m_started = true;
        m_files = filesAtFirstFrame(m_failure, m_afterwards, m_running);
    }

    bool m_started = false;
    QStringList m_files;
    QStringList m_afterwards;
    bool m_running = false;
    QString m_failure;
};

CQ_SHELL_TEST_MAIN(FirstFrameLibrariesTest)
#include "FirstFrameLibrariesTest.moc"
