#include "Shell/RunGuard.h"

#include "Logger/LogConfigurator.h"
#include "ShellTestMain.h"
#include "support/QtWaits.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {

// Every wait on a process: kWait, scaled.
const int kDeadlineMs = CQ::Test::waitMs();

QString applicationKey()
{
    return QString::fromLatin1(RunGuard::ApplicationKey);
}

/// shell_guard_holder in a process of its own, killed if a test ends early.
class GuardHolder
{
public:
    explicit GuardHolder(const QString& key) { m_process.start(QStringLiteral(CQ_GUARD_HOLDER), {key}); }
    ~GuardHolder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kDeadlineMs);
        }
    }
    GuardHolder(const GuardHolder&) = delete;
    GuardHolder& operator=(const GuardHolder&) = delete;

    /// True once the holder reports that it holds the guard.
    bool waitUntilHeld()
    {
        const QDeadlineTimer deadline(kDeadlineMs);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() ||
                !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                return false;
        }
        return m_process.readLine() == "held\n";
    }

    QProcess& process() { return m_process; }

private:
    QProcess m_process;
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
        QTest::newRow("semaphore of uid 1000") << applicationKey() + "-1000" << RunGuard::SemaphoreSalt
                                               << "029f03c7c5eb6ca9962fc82c221e69698b0cb55f";
        QTest::newRow("segment of uid 1000") << applicationKey() + "-1000" << RunGuard::SegmentSalt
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

    void namesBelongToOneUser()
    {
        // Two users' guards of the same key use different system objects:
        // their key files are shared by all users, and without the user's
        // number in the key another user's instance would block ours.
        QCOMPARE(RunGuard::userKey(applicationKey(), 1000), applicationKey() + "-1000");
        const RunGuard first(applicationKey(), 1000);
        const RunGuard second(applicationKey(), 1001);
        QCOMPARE(first.semaphoreKey(), QStringLiteral("029f03c7c5eb6ca9962fc82c221e69698b0cb55f"));
        QCOMPARE(first.segmentKey(), QStringLiteral("b39403347ef01744ceb68add01b9dc53b35b44c3"));
        QVERIFY(second.semaphoreKey() != first.semaphoreKey());
        QVERIFY(second.segmentKey() != first.segmentKey());
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
        for (const QString& name : {second.semaphoreKey(), second.segmentKey()})
            QVERIFY2(hex.match(name).hasMatch(), qPrintable(name));
    }

    void secondStartEndsWhileOneRuns()
    {
        // While another process holds the guard, a guard of this user is
        // refused, another user's is not, and the application itself ends
        // at once with 0 before it logs anything. Once the holder ends, the
        // guard can be taken again.
        GuardHolder holder(applicationKey());
        QVERIFY(holder.waitUntilHeld());

        {
            RunGuard guard(applicationKey());
            QVERIFY(guard.isAnotherRunning());
            QVERIFY(!guard.tryToRun());
            RunGuard otherUser(applicationKey(), ::getuid() + 1);
            QVERIFY(otherUser.tryToRun());
        }

        QProcess application;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.remove(QStringLiteral("CQ_EXIT_AFTER_FIRST_FRAME"));
        application.setProcessEnvironment(environment);
        application.start(QStringLiteral(CQ_APPLICATION), QStringList());
        const bool finished = application.waitForFinished(kDeadlineMs);
        if (!finished) {
            application.kill();
            application.waitForFinished(kDeadlineMs);
        }
        QVERIFY2(finished, "the second instance kept running");
        QCOMPARE(application.exitStatus(), QProcess::NormalExit);
        QCOMPARE(application.exitCode(), 0);
        const QString logs = LogConfigurator::logFolder();
        QVERIFY(!logs.isEmpty());
        QVERIFY2(!QFileInfo::exists(logs), qPrintable(logs));

        holder.process().closeWriteChannel();
        QVERIFY(holder.process().waitForFinished(kDeadlineMs));
        QCOMPARE(holder.process().exitCode(), 0);
        RunGuard guard(applicationKey());
        QVERIFY(!guard.isAnotherRunning());
        QVERIFY(guard.tryToRun());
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
};

CQ_SHELL_TEST_MAIN(RunGuardTest)
#include "RunGuardTest.moc"
