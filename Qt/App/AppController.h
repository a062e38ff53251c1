#pragma once

#include "App/AppServices.h"
#include "records/Document.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

class AddDocumentsFromRemoteStoragesController;
class DocumentsController;
class TLDocumentController;
class TLDocumentInfoController;

/// The one object that holds the interface together: it owns the QML engine,
/// registers what QML needs, configures the kernel, makes and publishes the
/// controllers, wires them, and opens and closes the top-level windows
/// (splash, login, main, lock, editor). QML knows it as "appController".
/// instance() makes the process's one on first call (after logging is set
/// up); it is never destroyed. Tests make their own over AppServices, one at a
/// time. GUI thread only.
///
/// Windows: each is held by QPointer and destroyed (hidden, then deleted
/// later) when replaced or closed; at most one main, one lock and one editor
/// window. While locked nothing but the lock window (and what it opens)
/// shows: locking hides every other window, the editor's and the main
/// window's dialogs included (widget dialogs too: file dialogs and message
/// boxes, hidden unanswered), and hides again any that opens meanwhile; the
/// unlock shows again those not closed meanwhile. A document asked for
/// while locked (an import that ended) opens its editor after the unlock.
///
/// Logout: every path (menu, settings, lock screen, account change, closing
/// with remember-me off) goes through LogoutManager and continues from its
/// answer on the GUI thread; `busy` is true meanwhile and the windows take no
/// input.
///
/// Start-up: before the first frame only what the first window needs runs;
/// the kernel is configured before the sign-in's first task (behind the
/// splash window, before its first frame), else after the login window's
/// first frame; the kernel's deferred set-up (the export's fonts), the interface fonts,
/// the connectivity watcher and the application lock's system events follow
/// it (ensureDeferredStart(), also run by the first main, lock or editor
/// window), and the main window's document starts loading in the engine's
/// loader thread, so that a sign-in finds its types loaded.
///
/// Exit: shutdown() is the one exit routine (on aboutToQuit; a lost display
/// ends the process without it, as a kill does: DisplayLoss): list and notification workers,
/// the main menu's session listener, synchronisation requests, the page render session,
/// the PDF export, the document manager, the preview provider's last image,
/// then the kernel's synchronisation (CQ::Session::shutdown(): the event pump
/// closed and joined as a log-out does, the pass thread ended).
class AppController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TLDocumentController* docController READ docController WRITE setDocController NOTIFY
                   docControllerChanged)
    Q_PROPERTY(TLDocumentInfoController* infoController READ infoController WRITE setInfoController NOTIFY
                   infoControllerChanged)
    /// A logout runs; the windows show a busy indicator and take no input.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    static AppController* instance();

    /// Over `services` (tests; instance() passes AppServices::fromProcess()).
    explicit AppController(AppServices services);
    ~AppController() override;

    [[nodiscard]] TLDocumentController* docController() const { return m_docController.get(); }
    [[nodiscard]] TLDocumentInfoController* infoController() const { return m_infoController.get(); }
    [[nodiscard]] DocumentsController* documentsController() const { return m_documentsController.get(); }
    [[nodiscard]] bool busy() const { return m_busy; }

    [[nodiscard]] QQmlApplicationEngine& engine() { return m_engine; }
    [[nodiscard]] QQuickWindow* mainWindow() const { return m_mainWindow; }
    [[nodiscard]] QQuickWindow* lockWindow() const { return m_lockWindow; }
    [[nodiscard]] QQuickWindow* editorWindow() const { return m_editorWindow; }
    [[nodiscard]] QQuickWindow* loginWindow() const { return m_loginWindow; }
    [[nodiscard]] QQuickWindow* splashWindow() const { return m_splashWindow; }

    /// The exit routine's steps, in order.
    [[nodiscard]] QStringList exitStepNames() const;
    /// Runs the exit routine once; later calls do nothing.
    void shutdown();
    /// The kernel's configuration when not made yet, its deferred set-up,
    /// the fonts, the connectivity watcher, the system events and the main
    /// window's document loading ahead, once.
    void ensureDeferredStart();
    /// Configures the kernel once (AppServices::configureKernel) and wires the
    /// controllers that follow its events; the sign-in controller asks before
    /// its first task.
    void ensureKernelConfigured();
    /// Waits until the queued synchronisation requests ran (tests).
    void waitForSyncRequests();
    /// Shows the window the user is at in front of the others (a second
    /// start hands over to this one): the lock window while locked, else
    /// the editor, main, login or splash window, the first that is open.
    void bringToFront();

signals:
    void showDocuments(int type);
    void docControllerChanged(TLDocumentController* docController);
    void infoControllerChanged(TLDocumentInfoController* infoController);
    void loginScreenReady();
    void closed();
    void loggedOut();
    void showMainScreenWindow();
    void hideMainScreenWindow();
    void noInternetConnectionAlert();
    /// The open document named `name` was sent from the editor.
    void documentSent(QString name);
    void busyChanged(bool busy);

