// The settings screen's controller over a fake account gateway, a lock over
// a fake event source and INI settings records: the writers change only on
// a new value, the reset from the defaults is silent, the password change is
// checked against the session's password first, the service's failures
// carry the result texts, the Google Drive switch authorises through the
// fake browser against the loopback Google Drive peer, the OneDrive and Box
// switches follow their clients, and a failed authorisation reaches the
// screen's signal.
#include "Settings/SettingsController.h"

#include "Cloud/BoxApiController.h"
#include "Cloud/GoogleDriveApiController.h"
#include "Cloud/OneDriveApiController.h"
#include "FakeAccountGateway.h"
#include "FakeSystemEventSource.h"
#include "Login/SignInController.h"
#include "Models/ContactModel.h"
#include "Security/LocalSecurityManager.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "ShellTestFiles.h"
#include "ShellTestMain.h"
#include "cloud/CloudRig.h"
#include "cloud/ServiceRigs.h"
#include "support/QtWaits.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>

namespace {

using CQ::Test::FakeAccountGateway;
using CQ::Test::FakeSystemEventSource;

QString key(const char* name)
{
    return QString::fromUtf8(name);
}

constexpr const char* SessionPassword = "secret12";

// One controller with everything it stands on, over a new INI record.
struct Rig
{
    std::unique_ptr<TLSettings> settings;
    std::shared_ptr<FakeAccountGateway> fake = std::make_shared<FakeAccountGateway>();
    std::unique_ptr<LocalSecurityManager> lock;
    std::shared_ptr<SignInController> signIn;
    std::unique_ptr<SettingsController> controller;
    int cacheClears = 0;

    Rig(const QString& file, bool remember)
        : settings(std::make_unique<TLSettings>(file))
    {
        settings->setEmail(QStringLiteral("a@x.test"));
        settings->setValue(key(SettingsKeys::RememberMe), remember);
        lock = std::make_unique<LocalSecurityManager>(*settings, std::make_unique<FakeSystemEventSource>(),
                                                      [](const QString&) { return false; });
        signIn = std::make_shared<SignInController>(*settings, fake);
        signIn->replaceSessionPassword(SessionPassword);
        controller =
            std::make_unique<SettingsController>(*lock, *settings, signIn, [this] { ++cacheClears; });
    }
    ~Rig()
    {
        fake->release();
        controller.reset();
        signIn->waitForTasks();
    }
};

// The controller's members of the OneDrive or Box switch, and its client.
struct CloudSwitch
{
    void (*resetInstance)(std::optional<CloudServiceConfig>);
    BaseCloudController* (*client)();
    void (SettingsController::*set)(bool);
    bool (SettingsController::*enabled)() const;
    void (SettingsController::*authorized)();
    void (SettingsController::*enabledChanged)(bool);
};

CloudSwitch switchMembers(CloudService service)
{
    if (service == CloudService::OneDrive)
        return {&OneDriveApiController::resetInstanceForTest,
                [] { return static_cast<BaseCloudController*>(OneDriveApiController::instance()); },
                &SettingsController::setOneDriveEnabled,
                &SettingsController::oneDriveEnabled,
                &SettingsController::oneDriveAuthorized,
                &SettingsController::oneDriveEnabledChanged};
    return {&BoxApiController::resetInstanceForTest,
            [] { return static_cast<BaseCloudController*>(BoxApiController::instance()); },
            &SettingsController::setBoxEnabled,
            &SettingsController::boxEnabled,
            &SettingsController::boxAuthorized,
            &SettingsController::boxEnabledChanged};
}

// Counts every signal a controller emits, by name.
QMap<QByteArray, int> countSignals(QObject& object, const std::function<void()>& action)
{
    std::vector<std::pair<QByteArray, std::unique_ptr<QSignalSpy>>> spies;
    const QMetaObject* meta = object.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            spies.emplace_back(
                method.methodSignature(),
                std::make_unique<QSignalSpy>(&object, QByteArray("2" + method.methodSignature())));
    }
    action();
    QMap<QByteArray, int> counts;
    for (const auto& [signature, spy] : spies) {
        if (!spy->isEmpty())
            counts[signature] = spy->count();
    }
    return counts;
}

} // namespace

