#include "App/AppController.h"

#include "App/LogoutManager.h"
#include "App/QmlRegistrations.h"
#include "Cloud/AddDocumentsFromRemoteStoragesController.h"
#include "Creation/CreateDocumentTask.h"
#include "Editor/DocumentSaveQueue.h"
#include "Editor/Steps/StepTasks.h"
#include "Editor/Steps/TLDocumentInfoController.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLPageRenderSession.h"
#include "Lists/AddTemplatesController.h"
#include "Lists/ContactsController.h"
#include "Lists/DocumentsController.h"
#include "Lists/NotificationsController.h"
#include "Login/SignInController.h"
#include "Main/MainMenuController.h"
#include "Models/DocumentModel.h"
#include "Security/LocalSecurityManager.h"
#include "Security/LockScreenController.h"
#include "Services/CQDocumentPreviewProviderImpl.h"
#include "Services/CriticalWork.h"
#include "Services/KernelSetup.h"
#include "Services/NativeBackground.h"
#include "Services/NetworkManager.h"
#include "Services/StartupTimeline.h"
#include "Services/TLSettings.h"
#include "Settings/SettingsController.h"
#include "documents/DocumentManager.h"
#include "export/helper/PDFExportHelper.h"
#include "session/Session.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QWindow>
#include <QtGlobal>

namespace {

// Destroys `window` when it hides (splash and login windows, which close
// themselves).
void destroyOnHide(QQuickWindow* window)
{
    if (!window)
        return;
    // A hidden window would keep its QML connections and react to the next
    // sign-in as well; it goes as soon as it hides (the engine forgets
    // deleted roots by itself).
    QObject::connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
        if (visible)
            return;
        window->deleteLater();
    });
}

// Shared ownership of a QObject that QML may be using right now: the last
// owner deletes it later, never under a running QML call; QML never deletes it.
// A QObject parent that went first (this controller's destruction deletes its
// children) leaves the last owner nothing to delete.
template <class T>
std::shared_ptr<T> adopt(T* object)
{
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return std::shared_ptr<T>(object, [guard = QPointer<T>(object)](T*) {
        if (guard)
            guard->deleteLater();
    });
}

template <class T, class... Args>
std::shared_ptr<T> makeOwned(Args&&... args)
{
    return adopt(new T(std::forward<Args>(args)...));
}

// The owner of an object handed in from QML: its shared owner when it has
// one, else a new one.
template <class T>
std::shared_ptr<T> ownerOf(T* object)
{
    if (std::shared_ptr<T> shared = object->weak_from_this().lock()) {
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        return shared;
    }
    return adopt(object);
}

QUrl mainWindowUrl()
{
    return QUrl(QStringLiteral("qrc:/main.qml"));
}

const char* statusName(QQmlComponent::Status status)
{
    switch (status) {
    case QQmlComponent::Null:
        return "Null";
    case QQmlComponent::Ready:
        return "Ready";
    case QQmlComponent::Loading:
        return "Loading";
    case QQmlComponent::Error:
        return "Error";
    }
    return "Unknown";
}

} // namespace

AppController* AppController::instance()
{
    static AppController* const controller = new AppController(AppServices::fromProcess());
    return controller;
}

AppController::AppController(AppServices services)
    : QObject(nullptr)
    , m_services(std::move(services))
{
    m_syncRequests.setMaxThreadCount(1);
    if (!m_services.quit) {
        m_services.quit = [] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        };
    }
    TLSettings& settings = *m_services.settings;
    QmlRegistrations::registerTypes();
    // The provider makes its network access on its first request.
    QmlRegistrations::installImageProvider(m_engine, settings);
    StartupTimeline::global().mark("kernel");
    wire();
    buildExitSteps();
    showFirstWindow();
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppController::shutdown);
}

AppController::~AppController()
{
    // The sign-in controller outlives this object: its logout must not come
    // back here.
    m_services.signIn->setLogoutRunner({});
    m_services.signIn->setBeforeFirstTask({});
    dropScreenConnections();
    // The process-wide notifications follow the kernel for this application
    // only: left listening, they would detach from a kernel already gone when
    // the process ends (the exit routine stops them too; a second stop is a
    // no-op).
    NotificationsController::getInstance()->shutdown();
    // Released before ~QObject deletes the children they are.
    m_infoController.reset();
    m_docController.reset();
    m_documentsController.reset();
    m_remoteStoragesController.reset();
    // Created windows are held here, not by the engine.
    for (QPointer<QQuickWindow>* window :
         {&m_editorWindow, &m_lockWindow, &m_mainWindow, &m_loginWindow, &m_splashWindow})
        delete window->data();
}

