// The logout against the development server on 127.0.0.1, after a real
// sign-in of the demo account: what it forgets and in which order (the
// three cloud clients reset among it), that the GUI keeps running while the
// kernel's logout waits for the event pump, and that a logout with nobody
// signed in changes nothing.
#include "App/LogoutManager.h"
#include "Cloud/BoxApiController.h"
#include "Cloud/GoogleDriveApiController.h"
#include "Cloud/OneDriveApiController.h"
#include "FakeSystemEventSource.h"
#include "Lists/ContactsController.h"
#include "Lists/NotificationData.h"
#include "Lists/NotificationsController.h"
#include "Login/KernelAccountGateway.h"
#include "Login/SignInController.h"
#include "Models/ContactListModel.h"
#include "Security/LocalSecurityManager.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "Settings/SettingsController.h"
#include "ShellTestFiles.h"
#include "ShellTestMain.h"
#include "documents/DocumentManager.h"
#include "session/Session.h"
#include "support/QtWaits.h"
#include "support/shell/DemoServerSession.h"
#include "support/shell/StandInLog.h"

#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTimer>

namespace {

using CQ::Test::DemoModel;
using CQ::Test::FakeSystemEventSource;

QString key(const char* name)
{
    return QString::fromUtf8(name);
}

// The controllers a logout touches, over one settings record.
struct Controllers
{
    std::unique_ptr<TLSettings> settings;
    std::unique_ptr<LocalSecurityManager> lock;
    std::shared_ptr<SignInController> signIn;
    std::unique_ptr<SettingsController> settingsScreen;
    std::unique_ptr<LogoutManager> logout;

    Controllers(const QString& file, bool remember)
        : settings(std::make_unique<TLSettings>(file))
    {
        settings->setValue(key(SettingsKeys::RememberMe), remember);
        lock = std::make_unique<LocalSecurityManager>(*settings, std::make_unique<FakeSystemEventSource>(),
                                                      [](const QString&) { return false; });
        signIn = std::make_shared<SignInController>(*settings, std::make_shared<KernelAccountGateway>());
        settingsScreen = std::make_unique<SettingsController>(*lock, *settings, signIn);
        logout = std::make_unique<LogoutManager>(signIn, *settingsScreen, [] {
            StandInLog::record(QStringLiteral("content dropped"));
            CQ::DocumentManager::getInstance()->cleanContentFiles();
        });
    }
    ~Controllers()
    {
        logout.reset();
        settingsScreen.reset();
        signIn->waitForTasks();
    }

    // Signs the demo account in; true on loginSuccess.
    bool signInDemo()
    {
        QSignalSpy success(signIn.get(), &SignInController::loginSuccess);
        QSignalSpy failure(signIn.get(), &SignInController::loginError);
        signIn->startLogin(QString::fromUtf8(DemoModel::DemoLogin),
                           QString::fromUtf8(DemoModel::DemoPassword));
        if (!CQ::Test::waitFor([&] { return success.count() + failure.count() > 0; }, 30000))
            return false;
        signIn->waitForTasks();
        QCoreApplication::processEvents();
        return success.count() == 1;
    }

    // Turns every lock option and the user helper on, minutes 5.
    void setOptions()
    {
        settingsScreen->setLockOnSleep(true);
        settingsScreen->setLockOnScreenSaverActivated(true);
        settingsScreen->setLockWhenUserSwitch(true);
        settingsScreen->setLockAfterIdleChecked(true);
        settingsScreen->setMinutesAfterIdleChecked(5);
        settingsScreen->setUserHelper(true);
        settings->setValue(key(SettingsKeys::ApplicationLocked), true);
    }
};

} // namespace

class LogoutDemoServerTest : public QObject
{
    Q_OBJECT

private:
    CQ::Test::RecordFiles m_records;
    std::optional<CQ::Test::DemoServerSession> m_demo;

private slots:
    void initTestCase()
    {
        QVERIFY(m_records.valid());
        m_demo.emplace(m_records.folder());
        QVERIFY2(m_demo->error().isEmpty(), qPrintable(m_demo->error()));
    }

    void cleanupTestCase() { m_demo.reset(); }

    void init() { StandInLog::clear(); }