Q_DECLARE_METATYPE(CloudService)

class SettingsControllerTest : public QObject
{
    Q_OBJECT

private:
    CQ::Test::RecordFiles m_records;

private slots:
    void initTestCase() { QVERIFY(m_records.valid()); }

    void writersChangeOnlyOnNewValues()
    {
        // Each writer given the value it holds does nothing (no signal, no
        // lock option, no settings key); given a new one it signals once and
        // the lock and the record follow.
        struct Case
        {
            const char* name;
            const char* settingsKey;
            std::function<void(SettingsController&, int)> write;
            std::function<int(Rig&)> held;
            int same;
            int changed;
        };
        const Case cases[] = {
            {"lock on sleep", SettingsKeys::LockOnSleep, [](auto& c, int v) { c.setLockOnSleep(v != 0); },
             [](Rig& r) { return int(r.lock->lockOnSleep()); }, 0, 1},
            {"screen saver", SettingsKeys::LockOnScreenSaver,
             [](auto& c, int v) { c.setLockOnScreenSaverActivated(v != 0); },
             [](Rig& r) { return int(r.lock->lockOnScreenSaver()); }, 0, 1},
            {"user switch", SettingsKeys::LockWhenUserSwitch,
             [](auto& c, int v) { c.setLockWhenUserSwitch(v != 0); },
             [](Rig& r) { return int(r.lock->lockWhenUserSwitch()); }, 0, 1},
            {"after idle", SettingsKeys::LockAfterIdle,
             [](auto& c, int v) { c.setLockAfterIdleChecked(v != 0); },
             [](Rig& r) { return int(r.lock->lockAfterIdle()); }, 0, 1},
            {"idle minutes", SettingsKeys::LockAfterIdleMinutes,
             [](auto& c, int v) { c.setMinutesAfterIdleChecked(v); },
             [](Rig& r) { return r.lock->idleMinutes(); }, 1, 7},
            {"idle minutes 0 reads 1", SettingsKeys::LockAfterIdleMinutes,
             [](auto& c, int v) { c.setMinutesAfterIdleChecked(v); },
             [](Rig& r) { return r.lock->idleMinutes(); }, 0, 999},
            {"user helper", SettingsKeys::UserHelper, [](auto& c, int v) { c.setUserHelper(v != 0); },
             [](Rig& r) { return int(r.settings->flag(key(SettingsKeys::UserHelper))); }, 0, 1},
        };
        for (const Case& test : cases) {
            const QByteArray name(test.name);
            Rig rig(m_records.next(), false);
            SettingsController& controller = *rig.controller;
            auto counts = countSignals(controller, [&] { test.write(controller, test.same); });
            QVERIFY2(counts.isEmpty(), name);
            QVERIFY2(!rig.settings->contains(key(test.settingsKey)), name);

            counts = countSignals(controller, [&] { test.write(controller, test.changed); });
            QVERIFY2(counts.size() == 1 && counts.first() == 1, name);
            QVERIFY2(test.held(rig) == test.changed, name);
            QVERIFY2(rig.settings->value(key(test.settingsKey)).toInt() == test.changed, name);
        }
    }