QStringList AppController::exitStepNames() const
{
    QStringList names;
    for (const ExitStep& step : m_exitSteps)
        names << QString::fromLatin1(step.name);
    return names;
}

void AppController::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    for (const ExitStep& step : m_exitSteps) {
        qDebug("exit: %s", step.name);
        step.run();
    }
    // The process ends now (a sign-in or a logout is no end): a later start
    // may delete a log ending this way.
    qInfo("[FILE]Application closed correctly!");
}

void AppController::ensureDeferredStart()
{
    if (m_deferredDone)
        return;
    m_deferredDone = true;
    ensureKernelConfigured();
    if (m_services.deferredKernelSetup)
        m_services.deferredKernelSetup();
    StartupTimeline::global().mark("export-fonts");
    registerFonts();
    StartupTimeline::global().mark("fonts");
    if (m_services.watchConnectivity) {
        NetworkManager::getInstance()->connectOnlineState(
            this, [this](bool online) { onNetworkStateChanged(online); });
    }
    StartupTimeline::global().mark("network");
    // The application lock's system events: bus connections the first
    // window does not need.
    if (m_services.security)
        m_services.security->startReceivingSystemEvents();
    StartupTimeline::global().mark("system-events");
    // The main window's types load in the engine's loader thread while the
    // user signs in: the sign-in's main window is then made from loaded
    // types, its first frame no longer behind their loading.
    m_mainAhead = std::make_unique<QQmlComponent>(&m_engine, mainWindowUrl(), QQmlComponent::Asynchronous);
}

void AppController::ensureKernelConfigured()
{
    if (m_kernelConfigured)
        return;
    m_kernelConfigured = true;
    if (m_services.configureKernel) {
        KernelSetup::configureKernel(*m_services.settings);
        // What an earlier run left in the cloud dialog's folder (a crash
        // between a download and its document's creation), now that the
        // work folder is known.
        m_remoteStoragesController->clearFiles();
    }
    wireKernel();
}

void AppController::waitForSyncRequests()
{
    m_syncRequests.waitForDone();
}

void AppController::onOpenDocument(CQ::Document::ID docId)
{
    // Nothing opens beside the lock window: the editor waits for the unlock.
    if (m_locked) {
        m_openAfterUnlock = docId;
        return;
    }
    ensureDeferredStart();
    // One editor at a time: a second request only refreshes the list.
    if (m_editorWindow) {
        m_documentsController->updateDocuments();
        return;
    }
    std::shared_ptr<CQ::Document> document;
    if (m_services.getDocument(docId, document) != CQ::Result::Ok)
        return;
    m_docController = makeOwned<TLDocumentController>(this);
    const std::shared_ptr<DocumentModel> model = makeOwned<DocumentModel>(document, this);
    m_docController->setDocModel(model);
    // A document made from the open template opens once this editor has closed.
    if (m_documentsController)
        connect(m_docController.get(), &TLDocumentController::showDocumentEditor, m_documentsController.get(),
                &DocumentsController::onOpenDocument, Qt::QueuedConnection);
    emit docControllerChanged(m_docController.get());
    // No QObject parent: this shared pointer is the menu's one owner; its
    // sub-controllers are its children.
    m_infoController = makeOwned<TLDocumentInfoController>(m_docController.get(), model);
    m_infoController->createParticipantController();
    m_infoController->setConnectivity(&connectivity());
    m_infoController->bindSubControllers();
    connect(m_infoController.get(), &TLDocumentInfoController::documentSent, this,
            &AppController::documentSent);
    emit infoControllerChanged(m_infoController.get());
    m_editorWindow = createWindow(QUrl(QStringLiteral("qrc:/EditDocumentWindow/TLEditDocumentWindow.qml")));
    if (!m_editorWindow)
        return;
    m_infoController->subscribeToKernelEvents();
    if (m_mainWindow)
        m_mainWindow->hide();
    emit hideMainScreenWindow();
}

