/*
 * Builds the interface in its constructor and then lets signals drive it. The server profile,
 * kernel and QML types come first, then the connections to the sign-in, lock, menu and settings
 * controllers, and the first window last, so that no QML loads before the names it uses exist.
 * Afterwards the slots answer controller signals by swapping windows and starting or stopping the
 * lock's watch. The window pointers are QPointers and turn null once their window is destroyed.
 */
#include "Shell/AppController.h"

#include "Login/LogoutManager.h"
#include "Login/SignInController.h"
#include "Main/MainMenuController.h"
#include "Security/LocalSecurityManager.h"
#include "Security/LockScreenController.h"
#include "Settings/SettingsController.h"
#include "Shell/KernelSetup.h"
#include "Shell/NetworkManager.h"
#include "Shell/QmlRegistrations.h"
#include "Shell/ServerProfile.h"
#include "Shell/StartupTimeline.h"
#include "Shell/TLSettings.h"
#include "session/Session.h"

#include <QCoreApplication>
#include <QList>
#include <QQmlContext>
#include <QUrl>
#include <QtGlobal>

// The first call runs the whole start-up. Code reached from the constructor must not call
// instance() again, since re-entering the initialisation of a static is undefined. As the object
// is never deleted, callbacks may capture a raw this.
AppController* AppController::instance()
{
    static AppController* const controller = new AppController();
    return controller;
}

AppController::AppController()
    : QObject(nullptr)
    , m_signIn(SignInController::getInstance())
{
    ServerProfile::setActive(ServerProfile::fromEnvironment());
    TLSettings& settings = TLSettings::instance();
    KernelSetup::configureKernel(settings);
    StartupTimeline::global().mark("kernel");
    QmlRegistrations::registerTypes();
    QmlRegistrations::installImageProvider(m_engine, settings);
    wireSignIn();
    wireLockAndSettings();
    showFirstWindow();
}

// The probe is not owned and must stay alive while set. Null brings back the NetworkManager.
void AppController::setConnectivityProbe(ConnectivityProbe* probe)
{
    m_probe = probe;
}

void AppController::showSplashScreen()
{
    if (m_splashWindow)
        m_splashWindow->deleteLater();
    m_splashWindow = loadWindow(QUrl(QStringLiteral("qrc:/Main/SplashScreen.qml")));
    destroyOnHide(m_splashWindow, false);
}

void AppController::onAutoLogin()
{
    // An application that ended locked opens on the lock window.
    if (LocalSecurityManager::isApplicationLocked()) {
        // No lock signal is emitted on this path, so these two receivers are called directly. If
        // no main window exists yet, onUnlockSuccess() makes it.
        LockScreenController::getInstance()->onLocked();
        showLockScreen();
        return;
    }
    createMainScreen();
}

void AppController::createMainScreen()
{
    // A plain window stands in for the main window until that exists.
    if (m_mainWindow)
        m_mainWindow->deleteLater();
    m_mainWindow = new QQuickWindow();
    m_mainWindow->setTitle(QStringLiteral("TL Quill"));
    m_mainWindow->resize(800, 600);
    m_mainWindow->setColor(Qt::white);
    m_mainWindow->show();
    LocalSecurityManager::getInstance()->startListening(m_mainWindow);
}

void AppController::closeMainScreen()
{
    if (!m_mainWindow)
        return;
    qInfo("[FILE]Application closed correctly!");
    // Deletion waits for the event loop, but the pointer is cleared at once, so onUnlockSuccess()
    // already sees no window.
    m_mainWindow->deleteLater();
    m_mainWindow = nullptr;
}

void AppController::showLoginScreen()
{
    LocalSecurityManager::getInstance()->stopListening();
    // The login window opens before the main one goes, so the switch need not pass through a
    // moment with no window.
    replaceLoginWindow();
    closeMainScreen();
}

void AppController::showUpdateInfoScreen()
{
    LocalSecurityManager::getInstance()->stopListening();
    replaceLoginWindow();
    // Emitted after the load, so that the new window's QML exists when the sign-in controller's
    // onLoginScreenReady() answers.
    emit loginScreenReady();
}

