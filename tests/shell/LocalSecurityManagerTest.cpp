// The application lock over a fake event source and an INI settings record:
// which system events lock under which option, the idle check and its timer,
// the stored options and locked state, and unlocking against the signed-in
// session's password; and the application's own source without its module.
#include "Security/LocalSecurityManager.h"

#include "App/LogoutManager.h"
#include "FakeAccountGateway.h"
#include "FakeSystemEventSource.h"
#include "Login/SignInController.h"
#include "Security/LockScreenController.h"
#include "Security/ModuleSystemEventSource.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "Settings/SettingsController.h"
#include "ShellTestFiles.h"
#include "ShellTestMain.h"
#include "support/QtWaits.h"

#include <cstdint>
#include <memory>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

namespace {

using CQ::Test::FakeAccountGateway;
using CQ::Test::FakeSystemEventSource;

QString key(const char* name)
{
    return QString::fromUtf8(name);
}

enum class SystemEvent
{
    Suspending,
    SessionLocked,
    SessionDeactivated
};

struct Options
{
    bool sleep = false;
    bool screenSaver = false;
    bool userSwitch = false;
    bool idle = false;
};

} // namespace

Q_DECLARE_METATYPE(SystemEvent)

class LocalSecurityManagerTest : public QObject
{
    Q_OBJECT

private:
    CQ::Test::RecordFiles m_records;

    // A manager over `settings` whose fake source is returned in `fake`.
    static std::unique_ptr<LocalSecurityManager> makeManager(TLSettings& settings,
                                                             FakeSystemEventSource*& fake,
                                                             LocalSecurityManager::PasswordCheck check = {})
    {
        auto source = std::make_unique<FakeSystemEventSource>();
        fake = source.get();
        return std::make_unique<LocalSecurityManager>(settings, std::move(source), std::move(check));
    }

    static void emitEvent(FakeSystemEventSource& fake, SystemEvent event)
    {
        switch (event) {
        case SystemEvent::Suspending:
            fake.emitSuspending();
            break;
        case SystemEvent::SessionLocked:
            fake.emitSessionLocked();
            break;
        case SystemEvent::SessionDeactivated:
            fake.emitSessionDeactivated();
            break;
        }
    }

    static void setOptions(LocalSecurityManager& manager, const Options& options)
    {
        manager.setLockOnSleep(options.sleep);
        manager.setLockOnScreenSaver(options.screenSaver);
        manager.setLockWhenUserSwitch(options.userSwitch);
        manager.setLockAfterIdle(options.idle);
    }

private slots:
    void initTestCase() { QVERIFY(m_records.valid()); }

    void systemEvents_data()
    {
        QTest::addColumn<SystemEvent>("event");
        QTest::addColumn<bool>("sleep");
        QTest::addColumn<bool>("screenSaver");
        QTest::addColumn<bool>("userSwitch");
        QTest::addColumn<bool>("locks");

        // Each event with its own option on, then with only the other two on.
        QTest::newRow("suspending, lock on sleep")
            << SystemEvent::Suspending << true << false << false << true;
        QTest::newRow("suspending, other options")
            << SystemEvent::Suspending << false << true << true << false;
        QTest::newRow("session locked, lock on screen saver")
            << SystemEvent::SessionLocked << false << true << false << true;
        QTest::newRow("session locked, other options")
            << SystemEvent::SessionLocked << true << false << true << false;
        QTest::newRow("session deactivated, lock when user switch")
            << SystemEvent::SessionDeactivated << false << false << true << true;
        QTest::newRow("session deactivated, other options")
            << SystemEvent::SessionDeactivated << true << true << false << false;
    }