void AppController::showSplashScreen()
{
    dispose(m_splashWindow);
    m_splashWindow = loadRoot(QUrl(QStringLiteral("qrc:/Main/SplashScreen.qml")));
    destroyOnHide(m_splashWindow);
}

void AppController::onAutoLogin()
{
    // An application that ended locked opens on the lock window.
    if (m_services.security->locked()) {
        m_services.lockScreen->onLocked();
        showLockScreen();
        return;
    }
    createMainScreen();
}

void AppController::createMainScreen()
{
    ensureDeferredStart();
    setInfoController(nullptr);
    setDocController(nullptr);
    dispose(m_mainWindow);
    m_mainWindow = createWindow(mainWindowUrl());
    if (!m_mainWindow)
        return;
    startLockWatch();
    // What the bell showed before (an earlier run included) comes back.
    NotificationsController::getInstance()->loadStored();
    emit showDocuments(0);
}

void AppController::closeMainScreen()
{
    dispose(m_mainWindow);
}

void AppController::showLoginScreen()
{
    m_services.security->stopListening();
    replaceLoginWindow();
    closeMainScreen();
}

void AppController::showUpdateInfoScreen()
{
    m_services.security->stopListening();
    replaceLoginWindow();
    emit loginScreenReady();
}

void AppController::bringToFront()
{
    for (QQuickWindow* window : {m_lockWindow.data(), m_editorWindow.data(), m_mainWindow.data(),
                                 m_loginWindow.data(), m_splashWindow.data()}) {
        if (window == nullptr || !window->isVisible())
            continue;
        if (window->windowState() & Qt::WindowMinimized)
            window->showNormal();
        window->raise();
        window->requestActivate();
        return;
    }
}

void AppController::showLockScreen()
{
    ensureDeferredStart();
    m_services.security->stopListening();
    dispose(m_lockWindow);
    m_lockWindow = createWindow(QUrl(QStringLiteral("qrc:/Security/LockScreen.qml")));
    if (!m_lockWindow)
        return;
    // Nothing stays usable or shows behind the lock window: the dialogs
    // first (a hidden main window takes the dialogs over it along), then
    // the editor and the main window, and what opens meanwhile.
    if (!m_locked) {
        m_locked = true;
        qApp->installEventFilter(this);
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window != m_mainWindow && window != m_editorWindow)
            hideForLock(window);
    }
    if (m_editorWindow)
        m_editorWindow->hide();
    if (m_mainWindow)
        m_mainWindow->hide();
    emit hideMainScreenWindow();
}

void AppController::hideForLock(QWindow* window)
{
    // Widget windows too (file dialogs, message boxes): hiding the window
    // hides the widget without ending the dialog, so a question left open
    // is neither answered nor lost and shows again with the unlock.
    if (!m_locked || window == nullptr || !window->isVisible())
        return;
    for (QWindow* up = window; up != nullptr; up = up->transientParent()) {
        if (up == m_lockWindow)
            return;
    }
    window->hide();
    if (window == m_mainWindow || window == m_editorWindow)
        return;
    for (const QPointer<QWindow>& hidden : m_hiddenByLock) {
        if (hidden == window)
            return;
    }
    m_hiddenByLock.emplace_back(window);
}

bool AppController::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_locked || !watched->isWindowType())
        return QObject::eventFilter(watched, event);
    auto* window = static_cast<QWindow*>(watched);
    if (event->type() == QEvent::Show) {
        // Hidden once shown: hiding from inside its showing is not safe.
        QMetaObject::invokeMethod(
            this, [this, shown = QPointer<QWindow>(window)] { hideForLock(shown); }, Qt::QueuedConnection);
    } else if (event->type() == QEvent::Close) {
        // Closed while hidden: not shown again.
        m_hiddenByLock.erase(std::remove(m_hiddenByLock.begin(), m_hiddenByLock.end(), window),
                             m_hiddenByLock.end());
    }
    return QObject::eventFilter(watched, event);
}

void AppController::forgetHiddenWindow(const QString& objectName)
{
    m_hiddenByLock.erase(std::remove_if(m_hiddenByLock.begin(), m_hiddenByLock.end(),
                                        [&objectName](const QPointer<QWindow>& window) {
                                            return !window || window->objectName() == objectName;
                                        }),
                         m_hiddenByLock.end());
}

