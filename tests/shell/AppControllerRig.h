#pragma once

#include "App/AppController.h"
#include "App/LogoutManager.h"
#include "FakeAccountGateway.h"
#include "FakeSystemEventSource.h"
#include "Login/SignInController.h"
#include "Main/MainMenuController.h"
#include "Security/LocalSecurityManager.h"
#include "Security/LockScreenController.h"
#include "Services/ConnectivityProbe.h"
#include "Services/SecretStore.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "Settings/SettingsController.h"
#include "foundation/BroadcasterImpl.h"
#include "support/shell/StandInLog.h"

#include <atomic>
#include <memory>
#include <set>
#include <utility>

#include <QCoreApplication>
#include <QtTest>

namespace CQ::Test {

// The one text the rig's password check accepts. The check compares with this constant, not with
// the password stored in the settings.
inline constexpr const char* Password = "secret12";

class FakeProbe final : public ConnectivityProbe
{
public:
    bool online = true;
    bool isConnectedToInternet() override { return online; }
};

struct Credentials
{
    bool remember;
    const char* email;
    // Must not be null, because the constructor reads its first character; an empty string means
    // no password is stored.
    const char* password;
};

/// An application controller over the real shell controllers, a fake account
/// gateway and event source, a new settings record and no kernel: start()
/// makes it; the destructor ends it and the windows it gave up.
struct Rig
{
    // Declared ahead of the controllers that borrow it, so it is destroyed after them.
    std::unique_ptr<TLSettings> settings;
    std::shared_ptr<FakeAccountGateway> fake = std::make_shared<FakeAccountGateway>();
    CQ::BroadcasterImpl broadcaster;
    // Borrowed: ownership passes to the security manager, so the pointer is good only while that
    // object keeps the source.
    FakeSystemEventSource* source = nullptr;
    std::shared_ptr<SignInController> signIn;
    std::shared_ptr<LocalSecurityManager> security;
    std::shared_ptr<LockScreenController> lockScreen;
    std::shared_ptr<MainMenuController> menu;
    std::shared_ptr<SettingsController> settingsController;
    std::shared_ptr<LogoutManager> logout;
    FakeProbe probe;
    std::set<CQ::Document::ID> documents;
    // Atomic, so stopSync may be counted on one thread and read on another; the plain counters
    // below lack that protection.
    std::atomic<int> stopSyncs{0};
    int quits = 0;
    int deferredKernelSetups = 0;
    std::unique_ptr<AppController> app;

    /// `keyring`: where the settings' vault finds a keyring (default: the
    /// session's, none under isolated-run.sh).
    Rig(const QString& file, Credentials credentials, bool locked = false,
        const SecretStoreSource& keyring = {})
        : settings(keyring ? std::make_unique<TLSettings>(file, keyring) : std::make_unique<TLSettings>(file))
    {
        settings->setEmail(QString::fromUtf8(credentials.email));
        if (*credentials.password != '\0')
            QVERIFY(settings->setPassword(credentials.password));
        settings->setValue(QString::fromUtf8(SettingsKeys::RememberMe), credentials.remember);
        auto eventSource = std::make_unique<FakeSystemEventSource>();
        // Taken before the move below, which leaves eventSource empty.
        source = eventSource.get();
        signIn = std::make_shared<SignInController>(*settings, fake);
        security = std::make_shared<LocalSecurityManager>(
            *settings, std::move(eventSource), [](const QString& text) { return text == Password; });
        security->setLocked(locked);
        lockScreen = std::make_shared<LockScreenController>(*security, [this] { return fake->userInfo(); });
        MainMenuController::Collaborators with;
        with.session = &broadcaster;
        with.pendingEvents = [] { return false; };
        with.userInfo = [this] { return fake->userInfo(); };
        with.settings = settings.get();
        menu = std::make_shared<MainMenuController>(with);
        settingsController = std::make_shared<SettingsController>(*security, *settings, signIn, [] {});
        logout = std::make_shared<LogoutManager>(signIn, *settingsController, [] {});
    }

    // Until this runs, app is null, so a test can first set probe.online or fill documents. The
    // services carry raw pointers to the settings and the probe, and callbacks that capture the
    // rig.
    AppController& start()
    {
        AppServices services;
        services.settings = settings.get();
        services.signIn = signIn;
        services.security = security;
        services.lockScreen = lockScreen;
        services.mainMenu = menu;
        services.settingsController = settingsController;
        services.logout = logout;
        services.connectivity = &probe;
        services.session.hasCriticalTasks = [] { return false; };
        services.session.state = [] { return 0; };
        services.session.isLoggedIn = [] { return true; };
        services.session.startSync = [] { return CQ::Result::Ok; };
        services.session.stopSync = [this] {
            ++stopSyncs;
            return CQ::Result::Ok;
        };
        services.session.resumeSync = [] { return CQ::Result::Ok; };
        // Answers by membership alone: with an ID in documents the result is Ok, yet the document
        // handed back is still null; any other ID gives Failed.
        services.getDocument = [this](const CQ::Document::ID& id, std::shared_ptr<CQ::Document>& document) {
            document.reset();
            return documents.count(id) != 0 ? CQ::Result::Ok : CQ::Result::Failed;
        };
        // Counts the request instead of ending the test process.
        services.quit = [this] { ++quits; };
        services.configureKernel = false;
        services.watchConnectivity = false;
        services.deferredKernelSetup = [this] { ++deferredKernelSetups; };
        // A step named "x" is logged as "kernel x", which lets a test check the order of exit
        // steps.
        services.kernelExitStep = [](const char* step) {
            StandInLog::record(QStringLiteral("kernel %1").arg(step));
        };
        app = std::make_unique<AppController>(std::move(services));
        return *app;
    }

    ~Rig()
    {
        fake->release();
        // Ended by hand while everything it borrowed still exists, and ahead of the waits, so that
        // it can't hand the controllers new work after they have been waited for.
        app.reset();
        logout->waitForTasks();
        signIn->waitForTasks();
        settingsController->waitForTasks();
        // Windows given up earlier are deleted later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

/// The state after an interactive sign-in (no login window involved): true
/// when the main window came.
inline bool signInWithMainWindow(Rig& rig)
{
    // Raises the signal directly, without a sign-in attempt. Needs start() first, since app is
    // dereferenced next, and sees the window only if it is made while the signal is being handled.
    emit rig.signIn->loginSuccess();
    return rig.app->mainWindow() != nullptr;
}

} // namespace CQ::Test