    void systemEvents()
    {
        // A system event locks only under its own option; the locked state is
        // stored before lock() reaches anyone; the same event again while
        // locked emits no second lock().
        QFETCH(SystemEvent, event);
        QFETCH(bool, sleep);
        QFETCH(bool, screenSaver);
        QFETCH(bool, userSwitch);
        QFETCH(bool, locks);

        TLSettings settings(m_records.next());
        FakeSystemEventSource* fake = nullptr;
        auto manager = makeManager(settings, fake);
        setOptions(*manager, {sleep, screenSaver, userSwitch, false});
        QSignalSpy lockSpy(manager.get(), &LocalSecurityManager::lock);
        bool storedWhenSignalled = false;
        connect(manager.get(), &LocalSecurityManager::lock, this,
                [&] { storedWhenSignalled = manager->locked(); });

        emitEvent(*fake, event);
        QCOMPARE(lockSpy.count(), locks ? 1 : 0);
        QCOMPARE(manager->locked(), locks);
        QCOMPARE(storedWhenSignalled, locks);

        emitEvent(*fake, event);
        QCOMPARE(lockSpy.count(), locks ? 1 : 0);
        QCOMPARE(settings.flag(key(SettingsKeys::ApplicationLocked)), locks);
    }

    void idleCheck_data()
    {
        QTest::addColumn<quint32>("last");
        QTest::addColumn<quint32>("tick");
        QTest::addColumn<bool>("locks");

        QTest::newRow("59,999 ms") << quint32{0} << quint32{59'999} << false;
        QTest::newRow("60,000 ms") << quint32{0} << quint32{60'000} << true;
        QTest::newRow("60,000 ms across the wrap") << quint32{0xFFFFFFFFu - 9} << quint32{59'990} << true;
        QTest::newRow("21 ms across the wrap") << quint32{0xFFFFFFF0u} << quint32{5} << false;
    }

    void idleCheck()
    {
        // With one idle minute set, the check locks on a full minute of idle
        // time, also when the tick counter wrapped in between; the timer then
        // polls every second.
        QFETCH(quint32, last);
        QFETCH(quint32, tick);
        QFETCH(bool, locks);

        TLSettings settings(m_records.next());
        FakeSystemEventSource* fake = nullptr;
        auto manager = makeManager(settings, fake);
        manager->setLockAfterIdle(true);
        manager->setIdleMinutes(1);
        QCOMPARE(manager->idleTimer().interval(), 1000);
        QVERIFY(manager->idleTimer().isActive());

        QSignalSpy lockSpy(manager.get(), &LocalSecurityManager::lock);
        fake->last = last;
        fake->tick = tick;
        manager->handleIdleTime();
        QCOMPARE(lockSpy.count(), locks ? 1 : 0);
        QCOMPARE(manager->locked(), locks);
    }

    void watchStartsIdleTimer()
    {
        // A manager made with the idle option stored on: its timer waits for
        // the watch; starting the watch starts it (a poll every N seconds for
        // N minutes) and a poll past the limit locks; stopping the watch stops it.
        const QString record = m_records.next();
        {
            QSettings ini(record, QSettings::IniFormat);
            ini.setValue(key(SettingsKeys::LockAfterIdle), true);
            ini.setValue(key(SettingsKeys::LockAfterIdleMinutes), 1);
        }
        TLSettings settings(record);
        FakeSystemEventSource* fake = nullptr;
        auto manager = makeManager(settings, fake);
        QCOMPARE(manager->idleTimer().interval(), 1000);
        QVERIFY(!manager->idleTimer().isActive());

        QSignalSpy lockSpy(manager.get(), &LocalSecurityManager::lock);
        fake->tick = 60'000;
        manager->startListening();
        QCOMPARE(fake->starts, 1);
        QVERIFY(manager->idleTimer().isActive());
        QVERIFY(CQ::Test::waitForSignal(lockSpy));
        QCOMPARE(lockSpy.count(), 1);

        manager->stopListening();
        QCOMPARE(fake->stops, 1);
        QVERIFY(!manager->idleTimer().isActive());
    }

    void storedMinutes_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("minutes");

        QTest::newRow("absent") << QVariant() << 1;
        QTest::newRow("0") << QVariant(0) << 1;
        QTest::newRow("-5") << QVariant(-5) << 1;
        QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << 1;
        QTest::newRow("7") << QVariant(7) << 7;
    }

    void storedMinutes()
    {
        // The stored idle minutes as a new manager reads them: 0 or less, or
        // none, read as 1; the timer's interval follows (minutes × 1000 ms).
        QFETCH(QVariant, stored);
        QFETCH(int, minutes);

        const QString record = m_records.next();
        if (stored.isValid()) {
            QSettings ini(record, QSettings::IniFormat);
            ini.setValue(key(SettingsKeys::LockAfterIdleMinutes), stored);
        }
        TLSettings settings(record);
        FakeSystemEventSource* fake = nullptr;
        auto manager = makeManager(settings, fake);
        QCOMPARE(manager->idleMinutes(), minutes);
        QCOMPARE(manager->idleTimer().interval(), minutes * 1000);
    }

    void settersPersist_data()
    {
        QTest::addColumn<int>("option");
        QTest::newRow("lock on sleep") << 0;
        QTest::newRow("lock on screen saver") << 1;
        QTest::newRow("lock when user switch") << 2;
        QTest::newRow("lock after idle") << 3;
    }

    void settersPersist()
    {
        // One option on and the minutes set: each lands under its own key, and
        // a manager made afterwards over the same record reads them back.
        QFETCH(int, option);
        const Options options{option == 0, option == 1, option == 2, option == 3};
        const int minutes = 10 + option;

        const QString record = m_records.next();
        {
            TLSettings settings(record);
            FakeSystemEventSource* fake = nullptr;
            auto manager = makeManager(settings, fake);
            setOptions(*manager, options);
            manager->setIdleMinutes(minutes);
            QCOMPARE(manager->idleTimer().interval(), minutes * 1000);
        }

        {
            const QSettings ini(record, QSettings::IniFormat);
            QCOMPARE(ini.value(key(SettingsKeys::LockOnSleep)).toBool(), options.sleep);
            QCOMPARE(ini.value(key(SettingsKeys::LockOnScreenSaver)).toBool(), options.screenSaver);
            QCOMPARE(ini.value(key(SettingsKeys::LockWhenUserSwitch)).toBool(), options.userSwitch);
            QCOMPARE(ini.value(key(SettingsKeys::LockAfterIdle)).toBool(), options.idle);
            QCOMPARE(ini.value(key(SettingsKeys::LockAfterIdleMinutes)).toInt(), minutes);
        }

        TLSettings settings(record);
        FakeSystemEventSource* fake = nullptr;
        auto manager = makeManager(settings, fake);
        QCOMPARE(manager->lockOnSleep(), options.sleep);
        QCOMPARE(manager->lockOnScreenSaver(), options.screenSaver);
        QCOMPARE(manager->lockWhenUserSwitch(), options.userSwitch);
        QCOMPARE(manager->lockAfterIdle(), options.idle);
        QCOMPARE(manager->idleMinutes(), minutes);
        QCOMPARE(manager->idleTimer().interval(), minutes * 1000);
    }

    void withoutSystemEventsModule()
    {
        // The application's source whose module cannot be opened: starting
        // the system events says so in one line, with the loader's reason,
        // and nothing is received; the lock goes on, its idle time measured
        // from the application's own input from then on.
        TLSettings settings(m_records.next());
        auto source = std::make_unique<ModuleSystemEventSource>(
            CQ::SharedModule::Module{"libcq_no_such_systemevents.so", SystemEventsModule::Module.entry,
                                     SystemEventsModule::Module.version});
        ModuleSystemEventSource& events = *source;
        LocalSecurityManager manager(settings, std::move(source), {});
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("receives no system events.*"
                                                               "libcq_no_such_systemevents\\.so.*"
                                                               "cannot open shared object file")));

        manager.startReceivingSystemEvents();
        manager.startReceivingSystemEvents();
        QVERIFY(!events.receiving());

        CQ_TRY_VERIFY(events.tickCount() > 0);
        const std::uint32_t beforeInput = events.tickCount();
        QCOMPARE(events.lastInputTick(), 0u);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        QCoreApplication::sendEvent(&manager, &press);
        QVERIFY(events.lastInputTick() >= beforeInput);
    }