    void resetSettings()
    {
        // From the defaults the reset emits nothing; after every option was
        // turned on it turns each off once, the minutes back to 1.
        Rig rig(m_records.next(), false);
        SettingsController& controller = *rig.controller;
        QVERIFY(countSignals(controller, [&] { controller.resetSettings(); }).isEmpty());

        controller.setLockOnSleep(true);
        controller.setLockOnScreenSaverActivated(true);
        controller.setLockWhenUserSwitch(true);
        controller.setLockAfterIdleChecked(true);
        controller.setMinutesAfterIdleChecked(15);
        controller.setUserHelper(true);
        const auto counts = countSignals(controller, [&] { controller.resetSettings(); });
        QCOMPARE(counts, (QMap<QByteArray, int>{{"lockOnSleepChanged(bool)", 1},
                                                {"lockOnScreenSaverActivatedChanged(bool)", 1},
                                                {"lockWhenUserSwitchChanged(bool)", 1},
                                                {"lockAfterIdleCheckedChanged(bool)", 1},
                                                {"minutesAfterIdleCheckedChanged(int)", 1},
                                                {"userHelperEnabledChanged(bool)", 1}}));
        QVERIFY(!rig.lock->lockOnSleep() && !rig.lock->lockOnScreenSaver() &&
                !rig.lock->lockWhenUserSwitch() && !rig.lock->lockAfterIdle());
        QCOMPARE(rig.lock->idleMinutes(), 1);
        QVERIFY(!rig.settings->flag(key(SettingsKeys::UserHelper)));
    }

    void changePassword_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("forgetFirst");
        QTest::addColumn<QString>("oldPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<int>("serviceResult");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("serviceCalls");
        QTest::addColumn<QString>("sessionAfter");
        QTest::addColumn<QString>("vaultAfter");

        const QString ok = QString::fromUtf8(SessionPassword);
        QTest::newRow("wrong old password")
            << true << false << "bad"
            << "new12345" << 0 << QByteArray("wrongPasswordEntered()") << "" << 0 << ok << ok;
        QTest::newRow("no password in memory") << true << true << ok << "new12345" << 0
                                               << QByteArray("wrongPasswordEntered()") << "" << 0 << "" << ok;
        QTest::newRow("new equals old")
            << true << false << ok << ok << 0 << QByteArray("changePasswordError(QString)")
            << "Your new password should not be same as old password" << 0 << ok << ok;
        QTest::newRow("unknown service code")
            << true << false << ok << "new12345" << 999 << QByteArray("changePasswordError(QString)")
            << "Unknown response" << 1 << ok << ok;
        QTest::newRow("changed, remembered") << true << false << ok << "new12345" << 0
                                             << QByteArray("changePasswordSuccess()") << "" << 1 << "new12345"
                                             << "new12345";
        QTest::newRow("changed, not remembered")
            << false << false << ok << "new12345" << 0 << QByteArray("changePasswordSuccess()") << "" << 1
            << "new12345"
            << "";
    }

    void changePassword()
    {
        // A change is checked against the session's password in memory before
        // any service call; a success replaces that password, and the vault's
        // only while remember-me is on.
        QFETCH(bool, remember);
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        QFETCH(QByteArray, signal);
        Rig rig(m_records.next(), remember);
        if (remember)
            QVERIFY(rig.settings->setPassword(SessionPassword));
        QFETCH(bool, forgetFirst);
        if (forgetFirst)
            rig.signIn->forgetSessionPassword();
        QFETCH(int, serviceResult);
        rig.fake->changePasswordResult = serviceResult;
        SettingsController& controller = *rig.controller;

        QList<QByteArray> emitted;
        QString message;
        connect(&controller, &SettingsController::wrongPasswordEntered, this,
                [&] { emitted << "wrongPasswordEntered()"; });
        connect(&controller, &SettingsController::changePasswordSuccess, this,
                [&] { emitted << "changePasswordSuccess()"; });
        connect(&controller, &SettingsController::changePasswordError, this, [&](const QString& text) {
            emitted << "changePasswordError(QString)";
            message = text;
        });
        controller.changePassword(oldPassword, newPassword);
        CQ_TRY_COMPARE(emitted.size(), 1);
        controller.waitForTasks();
        QCoreApplication::processEvents();

        QCOMPARE(emitted, QList<QByteArray>{signal});
        QTEST(message, "message");
        QTEST(rig.fake->count(FakeAccountGateway::ChangePassword), "serviceCalls");
        QFETCH(QString, sessionAfter);
        if (sessionAfter.isEmpty())
            QVERIFY(!rig.signIn->hasSessionPassword());
        else
            QVERIFY(rig.signIn->matchesSessionPassword(sessionAfter.toStdString()));
        QTEST(QString::fromStdString(rig.settings->password()), "vaultAfter");
    }

