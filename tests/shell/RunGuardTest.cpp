#include "Services/RunGuard.h"

#include "Logger/LogConfigurator.h"
#include "ShellTestMain.h"
#include "support/QtWaits.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Every wait on a process: kWait, scaled.
const int kDeadlineMs = CQ::Test::waitMs();

QString applicationKey()
{
    return QString::fromLatin1(RunGuard::ApplicationKey);
}

// The environment of this process with the application drawing offscreen in software.
QProcessEnvironment offscreenEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    return environment;
}

// Runs the application in `environment` until it ends; false when it still ran at the deadline
// (it is then killed). `application` keeps its exit status and code.
bool runApplication(QProcess& application, const QProcessEnvironment& environment)
{
    application.setProcessEnvironment(environment);
    application.start(QStringLiteral(CQ_APPLICATION), QStringList());
    if (application.waitForFinished(kDeadlineMs))
        return true;
    application.kill();
    application.waitForFinished(kDeadlineMs);
    return false;
}

/// A process that runs under another user's number when `uid` is set (the
/// test must run as root for that).
class UserProcess : public QProcess
{
public:
    void runAs(uid_t uid, gid_t gid)
    {
        m_uid = uid;
        m_gid = gid;
    }

protected:
    void setupChildProcess() override
    {
        if (m_uid == 0)
            return;
        // Between fork and exec: system calls only. Failing to drop rights
        // must not leave a root process behind.
        if (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0)
            ::_exit(97);
    }

private:
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

/// A helper program in a process of its own, killed if a test ends early.
class Helper
{
public:
    Helper(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(), uid_t uid = 0,
           gid_t gid = 0)
    {
        m_process.setProcessEnvironment(environment);
        m_process.runAs(uid, gid);
        m_process.start(program, arguments);
    }
    ~Helper()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kDeadlineMs);
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    /// True once the helper printed the line `line` (without its newline)
    /// as its next line.
    bool waitForLine(const QByteArray& line)
    {
        const QDeadlineTimer deadline(kDeadlineMs);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() ||
                !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                return false;
        }
        return m_process.readLine() == line + '\n';
    }

    QProcess& process() { return m_process; }

private:
    UserProcess m_process;
};

/// shell_guard_holder: holds the guard for KEY.
class GuardHolder : public Helper
{
public:
    explicit GuardHolder(const QString& key,
                         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
        : Helper(QStringLiteral(CQ_GUARD_HOLDER), {key}, environment)
    {}

    /// True once the holder reports that it holds the guard.
    bool waitUntilHeld() { return waitForLine("held"); }
};

} // namespace

class RunGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void generateKeyHash_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("salt");
        QTest::addColumn<QString>("hash");
        // SHA-1 "abc": FIPS 180-2, appendix A.1. The others: sha1sum of the
        // UTF-8 bytes of key and salt written one after the other.
        QTest::newRow("abc") << "abc"
                             << ""
                             << "a9993e364706816aba3e25717850c26c9cd0d89d";
        QTest::newRow("no separator") << "ab"
                                      << "c"
                                      << "a9993e364706816aba3e25717850c26c9cd0d89d";
        QTest::newRow("key and salt") << applicationKey() + "-1000"
                                      << "_sharedmemKey"
                                      << "b39403347ef01744ceb68add01b9dc53b35b44c3";
        QTest::newRow("UTF-8") << QStringLiteral("\u00e9") << "_s"
                               << "7d8b382c73c222a0ee25086c2aec6d1b80c32eb0";
    }

    void generateKeyHash()
    {
        // Known answers: 40 lower-case hex digits of SHA-1(UTF-8(key + salt)).
        QFETCH(QString, key);
        QFETCH(QString, salt);
        QFETCH(QString, hash);
        QCOMPARE(RunGuard::generateKeyHash(key, salt), hash);
    }

    void guardFolderIsPrivate()
    {
        // The guard lives in a 0700 folder of this user inside the private
        // runtime folder; where the runtime folder is one others can write,
        // in the user's cache folder instead.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QCOMPARE(RunGuard::defaultFolder(), runtime + "/" + RunGuard::FolderName);
        {
            RunGuard guard(applicationKey());
            QVERIFY2(guard.tryToRun(), qPrintable(guard.failure()));
            QCOMPARE(QFileInfo(guard.folder()).ownerId(), ::geteuid());
            QCOMPARE(QFileInfo(guard.folder()).permissions() & 0x0777, QFile::Permissions(0x0700));
            QVERIFY(QFileInfo(guard.lockPath()).isFile());
            QCOMPARE(QFileInfo(guard.lockPath()).permissions() & 0x0777, QFile::Permissions(0x0600));
        }

        QTemporaryDir shared;
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(shared.path()));
        const QString fallback = RunGuard::defaultFolder();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        QCOMPARE(fallback, qEnvironmentVariable("XDG_CACHE_HOME") + "/" + RunGuard::FolderName);
    }

    void failedGuardSaysWhy_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("lockPath");
        // Made below in a fresh folder: "file" is a regular file, "elsewhere"
        // a folder.
        QTest::newRow("folder under a file") << "file/guard"
                                             << "";
        QTest::newRow("folder is a link") << "link"
                                          << "";
        QTest::newRow("lock file is a folder") << "guard"
                                               << "guard/%1.lock";
    }

    void failedGuardSaysWhy()
    {
        // A guard that cannot be taken is neither "another instance runs"
        // nor silent: it says why, naming the place.
        QFETCH(QString, folder);
        QFETCH(QString, lockPath);
        QTemporaryDir root;
        const QString base = root.path() + "/";
        QVERIFY(QFile(base + "file").open(QIODevice::WriteOnly));
        QVERIFY(QDir().mkpath(base + "elsewhere"));
        QVERIFY(QFile::link(base + "elsewhere", base + "link"));
        if (!lockPath.isEmpty())
            QVERIFY(QDir().mkpath(base + lockPath.arg(RunGuard::fileStem(applicationKey()))));

        RunGuard guard(applicationKey(), base + folder);
        QVERIFY(!guard.isAnotherRunning());
        QVERIFY(!guard.failure().isEmpty());
        QVERIFY(!guard.tryToRun());
        QVERIFY2(guard.failure().contains(base + folder), qPrintable(guard.failure()));
        QVERIFY(!guard.listen([] {}));
        QVERIFY(!guard.handOver());
    }

    void secondStartEndsWhileOneRuns()
    {
        // While another process holds the guard, a guard of this user is
        // refused without a failure, and the application itself asks the
        // running one to show itself and ends at once with 0 before it logs
        // anything. Once the holder ends, the guard can be taken again.
        GuardHolder holder(applicationKey());
        QVERIFY(holder.waitUntilHeld());

        {
            RunGuard guard(applicationKey());
            QVERIFY(guard.isAnotherRunning());
            QVERIFY(!guard.tryToRun());
            QCOMPARE(guard.failure(), QString());
        }

        QProcess application;
        QProcessEnvironment environment = offscreenEnvironment();
        environment.remove(QStringLiteral("CQ_EXIT_AFTER_FIRST_FRAME"));
        QVERIFY2(runApplication(application, environment), "the second instance kept running");
        QCOMPARE(application.exitStatus(), QProcess::NormalExit);
        QCOMPARE(application.exitCode(), 0);
        const QString logs = LogConfigurator::logFolder();
        QVERIFY(!logs.isEmpty());
        QVERIFY2(!QFileInfo::exists(logs), qPrintable(logs));
        QVERIFY2(holder.waitForLine("shown"), "the running instance was not asked to show itself");

        holder.process().closeWriteChannel();
        QVERIFY(holder.process().waitForFinished(kDeadlineMs));
        QCOMPARE(holder.process().exitCode(), 0);
        RunGuard guard(applicationKey());
        QVERIFY(!guard.isAnotherRunning());
        QVERIFY(guard.tryToRun());
    }

    void anotherUserCannotBlockTheStart()
    {
        // Another local user prepares, before we start, every name our guard
        // could meet in places both can write: the system-wide objects and
        // their key files in a shared temporary folder, and the runtime
        // folder pointed at that shared folder. Our guard is still taken at
        // once.
        if (::geteuid() != 0)
            QSKIP("needs root to run a process as a second user");
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr || nobody->pw_uid == 0)
            QSKIP("no user \"nobody\" to act as the second user");

        // A folder every user can write to, as /tmp is.
        QTemporaryDir shared(QStringLiteral("/tmp/cq-shared-XXXXXX"));
        QVERIFY(shared.isValid());
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), shared.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), shared.path());

        Helper squatter(QStringLiteral(CQ_GUARD_SQUATTER),
                        {applicationKey(), QString::number(::getuid()), shared.path()}, environment,
                        nobody->pw_uid, nobody->pw_gid);
        QVERIFY2(squatter.waitForLine("squatting"), squatter.process().readAllStandardError().constData());

        {
            GuardHolder holder(applicationKey(), environment);
            QVERIFY2(holder.waitUntilHeld(), "the other user's names blocked or stopped the guard");
        }

        squatter.process().closeWriteChannel();
        QVERIFY(squatter.process().waitForFinished(kDeadlineMs));
        QCOMPARE(squatter.process().exitCode(), 0);
    }

    void startAfterHolderWasKilled()
    {
        // A holder killed with SIGKILL leaves its segment behind; the next
        // guard removes it and runs, and really holds the guard then.
        {
            GuardHolder holder(applicationKey());
            QVERIFY(holder.waitUntilHeld());
            holder.process().kill();
            QVERIFY(holder.process().waitForFinished(kDeadlineMs));
            QCOMPARE(holder.process().exitStatus(), QProcess::CrashExit);
        }

        RunGuard guard(applicationKey());
        QVERIFY(guard.tryToRun());

        GuardHolder late(applicationKey());
        QVERIFY(late.process().waitForFinished(kDeadlineMs));
        QCOMPARE(late.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(late.process().exitCode(), 3);
    }

    void failedGuardIsLoggedAndTheStartGoesOn()
    {
        // With no private folder for the guard (the runtime and the cache
        // folder under a regular file), the application still starts, and
        // its log says why it runs without the guard.
        QTemporaryDir root;
        const QString file = root.path() + "/file";
        QVERIFY(QFile(file).open(QIODevice::WriteOnly));
        QProcess application;
        QProcessEnvironment environment = offscreenEnvironment();
        environment.insert(QStringLiteral("CQ_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
        // The application keeps its controller until the process ends.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), file);
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), file);
        QVERIFY2(runApplication(application, environment), "the application did not reach its first frame");
        QCOMPARE(application.exitStatus(), QProcess::NormalExit);
        QCOMPARE(application.exitCode(), 0);

        QDir logs(LogConfigurator::logFolder());
        QString logged;
        for (const QString& name : logs.entryList({QStringLiteral("sign2*.log")}, QDir::Files)) {
            QFile log(logs.filePath(name));
            QVERIFY(log.open(QIODevice::ReadOnly));
            logged += QString::fromUtf8(log.readAll());
        }
        QVERIFY(logs.removeRecursively());
        const QString expected = "Single-instance guard: guard folder " + file + "/" + RunGuard::FolderName;
        QVERIFY2(logged.contains(expected), qPrintable(logged));
    }
};

CQ_SHELL_TEST_MAIN(RunGuardTest)
#include "RunGuardTest.moc"
