// The settings store: defaults of an empty record, the values it repairs on
// reading, the old clear password key, the record's file modes, free file
// paths, safe file-name components and the IAppInfoProvider answers.
#include "Services/TLSettings.h"

#include "MemoryKeyring.h"
#include "Services/SettingsKeys.h"
#include "ShellTestFiles.h"
#include "ShellTestMain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>

namespace {

using CQ::Test::contentOf;
using CQ::Test::modeOf;

QString key(const char* name)
{
    return QString::fromUtf8(name);
}

// Sets a process umask for the scope, so that modes the code leaves to the
// umask show up the same on every machine.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask)
        : m_old(::umask(mask))
    {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

} // namespace

class TLSettingsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    int m_records = 0;

    // A record file path not used before in this run.
    QString freshRecord() { return m_folder.filePath(QStringLiteral("record%1.ini").arg(++m_records)); }

private slots:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    void emptyRecordReadsDefaults()
    {
        // A record that holds nothing answers every key's documented default.
        TLSettings settings(freshRecord());
        QCOMPARE(settings.email(), QString());
        QCOMPARE(settings.password(), std::string());
        for (const char* name :
             {SettingsKeys::RememberMe, SettingsKeys::UserHelper, SettingsKeys::LockOnSleep,
              SettingsKeys::LockOnScreenSaver, SettingsKeys::LockWhenUserSwitch, SettingsKeys::LockAfterIdle,
              SettingsKeys::ApplicationLocked}) {
            QVERIFY2(!settings.flag(key(name)), name);
        }
        QCOMPARE(settings.idleLockMinutes(), 1);
        QCOMPARE(settings.appAuthType(), 0);
        QCOMPARE(settings.value(key(SettingsKeys::CurrentUser)), QVariant());
    }

    void storedValuesAreRepaired_data()
    {
        QTest::addColumn<QString>("keyName");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected");
        const QString minutes = key(SettingsKeys::LockAfterIdleMinutes);
        const QString type = key(SettingsKeys::AppAuthType);
        QTest::newRow("minutes absent") << minutes << QVariant() << 1;
        QTest::newRow("minutes 0") << minutes << QVariant(QStringLiteral("0")) << 1;
        QTest::newRow("minutes -5") << minutes << QVariant(-5) << 1;
        QTest::newRow("minutes not a number") << minutes << QVariant(QStringLiteral("x")) << 1;
        QTest::newRow("minutes 7") << minutes << QVariant(7) << 7;
        QTest::newRow("auth type 5") << type << QVariant(QStringLiteral("5")) << 0;
        QTest::newRow("auth type 2") << type << QVariant(QStringLiteral("2")) << 2;
        QTest::newRow("auth type 3") << type << QVariant(QStringLiteral("3")) << 3;
        QTest::newRow("auth type not a number") << type << QVariant(QStringLiteral("x")) << 0;
        QTest::newRow("auth type -1") << type << QVariant(QStringLiteral("-1")) << 0;
    }

    void storedValuesAreRepaired()
    {
        // A value another writer left in the record reads as the store repairs it.
        QFETCH(QString, keyName);
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        const QString record = freshRecord();
        if (stored.isValid()) {
            QSettings writer(record, QSettings::IniFormat);
            writer.setValue(keyName, stored);
        }
        TLSettings settings(record);
        const int read =
            keyName == key(SettingsKeys::AppAuthType) ? settings.appAuthType() : settings.idleLockMinutes();
        QCOMPARE(read, expected);
    }

    void oldClearPasswordKeyIsRemovedAndNeverWritten()
    {
        // A record holding the old "password_key" loses it at construction,
        // and neither a password nor a direct write brings it back.
        const QString record = freshRecord();
        {
            QSettings writer(record, QSettings::IniFormat);
            writer.setValue(key(SettingsKeys::LegacyPassword), QStringLiteral("old cipher"));
            writer.setValue(key(SettingsKeys::Email), QStringLiteral("a@x.test"));
        }
        TLSettings settings(record);
        QVERIFY(!settings.contains(key(SettingsKeys::LegacyPassword)));
        QVERIFY(!contentOf(record).contains("password_key"));
        QCOMPARE(settings.email(), QStringLiteral("a@x.test"));

        QVERIFY(settings.setPassword("secret"));
        settings.setStringValue(key(SettingsKeys::LegacyPassword), QStringLiteral("secret"));
        QVERIFY(!settings.contains(key(SettingsKeys::LegacyPassword)));
        const QByteArray content = contentOf(record);
        QVERIFY(!content.contains("password_key"));
        QVERIFY(!content.contains("secret"));
        settings.clearPassword();
    }