std::optional<CQ::Document::ID> AppController::endLock(bool restore)
{
    m_locked = false;
    qApp->removeEventFilter(this);
    std::vector<QPointer<QWindow>> hidden;
    hidden.swap(m_hiddenByLock);
    if (restore) {
        for (const QPointer<QWindow>& window : hidden) {
            if (window)
                window->show();
        }
    }
    return std::exchange(m_openAfterUnlock, std::nullopt);
}

void AppController::onSelectedScreenIndexChanged(uint index)
{
    // Only the connections made here go; QML's own stay.
    dropScreenConnections();

    MainMenuController* const menu = m_services.mainMenu.get();
    DocumentsController* const documents = m_documentsController.get();
    ContactsController* const contacts = ContactsController::getInstance().get();
    if (index == 4) {
        documents->onClosedDocumentsScreen();
        m_screenConnections.push_back(connect(menu, &MainMenuController::searchStringChanged, contacts,
                                              &ContactsController::setSearchString));
        return;
    }
    contacts->onClosedContactsScreen();
    documents->onClosedDocumentsScreen();
    switch (index) {
    case 0:
    case 1:
    case 2:
        connectDocumentsScreen();
        documents->onOpenedDocumentsScreen();
        break;
    case 6:
        m_services.settingsController->refresh();
        break;
    default:
        break;
    }
}

void AppController::onLogout()
{
    runLogout([this](bool signedOut) {
        if (!signedOut)
            return;
        emit loggedOut();
        showLoginScreen();
    });
}

void AppController::onChangeAccount()
{
    runLogout([this](bool signedOut) {
        if (!signedOut)
            return;
        emit loggedOut();
        // What the lock hid belongs to the session that ended.
        if (m_locked)
            (void)endLock(false);
        closeLockScreen(false);
        showLoginScreen();
    });
}

void AppController::onUnlockSuccess()
{
    startLockWatch();
    const bool wasLocked = m_locked;
    // The editor comes back over the main window, which stays hidden.
    if (m_editorWindow) {
        m_editorWindow->show();
    } else if (m_mainWindow) {
        m_mainWindow->show();
        emit showMainScreenWindow();
    } else {
        createMainScreen();
    }
    if (!wasLocked)
        return;
    // Then the dialogs over them, and the editor of a document asked for
    // meanwhile.
    if (const std::optional<CQ::Document::ID> waiting = endLock(true))
        onOpenDocument(*waiting);
}

void AppController::onNetworkStateChanged(bool isOnline)
{
    // One serial thread keeps stop and resume in order; the GUI never waits
    // for a request's deadline.
    if (isOnline) {
        m_syncRequests.start([resume = m_services.session.resumeSync] { (void)resume(); });
        return;
    }
    m_syncRequests.start([stop = m_services.session.stopSync] { (void)stop(); });
    m_services.mainMenu->setSyncState(MainMenuController::Sync_No_Internet);
}

void AppController::onTryStartSync()
{
    qDebug(" --- qt --- syncButtonDidClick");
    if (!connectivity().isConnectedToInternet()) {
        qDebug("No internet connection!");
        return;
    }
    if (m_services.session.state() == 2) {
        qDebug("Session is already syncing!");
        return;
    }
    m_syncRequests.start([start = m_services.session.startSync] { (void)start(); });
}

void AppController::setDocController(TLDocumentController* docController)
{
    if (docController == m_docController.get())
        return;
    m_docController = docController ? ownerOf(docController) : nullptr;
    emit docControllerChanged(docController);
}

void AppController::setInfoController(TLDocumentInfoController* infoController)
{
    if (infoController == m_infoController.get())
        return;
    m_infoController = infoController ? ownerOf(infoController) : nullptr;
    emit infoControllerChanged(infoController);
}

void AppController::closeLockScreen(bool quitApplication)
{
    // The unlock ends the lock (onUnlockSuccess); a quit leaves nothing to
    // show again.
    if (quitApplication && m_locked)
        (void)endLock(false);
    if (!quitApplication) {
        dispose(m_lockWindow);
        return;
    }
    closeMainScreen();
    // The lock window stays (busy) until the logout has answered.
    const auto finish = [this] {
        dispose(m_lockWindow);
        m_services.quit();
    };
    if (m_services.signIn->rememberMe()) {
        finish();
        return;
    }
    runLogout([finish](bool) { finish(); });
}