void AppController::onLogout()
{
    m_signIn->runLogout([this](bool signedOut) {
        if (!signedOut)
            return;
        emit loggedOut();
        showLoginScreen();
    });
}

void AppController::showLockScreen()
{
    LocalSecurityManager::getInstance()->stopListening();
    // The lock window is not given to destroyOnHide(), so an earlier one is removed here. The main
    // window is only hidden, which lets onUnlockSuccess() show the same one again.
    if (m_lockWindow) {
        m_lockWindow->close();
        m_lockWindow->deleteLater();
    }
    m_lockWindow = loadWindow(QUrl(QStringLiteral("qrc:/Security/LockScreen.qml")));
    if (m_mainWindow)
        m_mainWindow->hide();
}

void AppController::onChangeAccount()
{
    m_signIn->runLogout([this](bool signedOut) {
        // After a failed logout the lock window stays in front. On success it is removed with
        // false, which keeps closeLockScreen() from quitting.
        if (!signedOut)
            return;
        emit loggedOut();
        closeLockScreen(false);
        showLoginScreen();
    });
}

void AppController::onUnlockSuccess()
{
    // Happens when an automatic sign-in found the application locked. createMainScreen() starts
    // the watch itself, hence the return.
    if (!m_mainWindow) {
        createMainScreen();
        return;
    }
    m_mainWindow->show();
    LocalSecurityManager::getInstance()->startListening(m_mainWindow);
}

bool AppController::hasCriticalTasks()
{
    return CQ::Session::hasCriticalTasks();
}

void AppController::closeLockScreen(bool quitApplication)
{
    if (m_lockWindow) {
        // Hidden first, so that closing the last window does not end the
        // application before a logout below has finished.
        m_lockWindow->hide();
        m_lockWindow->deleteLater();
        m_lockWindow = nullptr;
    }
    if (!quitApplication)
        return;
    closeMainScreen();
    // With remember-me on, quitting needs no logout. Otherwise it waits for the logout's callback,
    // which ignores the result, so a failed logout does not keep the application open.
    if (m_signIn->rememberMe()) {
        QCoreApplication::quit();
        return;
    }
    LogoutManager::getInstance()->logout([](bool) { QCoreApplication::quit(); });
}

bool AppController::hasInternetConnection()
{
    if (connectivity().isConnectedToInternet())
        return true;
    qDebug("Alert! No internet connection!");
    emit noInternetConnectionAlert();
    return false;
}

void AppController::wireSignIn()
{
    SignInController* const signIn = m_signIn.get();
    MainMenuController* const menu = MainMenuController::getInstance().get();
    m_engine.rootContext()->setContextProperty(QStringLiteral("signInController"), signIn);
    connect(this, &AppController::loginScreenReady, signIn, &SignInController::onLoginScreenReady);
    // The menu learns who signed in before any window opens for it.
    connect(signIn, &SignInController::loginSuccess, menu, &MainMenuController::onLogin);
    connect(signIn, &SignInController::autoLoginSuccess, menu, &MainMenuController::onLogin);
    connect(signIn, &SignInController::updateInfoSuccess, menu, &MainMenuController::onLogin);
    connect(signIn, &SignInController::loginSuccess, this, &AppController::createMainScreen);
    connect(signIn, &SignInController::autoLoginSuccess, this, &AppController::onAutoLogin);
    connect(signIn, &SignInController::autoLoginError, this, &AppController::showLoginScreen);
    connect(signIn, &SignInController::updateInfoSuccess, this, &AppController::createMainScreen);
    connect(signIn, &SignInController::lockWithUpdateInfo, this, &AppController::showUpdateInfoScreen);
    connect(signIn, &SignInController::updateInfoCancelled, this, &AppController::onLogout);
}

