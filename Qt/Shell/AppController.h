#pragma once

#include <memory>

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

class ConnectivityProbe;
class SignInController;

/// The one object that holds the interface together: it owns the QML engine,
/// configures the kernel, publishes the controllers to QML and opens the
/// top-level windows. Made once, on the first call of instance() (after
/// logging is set up), never destroyed. QML knows it as "appController".
/// GUI thread only.
///
/// Windows: the splash window (automatic sign-in) or the login window comes
/// first. Each splash and login window is destroyed when it hides, and a new
/// login window replaces one still open, so no hidden window keeps its
/// connections. Until the main window exists, a successful sign-in opens a
/// plain placeholder window; the application lock watches the system while
/// it shows.
///
/// Lock: when the application lock locks (or an automatic sign-in finds it
/// locked), the watch stops and the lock window opens over the hidden main
/// window; an unlock restarts the watch and shows the main window again.
/// Every logout (menu, settings screen, missing names cancelled, change of
/// account on the lock window) runs through the LogoutManager.
class AppController : public QObject
{
    Q_OBJECT

public:
    static AppController* instance();

    [[nodiscard]] QQmlApplicationEngine& engine() { return m_engine; }

    /// The connectivity check hasInternetConnection() asks; by default the
    /// process's NetworkManager, made on first use. Tests hand in another.
    void setConnectivityProbe(ConnectivityProbe* probe);

signals:
    void loginScreenReady();
    void loggedOut();
    void noInternetConnectionAlert();

public slots:
    /// Loads "qrc:/Main/SplashScreen.qml".
    void showSplashScreen();
    /// The placeholder main window, for now.
    void onAutoLogin();
    void createMainScreen();
    /// "[FILE]Application closed correctly!", then the main window goes.
    void closeMainScreen();
    /// A new login window on its sign-in page; the main window goes.
    void showLoginScreen();
    /// A new login window, then loginScreenReady() (it switches to the
    /// missing-name page when the account lacks its names).
    void showUpdateInfoScreen();
    /// The logout; on success loggedOut() and the login window.
    void onLogout();
    /// Stops the watch and opens "qrc:/Security/LockScreen.qml"; the main
    /// window hides.
    void showLockScreen();
    /// The lock window's change of account: the logout, then on success
    /// loggedOut(), the lock window closed and the login window.
    void onChangeAccount();
    /// The watch again, and the main window shown (made when none exists).
    void onUnlockSuccess();

public:
    /// The connectivity check; false also logs "Alert! No internet
    /// connection!" and emits noInternetConnectionAlert().
    Q_INVOKABLE bool hasInternetConnection();
    /// True while a synchronisation pass runs or the event pump has work.
    Q_INVOKABLE bool hasCriticalTasks();
    /// Closes the lock window. `quitApplication`: the main window goes and
    /// the application quits, after a logout when remember-me is off.
    Q_INVOKABLE void closeLockScreen(bool quitApplication);

private:
    AppController();

    /// The sign-in controller's context property and connections, in order.
    void wireSignIn();
    /// The lock, main menu and settings controllers: context properties,
    /// connections, and the logout routed through the LogoutManager.
    void wireLockAndSettings();
    /// Which window comes first.
    void showFirstWindow();
    /// Loads `url` into the engine; the new root window (null when none, with
    /// "[FILE]Error! Invalid main qml!"). The first window loaded is watched
    /// for the start-up timeline's first frame.
    QQuickWindow* loadWindow(const QUrl& url);
    /// Destroys `window` when it hides; `logClose`: with the log line of a
    /// closed login window.
    static void destroyOnHide(QQuickWindow* window, bool logClose);
    void replaceLoginWindow();
    [[nodiscard]] ConnectivityProbe& connectivity();

    QQmlApplicationEngine m_engine;
    std::shared_ptr<SignInController> m_signIn;
    QPointer<QQuickWindow> m_splashWindow;
    QPointer<QQuickWindow> m_loginWindow;
    QPointer<QQuickWindow> m_mainWindow;
    QPointer<QQuickWindow> m_lockWindow;
    ConnectivityProbe* m_probe = nullptr;
    bool m_firstWindowWatched = false;
};