void AppController::closeApplication()
{
    // The main window stays (busy) until the logout has answered.
    if (!m_services.signIn->rememberMe()) {
        runLogout([this](bool) {
            closeMainScreen();
            m_services.quit();
        });
        return;
    }
    closeMainScreen();
    m_services.quit();
}

bool AppController::hasCriticalTasks()
{
    // The kernel's queue, and the exports, prints and uploads that run.
    return m_services.session.hasCriticalTasks() || Shell::CriticalWork::running() > 0;
}

void AppController::closeDocument()
{
    if (!m_docController) {
        dispose(m_editorWindow);
        return;
    }
    m_docController->save();
    dropEditor();
    if (m_mainWindow)
        m_mainWindow->show();
    emit showMainScreenWindow();
    m_documentsController->onOpenedDocumentsScreen();
}

void AppController::dropEditor()
{
    if (m_docController || m_infoController)
        TLPageRenderSession::instance()->stop();
    setInfoController(nullptr);
    setDocController(nullptr);
    dispose(m_editorWindow);
}

bool AppController::hasInternetConnection()
{
    if (connectivity().isConnectedToInternet())
        return true;
    qDebug("Alert! No internet connection!");
    emit noInternetConnectionAlert();
    return false;
}

void AppController::showFirstWindow()
{
    m_engine.rootContext()->setContextProperty(QStringLiteral("appController"), this);
    if (m_services.signIn->canAutoLogin()) {
        showSplashScreen();
        m_services.signIn->login();
    } else {
        showLoginScreen();
    }
}

void AppController::buildExitSteps()
{
    // The kernel's steps, or the test's recorder in their place.
    const auto kernelStep = [this](const char* name, std::function<void()> run) {
        return ExitStep{name, [this, name, run = std::move(run)] {
                            if (m_services.kernelExitStep)
                                m_services.kernelExitStep(name);
                            else
                                run();
                        }};
    };
    m_exitSteps = {
        {"lists",
         [this] {
             if (m_documentsController)
                 m_documentsController->shutdown();
             ContactsController::getInstance()->shutdown();
             AddTemplatesController::getInstance()->shutdown();
             // Creations still running use the document manager and the
             // preview provider, which the kernel steps below stop.
             CreateDocumentTask::waitForAll();
             // So do the editor steps' reads, fetches and reminders.
             StepTasks::waitForAll();
         }},
        {"notifications", [] { NotificationsController::getInstance()->shutdown(); }},
        // The menu is process-wide and outlives the kernel's objects at exit: its session listener
        // goes while the session is there.
        {"main menu", [this] { m_services.mainMenu->stopListening(); }},
        {"sync requests",
         [this] {
             m_syncRequests.clear();
             m_syncRequests.waitForDone();
         }},
        // No print thread outlives the routine, even with the editor still open at quit.
        {"printing",
         [this] {
             if (m_docController)
                 m_docController->stopPrinting();
         }},
        // The editor's last save (closing it at quit) ends while the document manager works.
        {"document saves", [] { DocumentSaveQueue::instance().shutdown(); }},
        {"render session", [] { TLPageRenderSession::instance()->shutdown(); }},
        kernelStep("export", [] { CQ::PDFExportHelper::getInstance()->shutdown(); }),
        kernelStep("documents", [] { CQ::DocumentManager::getInstance()->shutdown(); }),
        // No save asks for a preview any more: the last image goes.
        kernelStep("previews", [] { CQDocumentPreviewProviderImpl::getInstance()->shutdown(); }),
        // A log-out (remember-me off) ran through LogoutManager before the
        // quit, while the document manager still worked. Signed in or not,
        // the event pump and the synchronisation pass end here, before the
        // kernel's objects go with the process.
        kernelStep("kernel", [] { (void)CQ::Session::shutdown(); }),
        // A page render the editor was in when it closed was not waited for: it has had the steps
        // above to end; nothing runs past the routine.
        {"render threads", [] { TLPageRenderSession::instance()->join(); }},
    };
}