    void unlockAgainstSessionPassword()
    {
        // After a sign-in with "secret12": the lock screen shows the account's
        // e-mail; a wrong password keeps the lock (both objects report it), the
        // right one lifts it. Once the session's password is forgotten nothing
        // unlocks, not even the old password or an empty text.
        TLSettings settings(m_records.next());
        auto gateway = std::make_shared<FakeAccountGateway>();
        SignInController signIn(settings, gateway);
        FakeSystemEventSource* fake = nullptr;
        auto manager = makeManager(settings, fake, [&signIn](const QString& password) {
            return signIn.matchesSessionPassword(password.toStdString());
        });
        LockScreenController lockScreen(*manager, [gateway] { return gateway->userInfo(); });

        QSignalSpy signedIn(&signIn, &SignInController::loginSuccess);
        signIn.startLogin(QStringLiteral("a@x.test"), QStringLiteral("secret12"));
        QVERIFY(CQ::Test::waitForSignal(signedIn));
        CQ_TRY_VERIFY(signIn.hasSessionPassword());

        QSignalSpy unlocked(manager.get(), &LocalSecurityManager::unlockSuccess);
        QSignalSpy refused(manager.get(), &LocalSecurityManager::unlockError);
        QSignalSpy screenUnlocked(&lockScreen, &LockScreenController::unlockSuccess);
        QSignalSpy screenRefused(&lockScreen, &LockScreenController::unlockFail);

        lockScreen.onLocked();
        QVERIFY(manager->locked());
        QCOMPARE(lockScreen.email(), QStringLiteral("a@x.test"));

        lockScreen.unlock(QStringLiteral("secret13"));
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("Wrong password!"));
        QCOMPARE(screenRefused.count(), 1);
        QCOMPARE(screenRefused.at(0).at(0).value<QVariant>().toString(), QStringLiteral("Wrong password!"));
        QCOMPARE(unlocked.count(), 0);
        QVERIFY(manager->locked());