    void updateUserInfo_data()
    {
        QTest::addColumn<int>("serviceResult");
        QTest::addColumn<QString>("error");
        QTest::newRow("changed") << 0 << "";
        QTest::newRow("unknown service code") << 999 << "Unknown response";
    }

    void updateUserInfo()
    {
        // The names go to the account service on a pool task; a success updates
        // the shown model, an unknown code reports "Unknown response".
        QFETCH(int, serviceResult);
        Rig rig(m_records.next(), false);
        rig.fake->changeUserNameResult = serviceResult;
        SettingsController& controller = *rig.controller;
        controller.refresh();
        QSignalSpy success(&controller, &SettingsController::updateInfoSuccess);
        QSignalSpy failure(&controller, &SettingsController::updateInfoError);

        controller.updateUserInfo(QStringLiteral("Bo"), QStringLiteral("Ng"), QStringLiteral("Acme"));
        CQ_TRY_COMPARE(success.count() + failure.count(), 1);
        const auto calls = rig.fake->calls();
        QCOMPARE(rig.fake->count(FakeAccountGateway::ChangeUserName), 1);
        QCOMPARE(calls.back().arguments, (std::vector<std::string>{"Bo", "Ng", "Acme"}));
        QFETCH(QString, error);
        if (error.isEmpty()) {
            QCOMPARE(controller.userInfo()->firstName(), QStringLiteral("Bo"));
            QCOMPARE(controller.userInfo()->lastName(), QStringLiteral("Ng"));
            QCOMPARE(controller.userInfo()->company(), QStringLiteral("Acme"));
        } else {
            QCOMPARE(failure.at(0).at(0).toString(), error);
            QCOMPARE(controller.userInfo()->firstName(), QStringLiteral("Ann"));
        }
    }

    void refreshReplacesTheModel()
    {
        // Each refresh makes a new model from the profile and signals it; the
        // previous one is deleted afterwards rather than kept.
        Rig rig(m_records.next(), false);
        SettingsController& controller = *rig.controller;
        QSignalSpy changed(&controller, &SettingsController::userInfoChanged);
        controller.refresh();
        QPointer<ContactModel> first = controller.userInfo();
        QVERIFY(first);
        QCOMPARE(first->email(), QStringLiteral("a@x.test"));
        QCOMPARE(first->color(), QColor::fromRgb(255, 201, 125));
        controller.refresh();
        QCOMPARE(changed.count(), 2);
        QVERIFY(controller.userInfo() != first.data());
        CQ_TRY_VERIFY(first.isNull());
    }

    void cloudSwitch()
    {
        // Switching Google Drive off while it is not granted does nothing;
        // on asks for a grant, twice for two (the first browser round trip
        // finds its listener closed by the second grant); the authorisation
        // through the browser against the Google Drive peer is reported once
        // and the switch reads on. Off then signs out and reports off.
        CQ::Test::CloudRig cloud;
        QVERIFY(cloud.started);
        GoogleDriveApiController::resetInstanceForTest(cloud.config());
        Rig rig(m_records.next(), false);
        SettingsController& controller = *rig.controller;
        controller.refresh();
        QSignalSpy authorised(&controller, &SettingsController::googleDriveAuthorized);
        QSignalSpy enabled(&controller, &SettingsController::googleDriveEnabledChanged);

        controller.setGoogleDriveEnabled(false);
        QCoreApplication::processEvents();
        QCOMPARE(cloud.browser.navigations().size(), 0);
        QCOMPARE(enabled.count(), 0);

        controller.setGoogleDriveEnabled(true);
        controller.setGoogleDriveEnabled(true);
        QVERIFY(cloud.browser.waitForNavigations(2, 20000));
        CQ_TRY_VERIFY(controller.googleDriveEnabled());
        const auto navigations = cloud.browser.navigations();
        QCOMPARE(navigations.size(), 2);
        QCOMPARE(navigations.at(0).loopbackStatus, 0);
        QVERIFY(navigations.at(0).redirect.isValid());
        QCOMPARE(navigations.at(1).loopbackStatus, 200);
        QCOMPARE(cloud.peer.tokensIssued(), std::size_t(1));
        QCOMPARE(authorised.count(), 1);
        controller.setGoogleDriveEnabled(true);
        QCOMPARE(cloud.browser.navigations().size(), 2);

        enabled.clear();
        controller.setGoogleDriveEnabled(false);
        QCOMPARE(enabled.count(), 1);
        QCOMPARE(enabled.at(0).at(0).toBool(), false);
        QVERIFY(!controller.googleDriveEnabled());
        QCOMPARE(authorised.count(), 1);
    }

