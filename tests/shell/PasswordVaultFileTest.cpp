// The remembered password without a session bus: the vault chooses its file
// store at once, keeps only cipher text in the record under a private
// per-install key, and never trusts a key file it did not leave as it is.
#include "Services/FileSecretStore.h"
#include "Services/PasswordVault.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "ShellTestFiles.h"
#include "ShellTestMain.h"
#include "support/PowerCutFileSystem.h"

Q_DECLARE_METATYPE(SecretStore::Status)

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

namespace {

using CQ::Test::contentOf;
using CQ::Test::statusOf;
using CQ::Test::writeFile;

// "pässwörd ✓ 密码" in UTF-8.
const std::string kPassword = "p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93 \xe5\xaf\x86\xe7\xa0\x81";

// Every Qt message while it lives, passed on to the handler before it.
class MessageLog
{
public:
    MessageLog() { s_previous = qInstallMessageHandler(&MessageLog::record); }
    ~MessageLog() { qInstallMessageHandler(s_previous); }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    [[nodiscard]] static QString text() { return s_lines.join(QLatin1Char('\n')); }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        s_lines.append(message);
        s_previous(type, context, message);
    }

    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// A store answering clear() as told; store and lookup succeed with nothing.
class ScriptedStore final : public SecretStore
{
public:
    explicit ScriptedStore(Status clearAnswer)
        : m_clearAnswer(clearAnswer)
    {}
    Status store(const std::string&, const std::string&) override { return Status::Ok; }
    Status lookup(const std::string&, std::string& secret) override
    {
        secret.clear();
        return Status::Ok;
    }
    Status clear() override { return m_clearAnswer; }

private:
    const Status m_clearAnswer;
};

} // namespace

class PasswordVaultFileTest : public QObject
{
    Q_OBJECT

public:
    enum class Tamper
    {
        OpenMode,
        ShortKey,
        LinkToValidKey
    };
    Q_ENUM(Tamper)

private:
    QTemporaryDir m_folder;
    int m_records = 0;
    const QString m_keyFile = FileSecretStore::defaultKeyFile();

    QString freshRecord() { return m_folder.filePath(QStringLiteral("record%1.ini").arg(++m_records)); }