    void makingTheStoreLeavesTheKeyringAlone()
    {
        // Making the store neither looks for a keyring on the session bus
        // nor reads one: a start chooses its first window without either.
        // The keyring is looked for once, at the first use of the password.
        CQ::Test::MemoryKeyring keyring;
        const QString record = freshRecord();
        TLSettings settings(record, keyring.source());
        QCOMPARE(keyring.probes.load(), 0);
        settings.setEmail(QStringLiteral("a@x.test"));
        QVERIFY(settings.setPassword("secret1"));
        QCOMPARE(settings.password(), std::string("secret1"));
        QCOMPARE(settings.password(), std::string("secret1"));
        QCOMPARE(keyring.probes.load(), 1);
        QCOMPARE(keyring.lookups.load(), 2);

        const TLSettings again(record, keyring.source());
        QCOMPARE(keyring.probes.load(), 1);
        QCOMPARE(keyring.lookups.load(), 2);
    }

    void rememberedPasswordIsKnownWithoutReadingIt()
    {
        // Whether a password is remembered for the stored e-mail is in the
        // record: stored, cleared, another account, and a record of an older
        // version, which tells it by remember-me alone.
        CQ::Test::MemoryKeyring keyring;
        const QString record = freshRecord();
        TLSettings settings(record, keyring.source());
        QVERIFY(!settings.hasRememberedPassword());
        settings.setEmail(QStringLiteral("a@x.test"));
        QVERIFY(settings.setPassword("secret1"));
        QVERIFY(settings.hasRememberedPassword());
        settings.setEmail(QStringLiteral("a@x.test"));
        QVERIFY(settings.hasRememberedPassword());
        QVERIFY(TLSettings(record, keyring.source()).hasRememberedPassword());
        QVERIFY(settings.clearPassword());
        QVERIFY(!settings.hasRememberedPassword());
        QVERIFY(settings.setPassword("secret1"));
        settings.setEmail(QStringLiteral("b@x.test"));
        QVERIFY(!settings.hasRememberedPassword());
        QVERIFY(settings.setPassword(std::string()));
        QVERIFY(!settings.hasRememberedPassword());
        QCOMPARE(keyring.lookups.load(), 0);

        for (const bool remember : {true, false}) {
            QSettings older(record, QSettings::IniFormat);
            older.clear();
            older.setValue(key(SettingsKeys::Email), QStringLiteral("a@x.test"));
            older.setValue(key(SettingsKeys::RememberMe), remember);
            older.sync();
            QCOMPARE(TLSettings(record, keyring.source()).hasRememberedPassword(), remember);
        }
        QCOMPARE(keyring.lookups.load(), 0);
    }

    void recordIsPrivate()
    {
        // The record and its new folder are private from the first write on,
        // also after another QSettings object wrote the same file.
        const ScopedUmask umask(022);
        const QString folder = m_folder.filePath(QStringLiteral("private/settings"));
        const QString record = folder + QStringLiteral("/record.ini");
        TLSettings settings(record);
        QCOMPARE(settings.recordFile(), record);
        settings.setEmail(QStringLiteral("a@x.test"));
        QCOMPARE(modeOf(record), mode_t(0600));
        QCOMPARE(modeOf(folder), mode_t(0700));
        {
            QSettings other(record, QSettings::IniFormat);
            other.setValue(key(SettingsKeys::MainX), 10);
            other.sync();
            QCOMPARE(other.status(), QSettings::NoError);
        }
        QCOMPARE(modeOf(record), mode_t(0600));
        QCOMPARE(settings.value(key(SettingsKeys::MainX)).toInt(), 10);
    }

