// The development server and the application in their own processes, started
// and stopped together by tools/with-devserver.sh.
#include "ShellTestFiles.h"
#include "ShellTestMain.h"
#include "support/TestTime.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// The server's start (a first run makes its keys), the application's start
// and its first frame, with room to spare under the test's own time-out.
const int kDeadlineMs = CQ::Test::scaledMs(100000);

// True when no process may hold the state folder's lock any more.
bool lockIsFree(const QString& lockFile)
{
    const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Every file under the user's configuration folder that holds `text`.
QStringList configFilesHolding(const QString& text)
{
    QStringList found;
    QDirIterator files(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text))
            found << file.fileName();
    }
    return found;
}

} // namespace

class DevServerProcessTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;

    QString stateFolder() const { return m_folder.filePath(QStringLiteral("state")); }
    QString profilePath() const { return stateFolder() + QStringLiteral("/profile.json"); }

    // The environment of the application: offscreen with the software
    // renderer, leaving after its first frame. The application keeps its
    // controller and QML engine until the process ends, by design, so
    // LeakSanitizer would report them and turn the exit status into 1: leak
    // detection is off for the application (and the server) only.
    static QProcessEnvironment applicationEnvironment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("CQ_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        environment.remove(QStringLiteral("CQ_SERVER_PROFILE"));
        return environment;
    }

    // Runs `program` to its end; its output, standard error included.
    static QString runToEnd(QProcess& process, const QString& program, const QStringList& arguments)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(kDeadlineMs)) {
            process.kill();
            process.waitForFinished(kDeadlineMs);
            return QStringLiteral("<did not finish>");
        }
        return QString::fromUtf8(process.readAll());
    }

private slots:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    void applicationRunsAgainstTheServerAndBothEnd()
    {
        // with-devserver.sh starts the server on a fresh state folder, prints
        // its account, runs the application with the server's profile and
        // stops the server when the application has shown its first frame
        // and left: the application takes the profile (its log names it,
        // its settings do not), and neither the server nor its lock is left.
        CQ::Test::removeApplicationLogs();
        QProcess script;
        QProcessEnvironment environment = applicationEnvironment();
        environment.insert(QStringLiteral("CQ_DEVSERVER"), QStringLiteral(CQ_DEVSERVER));
        environment.insert(QStringLiteral("CQ_DEVSERVER_STATE"), stateFolder());
        script.setProcessEnvironment(environment);
        const QString output = runToEnd(
            script, QStringLiteral("bash"),
            {QStringLiteral(CQ_SOURCE_DIR "/tools/with-devserver.sh"), QStringLiteral(CQ_APPLICATION)});
        QCOMPARE(script.exitStatus(), QProcess::NormalExit);
        QVERIFY2(script.exitCode() == 0, qPrintable(output));

        const QRegularExpressionMatch ready =
            QRegularExpression(QStringLiteral("^Development server ready \\(pid (\\d+)\\)$"),
                               QRegularExpression::MultilineOption)
                .match(output);
        QVERIFY2(ready.hasMatch(), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Demo account: demo@tolvenard.test  password: quill-demo-1")),
                 qPrintable(output));

        const QString log = CQ::Test::newestApplicationLog();
        QVERIFY2(log.contains(QStringLiteral("Server profile: ") + profilePath()), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("Refused server profile")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("quill-demo-1")), qPrintable(log));

        const pid_t server = static_cast<pid_t>(ready.captured(1).toLongLong());
        QVERIFY(server > 0);
        const bool serverGone = ::kill(server, 0) == -1 && errno == ESRCH;
        if (!serverGone)
            ::kill(server, SIGTERM); // not to leave it behind the failure
        QVERIFY2(serverGone, "the server outlived the script");
        QVERIFY(lockIsFree(stateFolder() + QStringLiteral("/lock")));

        QCOMPARE(configFilesHolding(profilePath()), QStringList());
        QCOMPARE(configFilesHolding(QStringLiteral("https://127.0.0.1")), QStringList());
    }

    void profileOthersCanWriteIsRefused()
    {
        // A copy of the server's profile that others can write (0646): the
        // application refuses it with a "[FILE]" error, uses its settings and
        // still starts.
        QVERIFY2(QFile::exists(profilePath()), "the server's run above wrote no profile");
        const QString copy = m_folder.filePath(QStringLiteral("shared-profile.json"));
        QVERIFY(QFile::copy(profilePath(), copy));
        QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0646) == 0);

        CQ::Test::removeApplicationLogs();
        QProcess application;
        QProcessEnvironment environment = applicationEnvironment();
        environment.insert(QStringLiteral("CQ_SERVER_PROFILE"), copy);
        application.setProcessEnvironment(environment);
        const QString output = runToEnd(application, QStringLiteral(CQ_APPLICATION), {});
        QCOMPARE(application.exitStatus(), QProcess::NormalExit);
        QVERIFY2(application.exitCode() == 0, qPrintable(output));

        const QString log = CQ::Test::newestApplicationLog();
        QVERIFY2(log.contains(QStringLiteral("Refused server profile ") + copy), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("Server profile: ")), qPrintable(log));
    }
};

CQ_SHELL_TEST_MAIN(DevServerProcessTest)
#include "DevServerProcessTest.moc"