    // The key file is a regular, private file of 32 bytes.
    void verifyKeyFile()
    {
        const struct stat key = statusOf(m_keyFile);
        QVERIFY(S_ISREG(key.st_mode));
        QCOMPARE(key.st_mode & 07777, mode_t(0600));
        QCOMPARE(key.st_size, off_t(32));
        QCOMPARE(statusOf(QFileInfo(m_keyFile).absolutePath()).st_mode & 07777, mode_t(0700));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty());
    }

    void noBusMeansTheFileStoreAtOnce()
    {
        // Without a session bus the file store is chosen.
        TLSettings settings(freshRecord());
        const PasswordVault vault(settings, m_keyFile);
        QCOMPARE(vault.backend(), PasswordVault::Backend::File);
    }

    void roundTripKeepsOnlyCipherText()
    {
        // A stored password reads back for its account only, from any store
        // over the same record, and the record never holds it in the clear.
        const QString record = freshRecord();
        TLSettings settings(record);
        settings.setEmail(QStringLiteral("a@x.test"));
        QVERIFY(settings.setPassword(kPassword));
        QCOMPARE(settings.password(), kPassword);
        QCOMPARE(TLSettings(record).password(), kPassword);

        const QByteArray content = contentOf(record);
        QVERIFY(content.contains("password_cipher_key"));
        QVERIFY(!content.contains("password_key"));
        // The password neither in UTF-8 nor as an INI file escapes it.
        QVERIFY(!content.contains(QByteArray::fromStdString(kPassword)));
        for (const char* part : {"\xe2\x9c\x93", "\xe5\xaf\x86\xe7\xa0\x81", "\\x5bc6\\x7801", "\\xe4ssw"})
            QVERIFY2(!content.contains(part), part);
        QCOMPARE(statusOf(record).st_mode & 07777, mode_t(0600));
        verifyKeyFile();

        settings.setEmail(QStringLiteral("b@x.test"));
        QCOMPARE(settings.password(), std::string());
        settings.setEmail(QStringLiteral("a@x.test"));
        QCOMPARE(settings.password(), kPassword);

        settings.clearPassword();
        QCOMPARE(settings.password(), std::string());
        QVERIFY(!settings.contains(QString::fromUtf8(SettingsKeys::PasswordCipher)));
    }

    void sameTextTwiceGivesDifferentCipherText()
    {
        // Storing the same password again changes the cipher text (fresh IV).
        TLSettings settings(freshRecord());
        settings.setEmail(QStringLiteral("a@x.test"));
        const QString cipherKey = QString::fromUtf8(SettingsKeys::PasswordCipher);
        QVERIFY(settings.setPassword(kPassword));
        const QString first = settings.stringValue(cipherKey);
        QVERIFY(settings.setPassword(kPassword));
        QVERIFY(!first.isEmpty());
        QVERIFY(settings.stringValue(cipherKey) != first);
        QCOMPARE(settings.password(), kPassword);
    }

    void untrustedKeyFileIsReplaced_data()
    {
        QTest::addColumn<Tamper>("tamper");
        QTest::newRow("mode 0644") << Tamper::OpenMode;
        QTest::newRow("31 bytes") << Tamper::ShortKey;
        QTest::newRow("link to a valid key") << Tamper::LinkToValidKey;
    }

    void untrustedKeyFileIsReplaced()
    {
        // A key file someone else could have read or prepared is not used:
        // the old cipher text reads as none, and the next store makes a new
        // private key file (a link is replaced, its target left alone).
        QFETCH(Tamper, tamper);
        TLSettings settings(freshRecord());
        settings.setEmail(QStringLiteral("a@x.test"));
        QVERIFY(settings.setPassword(kPassword));
        const QByteArray oldKey = contentOf(m_keyFile);
        QCOMPARE(oldKey.size(), 32);

        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString linkTarget = outside.filePath(QStringLiteral("key"));
        const QByteArray path = QFile::encodeName(m_keyFile);
        switch (tamper) {
        case Tamper::OpenMode:
            QCOMPARE(::chmod(path.constData(), 0644), 0);
            break;
        case Tamper::ShortKey:
            QVERIFY(writeFile(m_keyFile, oldKey.left(31)));
            break;
        case Tamper::LinkToValidKey:
            QCOMPARE(::rename(path.constData(), QFile::encodeName(linkTarget).constData()), 0);
            QCOMPARE(::symlink(QFile::encodeName(linkTarget).constData(), path.constData()), 0);
            break;
        }
        QCOMPARE(settings.password(), std::string());

        QVERIFY(settings.setPassword(kPassword));
        verifyKeyFile();
        QVERIFY(contentOf(m_keyFile) != oldKey);
        QCOMPARE(settings.password(), kPassword);
        if (tamper == Tamper::LinkToValidKey) {
            QCOMPARE(contentOf(linkTarget), oldKey);
            QCOMPARE(statusOf(linkTarget).st_mode & 07777, mode_t(0600));
        }
    }

    void aRememberedPasswordOutlivesAPowerCut()
    {
        // The key a password is stored under reaches the disk with its name
        // before the password counts as remembered: after a power cut the
        // password still reads back, not a key made anew.
        const QString record = freshRecord();
        TLSettings settings(record);
        settings.setEmail(QStringLiteral("a@x.test"));
        QVERIFY(QFile::remove(m_keyFile) || !QFile::exists(m_keyFile));
        const QString keyFolder = QFileInfo(m_keyFile).absolutePath();
        QVERIFY(QDir().mkpath(keyFolder));
        CQ::Test::PowerCutFileSystem disk;
        disk.watchFolder(QFile::encodeName(keyFolder).toStdString());
        QVERIFY(settings.setPassword(kPassword));
        disk.cutPower();
        QVERIFY(disk.restorePower());
        verifyKeyFile();
        QCOMPARE(TLSettings(record).password(), kPassword);
    }

    void unwritableRecordIsReported()
    {
        // A password counts as remembered, or forgotten, only once the record
        // on disk says so. With the record's folder turned into a regular
        // file (nothing can write there, not even root) storing and removing
        // report false, say so in the log without the password, and leave
        // what the record held; once the folder is back both work again.
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("settings"));
        const QString moved = root.filePath(QStringLiteral("moved"));
        QVERIFY(QDir().mkpath(folder));
        TLSettings settings(folder + QStringLiteral("/record.ini"));
        settings.setEmail(QStringLiteral("a@x.test"));
        QVERIFY(settings.setPassword(kPassword));

        QVERIFY(QDir().rename(folder, moved));
        QVERIFY(writeFile(folder, "not a folder"));
        const MessageLog log;
        const std::string other = "another-secret-7f3a";
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[FILE\\].*password.*not")));
        QVERIFY(!settings.setPassword(other));
        QCOMPARE(settings.password(), kPassword);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[FILE\\].*password.*not")));
        QVERIFY(!settings.clearPassword());
        QCOMPARE(settings.password(), kPassword);
        for (const std::string& secret : {kPassword, other})
            QVERIFY2(!MessageLog::text().contains(QString::fromStdString(secret)),
                     qPrintable(MessageLog::text()));

        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(moved, folder));
        QVERIFY(settings.setPassword(other));
        QCOMPARE(TLSettings(folder + QStringLiteral("/record.ini")).password(), other);
        QVERIFY(settings.clearPassword());
        QCOMPARE(TLSettings(folder + QStringLiteral("/record.ini")).password(), std::string());
    }

    void vaultReportsEveryStoresAnswer_data()
    {
        QTest::addColumn<bool>("withKeyring");
        QTest::addColumn<SecretStore::Status>("keyringClear");
        QTest::addColumn<SecretStore::Status>("fileClear");
        QTest::addColumn<bool>("cleared");
        using S = SecretStore::Status;
        QTest::newRow("file store only, ok") << false << S::Ok << S::Ok << true;
        QTest::newRow("file store only, failed") << false << S::Ok << S::Failed << false;
        QTest::newRow("keyring refused") << true << S::Refused << S::Ok << false;
        QTest::newRow("keyring failed") << true << S::Failed << S::Ok << false;
        QTest::newRow("keyring ok, file store failed") << true << S::Ok << S::Failed << false;
        QTest::newRow("both ok") << true << S::Ok << S::Ok << true;
    }

    void vaultReportsEveryStoresAnswer()
    {
        // Forgetting the password, by clear() or by storing an empty one,
        // succeeds only when every store did.
        QFETCH(bool, withKeyring);
        QFETCH(SecretStore::Status, keyringClear);
        QFETCH(SecretStore::Status, fileClear);
        QFETCH(bool, cleared);
        PasswordVault vault(withKeyring ? std::make_unique<ScriptedStore>(keyringClear) : nullptr,
                            std::make_unique<ScriptedStore>(fileClear));
        QCOMPARE(vault.clear(), cleared);
        QCOMPARE(vault.store("a@x.test", std::string()), cleared);
    }
};

CQ_SHELL_TEST_MAIN(PasswordVaultFileTest)
#include "PasswordVaultFileTest.moc"