    void oldWindowGroupMovesToTheTopLevel()
    {
        // An older main window kept its geometry in a "MainWindow" group: the
        // store moves those values to the top-level keys once, keeps a value
        // already at the top level, and leaves no group behind.
        const QString record = freshRecord();
        {
            QSettings old(record, QSettings::IniFormat);
            old.setValue(QStringLiteral("MainWindow/mainX"), 40);
            old.setValue(QStringLiteral("MainWindow/mainY"), 50);
            old.setValue(QStringLiteral("MainWindow/mainWidth"), 1200);
            old.setValue(key(SettingsKeys::MainHeight), 800);
            old.setValue(QStringLiteral("MainWindow/mainHeight"), 600);
            old.sync();
        }
        {
            TLSettings settings(record);
            QCOMPARE(settings.value(key(SettingsKeys::MainX)).toInt(), 40);
            QCOMPARE(settings.value(key(SettingsKeys::MainY)).toInt(), 50);
            QCOMPARE(settings.value(key(SettingsKeys::MainWidth)).toInt(), 1200);
            QCOMPARE(settings.value(key(SettingsKeys::MainHeight)).toInt(), 800);
        }
        QSettings after(record, QSettings::IniFormat);
        QCOMPARE(after.childGroups(), QStringList());
        QCOMPARE(after.value(key(SettingsKeys::MainX)).toInt(), 40);
    }

    void processStoreUsesTheUserRecord()
    {
        // The process's store is the user's configuration record, private.
        TLSettings& settings = TLSettings::instance();
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                 QStringLiteral("/Tolvenard/Tolvenard Quill.conf");
        QCOMPARE(settings.recordFile(), expected);
        settings.setValue(key(SettingsKeys::RememberMe), true);
        QVERIFY(settings.flag(key(SettingsKeys::RememberMe)));
        QCOMPARE(modeOf(expected), mode_t(0600));
        QCOMPARE(modeOf(QFileInfo(expected).absolutePath()), mode_t(0700));
        QCOMPARE(TLSettings::appInfoProvider().get(), static_cast<IAppInfoProvider*>(&settings));
    }

    void uniqueFilePathSkipsWhatExists()
    {
        // Free paths count up past files and dangling links, and asking twice
        // without creating anything gives the same path.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString first = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(TLSettings::uniqueFilePath(dir.path(), QStringLiteral("report"), QStringLiteral("pdf")),
                 first);
        QCOMPARE(TLSettings::uniqueFilePath(dir.path(), QStringLiteral("report"), QStringLiteral("pdf")),
                 first);

        QFile created(first);
        QVERIFY(created.open(QIODevice::WriteOnly));
        created.close();
        QCOMPARE(TLSettings::uniqueFilePath(dir.path(), QStringLiteral("report"), QStringLiteral("pdf")),
                 dir.filePath(QStringLiteral("report(1).pdf")));

