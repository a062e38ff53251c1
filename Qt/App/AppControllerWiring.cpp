#include "App/AppController.h"
#include "Cloud/AddDocumentsFromRemoteStoragesController.h"
#include "Lists/AddTemplatesController.h"
#include "Lists/ContactsController.h"
#include "Lists/DocumentItemModel.h"
#include "Lists/DocumentsController.h"
#include "Lists/NotificationsController.h"
#include "Login/SignInController.h"
#include "Main/MainMenuController.h"
#include "Models/ContactListModel.h"
#include "Security/LocalSecurityManager.h"
#include "Security/LockScreenController.h"
#include "Services/ConnectivityProbe.h"
#include "Settings/SettingsController.h"

#include <memory>
#include <utility>
#include <vector>

#include <QQmlContext>

// The controllers published to QML and connected, in one fixed order: where
// several receivers share a signal, Qt calls them in the order connected.
void AppController::wire()
{
    SignInController* const signIn = m_services.signIn.get();
    LocalSecurityManager* const security = m_services.security.get();
    LockScreenController* const lockScreen = m_services.lockScreen.get();
    MainMenuController* const menu = m_services.mainMenu.get();
    SettingsController* const settings = m_services.settingsController.get();
    NotificationsController* const notifications = NotificationsController::getInstance().get();
    ContactsController* const contacts = ContactsController::getInstance().get();
    AddTemplatesController* const templates = AddTemplatesController::getInstance().get();
    QQmlContext* const context = m_engine.rootContext();

    context->setContextProperty(QStringLiteral("signInController"), signIn);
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
    // The account change from the login window continues from the same
    // logout as every other path (cleared again by the destructor).
    signIn->setLogoutRunner([this](std::function<void(bool)> done) { runLogout(std::move(done)); });
    // The login window's first frame does not wait for the kernel: it is
    // configured before the first sign-in task (cleared by the destructor).
    signIn->setBeforeFirstTask([this] { ensureKernelConfigured(); });

    context->setContextProperty(QStringLiteral("lockScreenController"), lockScreen);
    connect(lockScreen, &LockScreenController::logout, this, &AppController::onChangeAccount);
    connect(lockScreen, &LockScreenController::unlockSuccess, this, &AppController::onUnlockSuccess);
    // A lock opens the lock window first, then prepares it, then tells the
    // menu.
    connect(security, &LocalSecurityManager::lock, this, &AppController::showLockScreen);
    connect(security, &LocalSecurityManager::lock, lockScreen, &LockScreenController::onLocked);
    connect(menu, &MainMenuController::lock, lockScreen, &LockScreenController::onLocked);

    context->setContextProperty(QStringLiteral("withLeftMenuScreenController"), menu);
    connect(menu, &MainMenuController::tryStartSync, this, &AppController::onTryStartSync);
    connect(menu, &MainMenuController::logout, this, &AppController::onLogout);
    connect(menu, &MainMenuController::lock, this, &AppController::showLockScreen);
    connect(security, &LocalSecurityManager::lock, menu, &MainMenuController::onLock);
    connect(menu, &MainMenuController::selectedScreenIndexChanged, this,
            &AppController::onSelectedScreenIndexChanged);

    context->setContextProperty(QStringLiteral("notificationsController"), notifications);
    m_remoteStoragesController = std::make_unique<AddDocumentsFromRemoteStoragesController>();
    context->setContextProperty(QStringLiteral("addDocumentsFromRemoteStoragesController"),
                                m_remoteStoragesController.get());
    m_documentsController = std::make_shared<DocumentsController>();
    DocumentsController* const documents = m_documentsController.get();
    documents->setSearchStringProvider(menu);
    // Asked when a document is opened, so the probe is made on that click.
    documents->setOnlineCheck([this] { return connectivity().isConnectedToInternet(); });
    context->setContextProperty(QStringLiteral("documentsController"), documents);
    context->setContextProperty(QStringLiteral("abstractItemModel"), documents->itemModel());
    connect(documents, &DocumentsController::showDocumentEditor, this, &AppController::onOpenDocument);
    // The documents screen's connections: removed by handle when another
    // screen is chosen.
    connectDocumentsScreen();
    // A notification opens its document as the documents screen does: the
    // content is downloaded first when it is not local.
    connect(notifications, &NotificationsController::openDocumentWithId, documents,
            &DocumentsController::onOpenDocument);
    connect(this, &AppController::showDocuments, documents, &DocumentsController::updateDocuments);

    // The cloud dialog uploads the first document selected on the documents
    // screen and hands downloaded files to the main menu's document creation.
    AddDocumentsFromRemoteStoragesController* const remote = m_remoteStoragesController.get();
    remote->setSelectionSource([shown = std::weak_ptr<DocumentsController>(m_documentsController)] {
        std::vector<CQ::Document::ID> ids;
        if (const std::shared_ptr<DocumentsController> documentsShown = shown.lock()) {
            for (const std::shared_ptr<CQ::Document>& document : documentsShown->getSelectedDocuments()) {
                if (document)
                    ids.push_back(document->getID());
            }
        }
        return ids;
    });
    remote->setDocumentCreator([menu](const QString& path) { menu->createDocumentFromPath(path, true); });
    connect(this, &AppController::loggedOut, remote, &AddDocumentsFromRemoteStoragesController::clearFiles);
    // The dialog closes itself when a transfer ends; while locked its close
    // does not reach it (the lock window is modal), so the unlock must not
    // show it again.
    for (const auto ended : {&AddDocumentsFromRemoteStoragesController::fileUploadingToDriveDidEnd,
                             &AddDocumentsFromRemoteStoragesController::fileDownloadingFromDriveDidEnd})
        connect(remote, ended, this, [this] { forgetHiddenWindow(QStringLiteral("remoteStoragePanel")); });

    context->setContextProperty(QStringLiteral("settingsController"), settings);
    connect(settings, &SettingsController::logoutChosen, this, &AppController::onLogout);
    connect(settings, &SettingsController::updateInfoSuccess, menu, &MainMenuController::onUserNameChanged);

    context->setContextProperty(QStringLiteral("contactsController"), contacts);
    context->setContextProperty(QStringLiteral("contactListModel"), contacts->contactListModel());
    context->setContextProperty(QStringLiteral("addTemplatesController"), templates);
    context->setContextProperty(QStringLiteral("addTemplatesItemModel"), templates->itemModel());
    // A new template shows in the templates list at once. The context is this
    // object, so the connection goes with it (the templates controller lives
    // for the whole process).
    connect(
        templates, &AddTemplatesController::templateAddedSuccessfully, this,
        [documents = std::weak_ptr<DocumentsController>(m_documentsController)] {
            if (const std::shared_ptr<DocumentsController> shown = documents.lock();
                shown && shown->documentsType() == DocumentsController::Templates)
                emit shown->documentsChanged();
        },
        Qt::DirectConnection);
}

void AppController::wireKernel()
{
    m_services.mainMenu->startListening();
    NotificationsController::getInstance()->setEventListener();
    m_documentsController->onOpenedDocumentsScreen();
}
