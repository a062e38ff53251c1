// The remembered password without a session bus: the vault chooses its file
// store at once, keeps only cipher text in the record under a private
// per-install key, and never trusts a key file it did not leave as it is.
#include "Shell/FileSecretStore.h"
#include "Shell/PasswordVault.h"
#include "Shell/SettingsKeys.h"
#include "Shell/TLSettings.h"
#include "ShellTestFiles.h"
#include "ShellTestMain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

using CQ::Test::contentOf;
using CQ::Test::statusOf;
using CQ::Test::writeFile;

// "pässwörd ✓ 密码" in UTF-8.
const std::string kPassword = "p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93 \xe5\xaf\x86\xe7\xa0\x81";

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
};

CQ_SHELL_TEST_MAIN(PasswordVaultFileTest)
#include "PasswordVaultFileTest.moc"