public slots:
    void onOpenDocument(CQ::Document::ID docId);
    void showSplashScreen();
    void onAutoLogin();
    void createMainScreen();
    void closeMainScreen();
    void showLoginScreen();
    void showUpdateInfoScreen();
    void showLockScreen();
    void onSelectedScreenIndexChanged(uint index);
    void onLogout();
    void onChangeAccount();
    void onUnlockSuccess();
    void onNetworkStateChanged(bool isOnline);
    void onTryStartSync();
    void setDocController(TLDocumentController* docController);
    void setInfoController(TLDocumentInfoController* infoController);

public:
    Q_INVOKABLE void closeLockScreen(bool quitApplication);
    Q_INVOKABLE void closeApplication();
    Q_INVOKABLE bool hasCriticalTasks();
    Q_INVOKABLE void closeDocument();
    Q_INVOKABLE bool hasInternetConnection();

protected:
    /// While locked: windows that show, and hidden ones that close.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ExitStep
    {
        const char* name;
        std::function<void()> run;
    };

    /// The controllers' context properties and connections, in order.
    void wire();
    /// The controllers' connections to the kernel's events, once it is
    /// configured: they make the kernel's session, document manager and push
    /// eventer, which the first window's first frame does not wait for.
    void wireKernel();
    /// The first window: splash and automatic sign-in, or the login window.
    void showFirstWindow();
    void buildExitSteps();
    /// Loads `url` into the engine (splash, login); null when no window came.
    QQuickWindow* loadRoot(const QUrl& url);
    /// Creates a window from a component of the engine (main, lock, editor)
    /// and shows it once the whole component is made, its native window
    /// painted in the window's colour (NativeBackground) until the first
    /// frame; null when no window came (a non-window object is deleted).
    QQuickWindow* createWindow(const QUrl& url);
    /// The main menu's connections for the documents screens, kept by handle.
    void connectDocumentsScreen();
    /// Removes the connections made for the shown screen (QML's own stay).
    void dropScreenConnections();
    static void dispose(QPointer<QQuickWindow>& window);
    void replaceLoginWindow();
    /// LogoutManager's logout, `busy` meanwhile; `then(loggedOut)` on the GUI
    /// thread (dropped when this object is gone).
    void runLogout(std::function<void(bool)> then);
    /// Stops rendering, releases the editor's controllers and destroys its
    /// window; nothing when no document is open.
    void dropEditor();
    void setBusy(bool busy);
    void startLockWatch();
    /// Hides `window` until the unlock unless it is the lock window's.
    void hideForLock(QWindow* window);
    /// A window the lock hid, named `objectName`, is not shown again: it
    /// closed meanwhile.
    void forgetHiddenWindow(const QString& objectName);
    /// The end of a lock: the hidden windows shown again (`restore`) or
    /// forgotten, the document asked for meanwhile returned.
    std::optional<CQ::Document::ID> endLock(bool restore);
    [[nodiscard]] ConnectivityProbe& connectivity();
    void registerFonts();

    QQmlApplicationEngine m_engine;
    /// The main window's document, loaded ahead (asynchronously) by the
    /// deferred start and kept so that the engine keeps its types; the
    /// windows are made from components of their own.
    std::unique_ptr<QQmlComponent> m_mainAhead;
    QPointer<QQuickWindow> m_mainWindow;
    QPointer<QQuickWindow> m_lockWindow;
    QPointer<QQuickWindow> m_editorWindow;
    std::shared_ptr<DocumentsController> m_documentsController;
    std::shared_ptr<TLDocumentController> m_docController;
    std::shared_ptr<TLDocumentInfoController> m_infoController;
    std::unique_ptr<AddDocumentsFromRemoteStoragesController> m_remoteStoragesController;

    AppServices m_services;
    QPointer<QQuickWindow> m_splashWindow;
    QPointer<QQuickWindow> m_loginWindow;
    /// The main menu's connections to the shown screen (removed by handle).
    std::vector<QMetaObject::Connection> m_screenConnections;
    /// One thread: start, stop and resume of synchronisation, in order.
    QThreadPool m_syncRequests;
    std::vector<ExitStep> m_exitSteps;
    bool m_busy = false;
    bool m_kernelConfigured = false;
    bool m_deferredDone = false;
    bool m_shutDown = false;
    bool m_firstWindowWatched = false;
    /// From the lock window's showing to the unlock or change of account.
    bool m_locked = false;
    /// Windows the lock hid, other than the main and editor windows.
    std::vector<QPointer<QWindow>> m_hiddenByLock;
    /// The document asked for while locked; opened after the unlock.
    std::optional<CQ::Document::ID> m_openAfterUnlock;
};