void AppController::wireLockAndSettings()
{
    // Serves the runLogout() calls in onLogout() and onChangeAccount(), so it is set before a
    // window can trigger one.
    m_signIn->setLogoutRunner(
        [](std::function<void(bool)> done) { LogoutManager::getInstance()->logout(std::move(done)); });

    LocalSecurityManager* const manager = LocalSecurityManager::getInstance().get();
    LockScreenController* const lockScreen = LockScreenController::getInstance().get();
    MainMenuController* const menu = MainMenuController::getInstance().get();
    SettingsController* const settings = SettingsController::getInstance().get();
    QQmlContext* const context = m_engine.rootContext();

    context->setContextProperty(QStringLiteral("lockScreenController"), lockScreen);
    connect(lockScreen, &LockScreenController::logout, this, &AppController::onChangeAccount);
    connect(lockScreen, &LockScreenController::unlockSuccess, this, &AppController::onUnlockSuccess);
    // A lock opens the lock window first, then prepares it, then tells the
    // menu: Qt calls the receivers in the order connected.
    connect(manager, &LocalSecurityManager::lock, this, &AppController::showLockScreen);
    connect(manager, &LocalSecurityManager::lock, lockScreen, &LockScreenController::onLocked);
    // For the menu's own lock the order is the other way round: onLocked() is connected here and
    // showLockScreen() further down, so the preparation precedes the window, as in onAutoLogin().
    connect(menu, &MainMenuController::lock, lockScreen, &LockScreenController::onLocked);

    context->setContextProperty(QStringLiteral("withLeftMenuScreenController"), menu);
    menu->startListening();
    connect(menu, &MainMenuController::logout, this, &AppController::onLogout);
    connect(menu, &MainMenuController::lock, this, &AppController::showLockScreen);
    connect(manager, &LocalSecurityManager::lock, menu, &MainMenuController::onLock);

    context->setContextProperty(QStringLiteral("settingsController"), settings);
    connect(settings, &SettingsController::logoutChosen, this, &AppController::onLogout);
    connect(settings, &SettingsController::updateInfoSuccess, menu, &MainMenuController::onUserNameChanged);
}

void AppController::showFirstWindow()
{
    m_engine.rootContext()->setContextProperty(QStringLiteral("appController"), this);
    if (m_signIn->canAutoLogin()) {
        showSplashScreen();
        m_signIn->login();
    } else {
        showLoginScreen();
    }
}

QQuickWindow* AppController::loadWindow(const QUrl& url)
{
    const int before = m_engine.rootObjects().size();
    m_engine.load(url);
    const QList<QObject*> roots = m_engine.rootObjects();
    // A failed load adds no root, and last() would then return an older window. With 2 roots
    // before, a success gives 3 and the last is new; a failure leaves 2 and yields null, as does a
    // root that is no QQuickWindow.
    auto* const window = roots.size() > before ? qobject_cast<QQuickWindow*>(roots.last()) : nullptr;
    if (!window) {
        qWarning("[FILE]Error! Invalid main qml!");
        return nullptr;
    }
    if (!m_firstWindowWatched) {
        m_firstWindowWatched = true;
        StartupTimeline::global().mark("window");
        StartupTimeline::global().watchFirstFrame(window);
    }
    return window;
}

// The window is also the connection's context, so the lambda cannot run once the window it
// captured is gone.
void AppController::destroyOnHide(QQuickWindow* window, bool logClose)
{
    if (!window)
        return;
    // A hidden window would keep its QML connections and react to the next
    // sign-in as well; it goes as soon as it hides (the engine forgets
    // deleted roots by itself).
    connect(window, &QWindow::visibleChanged, window, [window, logClose](bool visible) {
        if (visible)
            return;
        if (logClose)
            qInfo("[FILE]Application closed correctly!");
        window->deleteLater();
    });
}

void AppController::replaceLoginWindow()
{
    if (m_loginWindow) {
        // Closing a visible window hides it, which fires the destroyOnHide() handler and its log
        // line. The deleteLater() below also covers a window that was never shown; repeated calls
        // delete it once.
        m_loginWindow->close();
        m_loginWindow->deleteLater();
    }
    m_loginWindow = loadWindow(QUrl(QStringLiteral("qrc:/Login/LoginAppWindow.qml")));
    destroyOnHide(m_loginWindow, true);
}

ConnectivityProbe& AppController::connectivity()
{
    if (m_probe)
        return *m_probe;
    return *NetworkManager::getInstance();
}
