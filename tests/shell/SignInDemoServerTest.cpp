// The sign-in controller with the real kernel gateway against the
// development server on 127.0.0.1: the demo account signs in and its contacts
// arrive first, the remembered password follows the remember-me choice, and
// a wrong password leaves the remembered one alone.
#include "Login/KernelAccountGateway.h"
#include "Login/SignInController.h"
#include "Services/ServerProfile.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "ShellTestFiles.h"
#include "ShellTestMain.h"
#include "support/QtWaits.h"
#include "support/shell/DemoServerSession.h"

#include <memory>
#include <optional>
#include <string>

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

using CQ::Test::DemoModel;

QString key(const char* name)
{
    return QString::fromUtf8(name);
}

} // namespace

class SignInDemoServerTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::optional<CQ::Test::DemoServerSession> m_demo;
    int m_records = 0;

    // A settings record over a new file, with the given remember-me choice.
    std::unique_ptr<TLSettings> freshSettings(bool remember)
    {
        auto settings =
            std::make_unique<TLSettings>(m_folder.filePath(QStringLiteral("record%1.ini").arg(++m_records)));
        settings->setValue(key(SettingsKeys::RememberMe), remember);
        return settings;
    }

    // Signs the demo account out again (the controller's plain logout) and
    // waits for its answer.
    static void signOut(SignInController& controller)
    {
        bool done = false;
        bool signedOut = false;
        controller.runLogout([&](bool ok) {
            done = true;
            signedOut = ok;
        });
        CQ_TRY_VERIFY(done);
        QVERIFY(signedOut);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_demo.emplace(m_folder.path());
        QVERIFY2(m_demo->error().isEmpty(), qPrintable(m_demo->error()));
    }

    void cleanupTestCase() { m_demo.reset(); }

    void demoSignIn_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QString>("storedAfter");
        QTest::newRow("remember off") << false << "";
        QTest::newRow("remember on") << true << QString::fromUtf8(DemoModel::DemoPassword);
    }

    void demoSignIn()
    {
        // The demo credentials sign in: contactsUpdated(true), then
        // loginSuccess; the vault holds the password only with remember-me on.
        QFETCH(bool, remember);
        auto settings = freshSettings(remember);
        SignInController controller(*settings, std::make_shared<KernelAccountGateway>());
        QStringList order;
        connect(&controller, &SignInController::contactsUpdated, this,
                [&](bool ok) { order << QStringLiteral("contactsUpdated(%1)").arg(ok); });
        connect(&controller, &SignInController::loginSuccess, this,
                [&] { order << QStringLiteral("loginSuccess"); });
        connect(&controller, &SignInController::loginError, this, [&](const QVariant& message) {
            order << QStringLiteral("loginError: ") + message.toString();
        });

        controller.startLogin(QString::fromUtf8(DemoModel::DemoLogin),
                              QString::fromUtf8(DemoModel::DemoPassword));
        CQ_TRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 30000);
        QCOMPARE(order, (QStringList{QStringLiteral("contactsUpdated(1)"), QStringLiteral("loginSuccess")}));
        controller.waitForTasks();
        QTEST(QString::fromStdString(settings->password()), "storedAfter");
        QCOMPARE(settings->email(), QString::fromUtf8(DemoModel::DemoLogin));
        QVERIFY(controller.matchesSessionPassword(DemoModel::DemoPassword));
        signOut(controller);
    }

    void wrongPasswordKeepsRememberedOne()
    {
        // A mistyped password is refused by the account service and the
        // remembered password stays as it was.
        auto settings = freshSettings(true);
        settings->setEmail(QString::fromUtf8(DemoModel::DemoLogin));
        QVERIFY(settings->setPassword(DemoModel::DemoPassword));
        SignInController controller(*settings, std::make_shared<KernelAccountGateway>());
        QSignalSpy loginError(&controller, &SignInController::loginError);
        QSignalSpy loginSuccess(&controller, &SignInController::loginSuccess);

        controller.startLogin(QString::fromUtf8(DemoModel::DemoLogin), QStringLiteral("quill-demo-wrong"));
        CQ_TRY_COMPARE_WITH_TIMEOUT(loginError.count(), 1, 30000);
        controller.waitForTasks();
        QCOMPARE(loginError.at(0).at(0).value<QVariant>().toString(),
                 QStringLiteral("Invalid user name or password."));
        QCOMPARE(loginSuccess.count(), 0);
        QCOMPARE(settings->password(), std::string(DemoModel::DemoPassword));
        QVERIFY(!controller.hasSessionPassword());
        QVERIFY(!controller.gateway().isLoggedIn());
    }

    void certificateSwappedAfterTheCheckIsNeverTrusted()
    {
        // The profile's CA file was checked when the profile was loaded. A
        // link put in its place afterwards, and other bytes over the work
        // folder's copies once signed in, are never trusted: the sign-in,
        // the pass and the download of a document's content verify the
        // servers against the bytes that were checked.
        const auto profile = ServerProfile::active();
        QVERIFY(profile);
        const QString caFile = profile->caFile;
        const QString kept = caFile + QStringLiteral(".kept");
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString forged = elsewhere.filePath(QStringLiteral("forged.pem"));
        const QByteArray forgedBytes = "-----BEGIN CERTIFICATE-----\nZm9yZ2Vk\n-----END CERTIFICATE-----\n";
        QVERIFY(CQ::Test::writeFile(forged, forgedBytes));
        QVERIFY(QFile::rename(caFile, kept));
        QVERIFY(QFile::link(forged, caFile));
        const auto restore = qScopeGuard([&] {
            QFile::remove(caFile);
            QFile::rename(kept, caFile);
        });

        auto settings = freshSettings(false);
        SignInController controller(*settings, std::make_shared<KernelAccountGateway>());
        QSignalSpy loginError(&controller, &SignInController::loginError);
        QSignalSpy loginSuccess(&controller, &SignInController::loginSuccess);
        controller.startLogin(QString::fromUtf8(DemoModel::DemoLogin),
                              QString::fromUtf8(DemoModel::DemoPassword));
        CQ_TRY_VERIFY_WITH_TIMEOUT(loginSuccess.count() + loginError.count() > 0, 30000);
        QVERIFY2(loginError.isEmpty(), qPrintable(loginError.value(0).value(0).toString()));
        controller.waitForTasks();

        const QString work = settings->workDirectory();
        for (const char* name : {"cacert.pem", "rootCA.crt"}) {
            const QString path = work + QLatin1Char('/') + QLatin1String(name);
            QVERIFY2(CQ::Test::contentOf(path) != forgedBytes, name);
            QVERIFY(CQ::Test::writeFile(path, forgedBytes));
        }
        std::shared_ptr<CQ::Document> seed;
        const QString fetched = m_demo->fetchSeed(seed, 30000);
        QVERIFY2(fetched.isEmpty(), qPrintable(fetched));
        signOut(controller);
    }
};

CQ_SHELL_TEST_MAIN(SignInDemoServerTest)
#include "SignInDemoServerTest.moc"
