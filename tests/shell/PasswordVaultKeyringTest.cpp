// The remembered password with a desktop keyring: run under a session bus of
// its own with gnome-keyring's Secret Service (isolated-run.sh --keyring).
// The keyring holds the password, one account at a time; the file store is
// left empty, also when the keyring refuses.
#include "Services/FileSecretStore.h"
#include "Services/KeyringStore.h"
#include "Services/PasswordVault.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "ShellTestFiles.h"
#include "ShellTestMain.h"
#include "support/QtWaits.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using CQ::Test::contentOf;

// "pässwörd ✓ 密码" in UTF-8.
const std::string kPassword = "p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93 \xe5\xaf\x86\xe7\xa0\x81";

std::string keyringPassword(const std::string& account)
{
    std::string secret;
    if (KeyringStore().lookup(account, secret) != SecretStore::Status::Ok)
        return "<lookup failed>";
    return secret;
}

// Asks the Secret Service to lock or unlock its default collection through
// gdbus; false when that cannot be done here.
bool setDefaultCollectionLocked(bool locked)
{
    const QString gdbus = QStandardPaths::findExecutable(QStringLiteral("gdbus"));
    if (gdbus.isEmpty())
        return false;
    QProcess call;
    call.start(gdbus, {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                       QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"),
                       QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("--method"),
                       locked ? QStringLiteral("org.freedesktop.Secret.Service.Lock")
                              : QStringLiteral("org.freedesktop.Secret.Service.Unlock"),
                       QStringLiteral("['/org/freedesktop/secrets/aliases/default']")});
    if (!call.waitForFinished(CQ::Test::waitMs()) || call.exitStatus() != QProcess::NormalExit ||
        call.exitCode() != 0)
        return false;
    // The reply lists the objects it changed at once, then a prompt path
    // ("/" when none is needed).
    const QByteArray reply = call.readAllStandardOutput();
    return reply.contains("/org/freedesktop/secrets/") && reply.contains("objectpath '/'");
}

} // namespace

class PasswordVaultKeyringTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    int m_records = 0;
    const QString m_keyFile = FileSecretStore::defaultKeyFile();

    QString freshRecord() { return m_folder.filePath(QStringLiteral("record%1.ini").arg(++m_records)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(!qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty());
        // The daemon may still be registering its name; nothing signals it.
        CQ_TRY_VERIFY(KeyringStore::serviceAvailable());
    }

    void keyringHoldsThePassword()
    {
        // The password lives in the keyring under the account; the record
        // and the file store hold no trace of it, and clearing removes it.
        const QString record = freshRecord();
        TLSettings settings(record);
        QCOMPARE(PasswordVault(settings, m_keyFile).backend(), PasswordVault::Backend::Keyring);
        settings.setStringValue(QString::fromUtf8(SettingsKeys::PasswordCipher),
                                QStringLiteral("older cipher"));

        settings.setEmail(QStringLiteral("a@x.test"));
        QVERIFY(settings.setPassword(kPassword));
        QCOMPARE(settings.password(), kPassword);
        QCOMPARE(keyringPassword("a@x.test"), kPassword);
        QCOMPARE(TLSettings(record).password(), kPassword);

        const QByteArray content = contentOf(record);
        QVERIFY(!content.contains("password_cipher_key"));
        QVERIFY(!content.contains("password_key"));
        QVERIFY(!content.contains(QByteArray::fromStdString(kPassword)));
        QVERIFY(!content.contains("\\x5bc6\\x7801"));
        QVERIFY(!QFile::exists(m_keyFile));

        settings.clearPassword();
        QCOMPARE(settings.password(), std::string());
        QCOMPARE(keyringPassword("a@x.test"), std::string());
    }

    void oneAccountAtATime()
    {
        // Storing for a second account removes the first account's item.
        TLSettings settings(freshRecord());
        settings.setEmail(QStringLiteral("a@x.test"));
        QVERIFY(settings.setPassword(kPassword));
        settings.setEmail(QStringLiteral("b@x.test"));
        QVERIFY(settings.setPassword("second"));
        QCOMPARE(keyringPassword("a@x.test"), std::string());
        QCOMPARE(keyringPassword("b@x.test"), std::string("second"));
        QCOMPARE(settings.password(), std::string("second"));
        settings.clearPassword();
        QCOMPARE(keyringPassword("b@x.test"), std::string());
    }

    void refusingKeyringKeepsThePassword()
    {
        // Forgetting the password while the keyring refuses (locked, no one
        // to answer its prompt) reports false: the password is still there.
        TLSettings settings(freshRecord());
        settings.setEmail(QStringLiteral("a@x.test"));
        QVERIFY(settings.setPassword(kPassword));
        if (!setDefaultCollectionLocked(true))
            QSKIP("the default collection cannot be locked here");
        QTest::ignoreMessage(QtWarningMsg,
                             "[FILE]The remembered password was not removed: the keyring did not "
                             "remove it");
        const bool cleared = settings.clearPassword();
        const bool unlocked = setDefaultCollectionLocked(false);
        QVERIFY(!cleared);
        if (unlocked) {
            QCOMPARE(keyringPassword("a@x.test"), kPassword);
            QVERIFY(settings.clearPassword());
        }
    }

    void refusingKeyringStoresNothing()
    {
        // A locked keyring that cannot be unlocked (no one to answer its
        // prompt) stores nothing, and the file store is not used instead.
        const QString record = freshRecord();
        TLSettings settings(record);
        settings.setEmail(QStringLiteral("a@x.test"));
        if (!setDefaultCollectionLocked(true))
            QSKIP("the default collection cannot be locked here");
        const bool stored = settings.setPassword(kPassword);
        const bool unlocked = setDefaultCollectionLocked(false);
        QVERIFY(!stored);
        QVERIFY(!contentOf(record).contains("password_cipher_key"));
        QVERIFY(!QFile::exists(m_keyFile));
        if (unlocked)
            QCOMPARE(keyringPassword("a@x.test"), std::string());
    }
};

CQ_SHELL_TEST_MAIN(PasswordVaultKeyringTest)
#include "PasswordVaultKeyringTest.moc"