        const QByteArray link = QFile::encodeName(dir.filePath(QStringLiteral("report(1).pdf")));
        QCOMPARE(::symlink("/nonexistent/target", link.constData()), 0);
        QCOMPARE(TLSettings::uniqueFilePath(dir.path(), QStringLiteral("report"), QStringLiteral("pdf")),
                 dir.filePath(QStringLiteral("report(2).pdf")));
    }

    void safeFileName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString e = QString::fromUtf8("\xc3\xa9"); // é, two bytes in UTF-8
        QTest::newRow("parent folders") << QStringLiteral("../../x") << QStringLiteral("_.._x");
        QTest::newRow("both separators") << QStringLiteral("a/b\\c") << QStringLiteral("a_b_c");
        QTest::newRow("C0 control") << QStringLiteral("a\x01"
                                                      "b")
                                    << QStringLiteral("a_b");
        QTest::newRow("DEL") << QStringLiteral("a\x7f"
                                               "b")
                             << QStringLiteral("a_b");
        QTest::newRow("C1 control") << (QStringLiteral("a") + QChar(0x85) + QStringLiteral("b"))
                                    << QStringLiteral("a_b");
        QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))
                             << QStringLiteral("a_b");
        QTest::newRow("hidden") << QStringLiteral(".hidden") << QStringLiteral("hidden");
        QTest::newRow("only dots") << QStringLiteral("..") << QStringLiteral("file");
        QTest::newRow("empty") << QString() << QStringLiteral("file");
        QTest::newRow("300 bytes of two-byte characters") << e.repeated(150) << e.repeated(100);
        QTest::newRow("no character split at the limit")
            << (QStringLiteral("a").repeated(199) + e) << QStringLiteral("a").repeated(199);
        QTest::newRow("no surrogate pair split")
            << (QStringLiteral("a").repeated(197) + QString::fromUtf8("\xf0\x9f\x98\x80"))
            << QStringLiteral("a").repeated(197);
        QTest::newRow("four-byte character kept whole")
            << (QStringLiteral("a").repeated(196) + QString::fromUtf8("\xf0\x9f\x98\x80"))
            << (QStringLiteral("a").repeated(196) + QString::fromUtf8("\xf0\x9f\x98\x80"));
        QTest::newRow("plain name") << QStringLiteral("report.pdf") << QStringLiteral("report.pdf");
    }

    void safeFileName()
    {
        // A name others chose becomes one component of at most 200 UTF-8 bytes.
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString made = TLSettings::safeFileName(text, QStringLiteral("file"));
        QCOMPARE(made, expected);
        QVERIFY(made.toUtf8().size() <= 200);
    }

    void appInfoAnswers()
    {
        // The kernel learns a Linux client, this system's description and an
        // identifier of this machine that is not shared with other machines.
        // The version it learns, which the log records, is the build's, the
        // one About shows.
        TLSettings settings(freshRecord());
        QCOMPARE(settings.appVersion(), std::string(CQ_BUILD_VERSION));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(CQ_BUILD_VERSION));
        QCOMPARE(settings.platform(), std::string("Linux"));
        QCOMPARE(settings.platformVersion(), QSysInfo::prettyProductName().toStdString());
        QVERIFY(!settings.deviceName().empty());

        const QString id = QString::fromStdString(settings.deviceID());
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch(), qPrintable(id));
        QVERIFY(id != QStringLiteral("device-ID"));

        // SHA-256("abcQ") = 416f7cff6ae442288e631eeef7a3226e... (Python hashlib).
        QCOMPARE(TLSettings::machineDeviceId("abc", QStringLiteral("Q")),
                 std::string("416f7cff6ae442288e631eeef7a3226e"));
        QVERIFY(TLSettings::machineDeviceId("abc", QStringLiteral("R")) !=
                TLSettings::machineDeviceId("abc", QStringLiteral("Q")));
    }

    void deviceIdIsTheProfiles()
    {
        // Two profiles of one machine (two users, or two copies of one
        // image) are two devices to the server; a profile keeps its own
        // identifier from start to start.
        const QString first = freshRecord();
        const std::string firstID = TLSettings(first).deviceID();
        QCOMPARE(TLSettings(first).deviceID(), firstID);
        QVERIFY(TLSettings(freshRecord()).deviceID() != firstID);

        // Profiles an account signed in with before they stored an identifier were all known to
        // the server by the machine's one: each takes one of its own, and keeps the machine's as
        // its former identifier.
        const auto older = [this] {
            const QString record = freshRecord();
            QSettings(record, QSettings::IniFormat)
                .setValue(QString::fromUtf8(SettingsKeys::Email), QStringLiteral("me@example.test"));
            return record;
        };
        const QString olderOne = older();
        const QString olderTwo = older();
        const std::string machineID = QSysInfo::machineUniqueId().isEmpty()
                                          ? std::string()
                                          : TLSettings::machineDeviceId(QSysInfo::machineUniqueId(),
                                                                        QCoreApplication::applicationName());
        const std::string oneID = TLSettings(olderOne).deviceID();
        const std::string twoID = TLSettings(olderTwo).deviceID();
        QVERIFY(oneID != twoID);
        QVERIFY(oneID != machineID);
        QVERIFY(twoID != machineID);
        QCOMPARE(TLSettings(olderOne).deviceID(), oneID);
        QCOMPARE(TLSettings(olderOne).formerDeviceID(), machineID);
        QCOMPARE(TLSettings(olderTwo).formerDeviceID(), machineID);
        QCOMPARE(TLSettings(first).formerDeviceID(), std::string());
        // A new profile never takes the machine's.
        QVERIFY(firstID != machineID);
    }
};

CQ_SHELL_TEST_MAIN(TLSettingsTest)
#include "TLSettingsTest.moc"
