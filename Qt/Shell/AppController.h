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
/// plain placeholder window.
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

public:
    /// The connectivity check; false also logs "Alert! No internet
    /// connection!" and emits noInternetConnectionAlert().
    Q_INVOKABLE bool hasInternetConnection();

private:
    AppController();

    /// The sign-in controller's context property and connections, in order.
    void wireSignIn();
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
    ConnectivityProbe* m_probe = nullptr;
    bool m_firstWindowWatched = false;
};
