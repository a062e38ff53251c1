// The order in which the application controller's connections reach their receivers, seen through their
// effects.
#include "App/AppController.h"
#include "AppControllerRig.h"
#include "ShellTestFiles.h"
#include "support/shell/ShellTestApp.h"

#include <functional>
#include <optional>

#include <QObject>
#include <QtTest>

using namespace CQ::Test;

class WiringOrderTest : public QObject
{
    Q_OBJECT

private:
    RecordFiles m_records;

private slots:
    void initTestCase() { QVERIFY(m_records.valid()); }

    void receiversRunInTableOrder()
    {
        // Each row emits one signal with two receivers and watches the first
        // receiver's effect: at that moment the second one must not have run
        // yet (or must have, for the receiver before it), and afterwards both
        // have. Swapping two connections of a row turns its reading over.
        struct Case
        {
            const char* name;
            std::function<void(Rig&)> emitSignal;
            // Calls the given observer when the first receiver's effect shows.
            std::function<void(Rig&, std::function<void()>)> observe;
            // What the observer must read.
            std::function<bool(Rig&)> seenThen;
            // What holds once the emission is over.
            std::function<bool(Rig&)> after;
        };
        const auto onNameChange = [](Rig& rig, std::function<void()> observer) {
            QObject::connect(rig.menu.get(), &MainMenuController::currentLoggedInUserNameChanged,
                             rig.app.get(), std::move(observer));
        };
        const auto onEmailChange = [](Rig& rig, std::function<void()> observer) {
            QObject::connect(rig.lockScreen.get(), &LockScreenController::emailChanged, rig.app.get(),
                             std::move(observer));
        };
        const Case cases[] = {
            {"loginSuccess: the menu, then the main window",
             [](Rig& rig) { emit rig.signIn->loginSuccess(); }, onNameChange,
             [](Rig& rig) { return rig.app->mainWindow() == nullptr; },
             [](Rig& rig) { return rig.app->mainWindow() != nullptr; }},
            {"autoLoginSuccess: the menu, then the main window",
             [](Rig& rig) { emit rig.signIn->autoLoginSuccess(); }, onNameChange,
             [](Rig& rig) { return rig.app->mainWindow() == nullptr; },
             [](Rig& rig) { return rig.app->mainWindow() != nullptr; }},
            {"lock: the lock window, then the lock screen",
             [](Rig& rig) { rig.security->lockApplication(QStringLiteral("test")); }, onEmailChange,
             [](Rig& rig) { return rig.app->lockWindow() != nullptr; },
             [](Rig& rig) { return rig.app->lockWindow() != nullptr; }},
            {"lock: the lock screen, then the menu",
             [](Rig& rig) { rig.security->lockApplication(QStringLiteral("test")); },
             [](Rig& rig, std::function<void()> observer) {
                 QObject::connect(rig.menu.get(), &MainMenuController::screenLocked, rig.app.get(),
                                  std::move(observer));
             },
             [](Rig& rig) { return rig.lockScreen->email() == QLatin1String("a@x.test"); },
             [](Rig& rig) { return rig.app->lockWindow() != nullptr; }},
            {"menu lock: the lock screen, then the lock window", [](Rig& rig) { emit rig.menu->lock(); },
             onEmailChange, [](Rig& rig) { return rig.app->lockWindow() == nullptr; },
             [](Rig& rig) { return rig.app->lockWindow() != nullptr; }},
        };
        for (const Case& c : cases) {
            qInfo() << "case" << c.name;
            Rig rig(m_records.next(), {false, "", ""});
            rig.start();
            std::optional<bool> seen;
            c.observe(rig, [&] {
                if (!seen)
                    seen = c.seenThen(rig);
            });
            c.emitSignal(rig);
            QVERIFY(seen.has_value());
            QVERIFY(*seen);
            QVERIFY(c.after(rig));
        }
    }
};

CQ_SHELL_APP_TEST_MAIN(WiringOrderTest)

#include "WiringOrderTest.moc"