    void otherCloudSwitches_data()
    {
        QTest::addColumn<CloudService>("service");
        QTest::newRow("OneDrive") << CloudService::OneDrive;
        QTest::newRow("Box") << CloudService::Box;
    }

    void otherCloudSwitches()
    {
        // The switch turned on authorises through the browser against the
        // service's peer and reads on; the client's own reset (a lost
        // authorisation does the same) then turns it off with one change.
        QFETCH(CloudService, service);
        const CloudSwitch members = switchMembers(service);
        CQ::Test::PeerRig<CQ::Test::CloudPeer> cloud{service, CQ::Test::serviceOptions(service)};
        QVERIFY(cloud.started);
        members.resetInstance(cloud.config());
        Rig rig(m_records.next(), false);
        SettingsController& controller = *rig.controller;
        controller.refresh();
        QSignalSpy authorised(&controller, members.authorized);
        QSignalSpy enabled(&controller, members.enabledChanged);

        (controller.*members.set)(true);
        QVERIFY(cloud.browser.waitForNavigations(1, 20000));
        CQ_TRY_COMPARE(authorised.count(), 1);
        // The status follows the authentication in the same call.
        QVERIFY(!enabled.isEmpty() && enabled.last().at(0).toBool());
        QVERIFY((controller.*members.enabled)());
        QCOMPARE(cloud.peer.tokensIssued(), std::size_t(1));

        enabled.clear();
        members.client()->reset();
        QCOMPARE(enabled.count(), 1);
        QCOMPARE(enabled.at(0).at(0).toBool(), false);
        QVERIFY(!(controller.*members.enabled)());
    }

    void cloudAuthorizationFailedRelayed()
    {
        // Box without a client identifier cannot be granted: switching it on
        // reports the client's text through the controller once, before any
        // refresh and after two, and the switch stays off.
        CloudServiceConfig config = CloudServiceConfig::defaults(CloudService::Box);
        config.clientId.clear();
        config.redirectPort = 0;
        BoxApiController::resetInstanceForTest(config);
        Rig rig(m_records.next(), false);
        SettingsController& controller = *rig.controller;
        QSignalSpy failed(&controller, &SettingsController::cloudAuthorizationFailed);

        for (int round = 1; round <= 2; ++round) {
            if (round == 2) {
                controller.refresh();
                controller.refresh();
            }
            controller.setBoxEnabled(true);
            QVERIFY(CQ::Test::waitForSignal(failed));
            QCoreApplication::processEvents();
            QCOMPARE(failed.count(), round);
            QCOMPARE(failed.last().at(0).toString(), QStringLiteral("Box is not configured."));
            QCOMPARE(BoxApiController::instance()->status(), QAbstractOAuth::Status::NotAuthenticated);
            QVERIFY(!controller.boxEnabled());
        }
    }

    void cleanup()
    {
        // The next test's clients are the application's again.
        GoogleDriveApiController::resetInstanceForTest();
        OneDriveApiController::resetInstanceForTest();
        BoxApiController::resetInstanceForTest();
    }
};

CQ_SHELL_TEST_MAIN(SettingsControllerTest)
#include "SettingsControllerTest.moc"