    void nobodySignedIn()
    {
        // With no account session the kernel refuses: false, later than the
        // call, and the remembered password, remember-me, the options and
        // the stand-ins are all left alone.
        Controllers shell(m_records.next(), true);
        shell.settings->setEmail(QString::fromUtf8(DemoModel::DemoLogin));
        QVERIFY(shell.settings->setPassword(DemoModel::DemoPassword));
        shell.setOptions();
        QSignalSpy finished(shell.logout.get(), &LogoutManager::finished);
        QSignalSpy remember(shell.signIn.get(), &SignInController::rememberMeChanged);
        bool called = false;
        bool result = true;
        shell.logout->logout([&](bool loggedOut) {
            called = true;
            result = loggedOut;
        });
        QCOMPARE(finished.count(), 0);
        QVERIFY(CQ::Test::waitForSignal(finished, 30000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(called);
        QVERIFY(!result);
        QCOMPARE(StandInLog::entries(), QStringList{});
        QCOMPARE(shell.settings->password(), std::string(DemoModel::DemoPassword));
        QVERIFY(shell.signIn->rememberMe());
        QCOMPARE(remember.count(), 0);
        QVERIFY(shell.lock->lockOnSleep());
        QCOMPARE(shell.lock->idleMinutes(), 5);
        QVERIFY(shell.settings->flag(key(SettingsKeys::ApplicationLocked)));
    }

    void logoutForgetsTheUser()
    {
        // A signed-in demo account with remember-me on and every option on:
        // the logout succeeds, the password goes from the vault and memory,
        // the application is stored unlocked, the options are off with 1
        // minute, the contacts list is emptied, the Google Drive, OneDrive and
        // Box clients are reset (status 0, each told once) and the stand-ins
        // are told in order.
        Controllers shell(m_records.next(), true);
        QVERIFY(shell.signInDemo());
        QCOMPARE(shell.settings->password(), std::string(DemoModel::DemoPassword));
        shell.setOptions();
        ContactListModel& contacts = *ContactsController::getInstance()->contactListModel();
        contacts.appendContact(CQ::DocumentParticipant::ID::fromEmail("listed@tolvenard.test"),
                               QStringLiteral("Listed"), QString(), QStringLiteral("listed@tolvenard.test"),
                               QString(), QString(), QColor(Qt::black), 0, 0);
        QCOMPARE(contacts.rowCount(), 1);
        StandInLog::clear();
        QSignalSpy finished(shell.logout.get(), &LogoutManager::finished);
        QSignalSpy remember(shell.signIn.get(), &SignInController::rememberMeChanged);
        const std::pair<const char*, BaseCloudController*> clients[] = {
            {"Google Drive", GoogleDriveApiController::instance()},
            {"OneDrive", OneDriveApiController::instance()},
            {"Box", BoxApiController::instance()}};
        std::vector<std::unique_ptr<QSignalSpy>> statusSpies;
        for (const auto& [name, client] : clients)
            statusSpies.push_back(std::make_unique<QSignalSpy>(client, &BaseCloudController::statusChanged));

        // A notification from before the logout does not survive it.
        NotificationsController::getInstance()->onAddNewNotification(NotificationData(
            4, 0, qint64(1), QStringLiteral("Shared"), {}, {}, 0, CQ::Object::ID(1, 2, 3, 4)));
        QCOMPARE(NotificationsController::getInstance()->notificationsCount(), 1u);
        shell.logout->logout();
        QVERIFY(shell.logout->running());
        QVERIFY(CQ::Test::waitForSignal(finished, 40000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QVERIFY(!shell.logout->running());
        shell.signIn->waitForTasks();

        QVERIFY(shell.signIn->wasPreviouslyLoggedIn());
        QVERIFY(!shell.signIn->canAutoLogin());
        QVERIFY(!shell.signIn->hasSessionPassword());
        QCOMPARE(shell.settings->password(), std::string());
        QCOMPARE(remember.count(), 1);
        QVERIFY(!shell.settings->flag(key(SettingsKeys::RememberMe)));
        QVERIFY(!shell.settings->flag(key(SettingsKeys::ApplicationLocked)));
        QVERIFY(!shell.lock->lockOnSleep() && !shell.lock->lockOnScreenSaver() &&
                !shell.lock->lockWhenUserSwitch() && !shell.lock->lockAfterIdle());
        QCOMPARE(shell.lock->idleMinutes(), 1);
        for (const char* option :
             {SettingsKeys::LockOnSleep, SettingsKeys::LockOnScreenSaver, SettingsKeys::LockWhenUserSwitch,
              SettingsKeys::LockAfterIdle, SettingsKeys::UserHelper})
            QVERIFY2(!shell.settings->flag(key(option)), option);
        QCOMPARE(shell.settings->value(key(SettingsKeys::LockAfterIdleMinutes)).toInt(), 1);
        QCOMPARE(contacts.rowCount(), 0);
        QCOMPARE(StandInLog::entries(), QStringList{"content dropped"});
        QCOMPARE(NotificationsController::getInstance()->notificationsCount(), 0u);
        for (std::size_t i = 0; i < std::size(clients); ++i) {
            const auto& [name, client] = clients[i];
            QVERIFY2(statusSpies[i]->count() == 1, name);
            QVERIFY2(client->status() == QAbstractOAuth::Status::NotAuthenticated, name);
        }
        QVERIFY(!shell.signIn->gateway().isLoggedIn());
    }

    void guiRunsWhileThePumpHoldsTheLogout()
    {
        // The server holds its replies during a synchronisation pass and
        // never lets them go while the logout runs: the logout cuts the
        // pass's requests after its grace and still ends, finished(true),
        // while a 50 ms GUI timer keeps firing. Remember-me was off, so it is
        // not announced again.
        Controllers shell(m_records.next(), false);
        QVERIFY(shell.signInDemo());
        QSignalSpy remember(shell.signIn.get(), &SignInController::rememberMeChanged);
        auto& protocol = m_demo->server().servers().protocol();
        protocol.holdReplies();
        // The sign-in's first pass may still be running and past its last
        // request, in which case the session takes no new pass yet: ask
        // again until a request of a pass is being held.
        const std::size_t before = protocol.requestCount();
        QDeadlineTimer deadline(CQ::Test::waitMs());
        bool held = false;
        while (!held && !deadline.hasExpired()) {
            (void)CQ::Session::startSync();
            held = protocol.waitForRequests(before + 1, std::chrono::milliseconds(200));
        }
        QVERIFY(held);

        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(50);
        QSignalSpy finished(shell.logout.get(), &LogoutManager::finished);

        shell.logout->logout();
        const bool ended = CQ::Test::waitForSignal(finished, 40000);
        timer.stop();
        protocol.releaseReplies();
        QVERIFY(ended);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        // The logout waited out the grace with the GUI thread free.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QCOMPARE(remember.count(), 0);
    }
};

CQ_SHELL_TEST_MAIN(LogoutDemoServerTest)
#include "LogoutDemoServerTest.moc"