        lockScreen.unlock(QStringLiteral("secret12"));
        QCOMPARE(unlocked.count(), 1);
        QCOMPARE(screenUnlocked.count(), 1);
        QVERIFY(!manager->locked());

        manager->lockApplication(QStringLiteral("test"));
        signIn.forgetSessionPassword();
        for (const QString& attempt : {QStringLiteral("secret12"), QString()}) {
            manager->unlock(attempt);
            QVERIFY(manager->locked());
        }
        QCOMPARE(unlocked.count(), 1);
        QCOMPARE(refused.count(), 3);
        signIn.waitForTasks();
    }

    void logoutThenSignInLocksAgain()
    {
        // Locked, then logged out: the logout stores the application as
        // unlocked and forgets the session's password; after a new sign-in the
        // next suspend locks again.
        TLSettings settings(m_records.next());
        auto gateway = std::make_shared<FakeAccountGateway>();
        auto signIn = std::make_shared<SignInController>(settings, gateway);
        FakeSystemEventSource* fake = nullptr;
        auto manager = makeManager(settings, fake, [signIn](const QString& password) {
            return signIn->matchesSessionPassword(password.toStdString());
        });
        SettingsController settingsController(*manager, settings, signIn, [] {});
        LogoutManager logout(signIn, settingsController, [] {});

        QSignalSpy signedIn(signIn.get(), &SignInController::loginSuccess);
        signIn->startLogin(QStringLiteral("a@x.test"), QStringLiteral("secret12"));
        QVERIFY(CQ::Test::waitForSignal(signedIn));
        CQ_TRY_VERIFY(signIn->hasSessionPassword());

        QSignalSpy lockSpy(manager.get(), &LocalSecurityManager::lock);
        manager->setLockOnSleep(true);
        fake->emitSuspending();
        QCOMPARE(lockSpy.count(), 1);

        QSignalSpy finished(&logout, &LogoutManager::finished);
        logout.logout();
        QVERIFY(CQ::Test::waitForSignal(finished));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QVERIFY(!manager->locked());
        QSignalSpy refused(manager.get(), &LocalSecurityManager::unlockError);
        manager->unlock(QStringLiteral("secret12"));
        QCOMPARE(refused.count(), 1);

        signIn->startLogin(QStringLiteral("a@x.test"), QStringLiteral("secret12"));
        QVERIFY(CQ::Test::waitForSignal(signedIn));
        manager->setLockOnSleep(true);
        fake->emitSuspending();
        QCOMPARE(lockSpy.count(), 2);
        QVERIFY(manager->locked());
        logout.waitForTasks();
        signIn->waitForTasks();
    }
};

CQ_SHELL_TEST_MAIN(LocalSecurityManagerTest)
#include "LocalSecurityManagerTest.moc"