QQuickWindow* AppController::loadRoot(const QUrl& url)
{
    const int before = m_engine.rootObjects().size();
    m_engine.load(url);
    const QList<QObject*> roots = m_engine.rootObjects();
    auto* const window = roots.size() > before ? qobject_cast<QQuickWindow*>(roots.last()) : nullptr;
    if (!window) {
        qWarning("[FILE]Error! Invalid main qml!");
        return nullptr;
    }
    if (!m_firstWindowWatched) {
        m_firstWindowWatched = true;
        StartupTimeline::global().mark("window");
        StartupTimeline::global().watchFirstFrame(window);
        // The rest of the start once the first window shows: queued, so the
        // frame is out first. This object as context: a frame swapped on a
        // render thread is delivered to the GUI thread.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(window, &QQuickWindow::frameSwapped, this, [this, connection] {
            disconnect(*connection);
            QMetaObject::invokeMethod(
                this, [this] { ensureDeferredStart(); }, Qt::QueuedConnection);
        });
    }
    return window;
}

QQuickWindow* AppController::createWindow(const QUrl& url)
{
    QQmlComponent component(&m_engine, url);
    if (component.status() != QQmlComponent::Ready)
        qDebug() << " " << statusName(component.status()) << " errors: " << component.errors();
    QObject* const object = component.beginCreate(m_engine.rootContext());
    if (!object) {
        qDebug() << " " << statusName(component.status()) << " errors: " << component.errors();
        qWarning("[FILE]Error! Invalid main qml!");
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    auto* const window = qobject_cast<QQuickWindow*>(object);
    // Shown once whole: a window that showed itself while its content was
    // still being made (its screens, their placeholders) would stand on the
    // screen undrawn, black, until the creation had ended and its first
    // frame was out. Each of these windows asks to be visible.
    if (window)
        window->setProperty("visible", false);
    component.completeCreate();
    if (!window) {
        // Only a window can be shown, hidden and replaced.
        qWarning("[FILE]Error! Invalid main qml!");
        delete object;
        return nullptr;
    }
    NativeBackground::paint(window);
    window->setProperty("visible", true);
    return window;
}

void AppController::connectDocumentsScreen()
{
    MainMenuController* const menu = m_services.mainMenu.get();
    DocumentsController* const documents = m_documentsController.get();
    m_screenConnections.push_back(connect(menu, &MainMenuController::searchStringChanged, documents,
                                          &DocumentsController::updateDocuments));
    m_screenConnections.push_back(connect(menu, &MainMenuController::updateDocuments, documents,
                                          &DocumentsController::updateDocuments));
    m_screenConnections.push_back(
        connect(menu, &MainMenuController::showDocumentEditor, this, &AppController::onOpenDocument));
}

void AppController::dropScreenConnections()
{
    for (const QMetaObject::Connection& connection : m_screenConnections)
        disconnect(connection);
    m_screenConnections.clear();
}

void AppController::dispose(QPointer<QQuickWindow>& window)
{
    if (!window)
        return;
    window->hide();
    window->deleteLater();
    window = nullptr;
}

void AppController::replaceLoginWindow()
{
    dispose(m_loginWindow);
    m_loginWindow = loadRoot(QUrl(QStringLiteral("qrc:/Login/LoginAppWindow.qml")));
    destroyOnHide(m_loginWindow);
}

void AppController::runLogout(std::function<void(bool)> then)
{
    // An open document (behind the lock window) is saved while its user is
    // still signed in; its editor goes with a successful logout, so the next
    // user neither sees it nor finds the editor taken.
    if (m_docController)
        m_docController->save();
    // The editor's saves end before the storage closes with the log-out.
    DocumentSaveQueue::instance().waitForAll();
    setBusy(true);
    m_services.logout->logout(
        [guard = QPointer<AppController>(this), then = std::move(then)](bool loggedOut) {
            if (!guard)
                return;
            guard->setBusy(false);
            if (loggedOut) {
                guard->dropEditor();
                // The next account's screens start afresh.
                guard->m_services.mainMenu->startAfresh();
                if (guard->m_documentsController)
                    guard->m_documentsController->startAfresh();
            }
            if (then)
                then(loggedOut);
        });
}

void AppController::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged(busy);
}

void AppController::startLockWatch()
{
    // Our main window, not the engine's first root (a login window).
    m_services.security->startListening(m_mainWindow);
}

ConnectivityProbe& AppController::connectivity()
{
    if (m_services.connectivity)
        return *m_services.connectivity;
    return *NetworkManager::getInstance();
}

void AppController::registerFonts()
{
    (void)QmlRegistrations::registerFonts();
}
