#pragma once

#include "Creation/DocumentActionsManager.h"
#include "Creation/DocumentCreationListener.h"
#include "Creation/ResultActionType.h"
#include "Models/SearchStringProvider.h"
#include "foundation/Shareton.h"
#include "records/Document.h"
#include "session/UserInfo.h"

#include <functional>
#include <memory>
#include <string>

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUrl>

class TLRemoteNotifier;
class TLSettings;
namespace CQ {
class Broadcaster;
}

/// The main window's menu and bars ("withLeftMenuScreenController"): who is
/// signed in, the chosen screen and search text, the synchronisation
/// indicator, the window's buttons as signals, documents added from files and
/// the feedback e-mail.
///
/// Threads: everything runs on the GUI thread except two entry points. The
/// session listener runs on the kernel's broadcasting thread under its
/// registry lock: it copies the event kind and posts it here (queued), where
/// the indicator asks the session for failed events. onDocumentCreated() and
/// onDocumentCreationError() may run on a pool thread: they only emit. Every
/// file of its manager that does not become a document (too large, not a
/// readable PDF, no password given, not a file) emits
/// documentCreationFailed(message) once, on the GUI thread, the message
/// naming the file and why (the main window shows it).
class MainMenuController final : public DocumentCreationListener,
                                 public SearchStringProvider,
                                 public CQ::Shareton<MainMenuController>
{
    Q_OBJECT
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString currentLoggedInUserName READ currentLoggedInUserName WRITE setCurrentLoggedInUserName
                   NOTIFY currentLoggedInUserNameChanged)
    Q_PROPERTY(QString currentLoggedInUserEmail READ currentLoggedInUserEmail WRITE
                   setCurrentLoggedInUserEmail NOTIFY currentLoggedInUserEmailChanged)
    Q_PROPERTY(QString currentLoggedInUserAvatarPath READ currentLoggedInUserAvatarPath WRITE
                   setCurrentLoggedInUserAvatarPath NOTIFY currentLoggedInUserAvatarPathChanged)
    Q_PROPERTY(uint selectedScreenIndex READ selectedScreenIndex WRITE setSelectedScreenIndex NOTIFY
                   selectedScreenIndexChanged)
    Q_PROPERTY(QString searchString READ searchString WRITE setSearchString NOTIFY searchStringChanged)
    Q_PROPERTY(SyncState syncState READ syncState WRITE setSyncState NOTIFY syncStateChanged)
    Q_PROPERTY(QString syncMessage READ syncMessage WRITE setSyncMessage NOTIFY syncMessageChanged)
    /// Why synchronisation failed or this device is offline, one sentence
    /// shown under syncMessage: while the indicator shows Sync_Failed, the
    /// latest failed transfer's reason, else what did not get through; while
    /// it shows Sync_No_Internet for an end of synchronisation, why the
    /// server is not connected (its last exchange unanswered, the push
    /// channel down); empty in every other state.
    Q_PROPERTY(QString syncFailure READ syncFailure NOTIFY syncFailureChanged)
    /// Written from C++ only (shared ownership).
    Q_PROPERTY(
        DocumentActionsManager* docActionsManager READ docActionsManager NOTIFY documentActionsManagerChanged)

public:
    enum SyncState
    {
        Sync_Not_Synced = 0,
        Sync_No_Internet = 1,
        Sync_Started = 2,
        Sync_Completed = 3,
        Sync_Failed = 4
    };
    Q_ENUM(SyncState)

    /// Files larger than this are refused.
    static constexpr qint64 MaxFileBytes = 100'000'000;

    /// What the controller uses; an empty member takes the process's own.
    struct Collaborators
    {
        CQ::Broadcaster* session = nullptr;              ///< CQ::Session::getInstance()
        std::function<bool()> pendingEvents;             ///< CQ::Session::pendingEvents
        std::function<bool()> serverReachable;           ///< CQ::Session::isServerReachable
        std::function<bool()> syncFailed;                ///< CQ::Session::syncFailed
        std::function<bool()> changesWaiting;            ///< CQ::Session::changesWaitForServer
        std::function<std::string()> transferFailure;    ///< CQ::Session::lastTransferFailure
        std::function<std::string()> connectionFailure;  ///< CQ::Session::connectionFailure
        std::function<QDateTime()> clock;                ///< QDateTime::currentDateTime
        std::function<CQ::UserInfo()> userInfo;          ///< CQ::TLAuthSession::userInfo
        TLSettings* settings = nullptr;                  ///< TLSettings::instance()
        std::function<bool(const QUrl&)> openUrl;        ///< QDesktopServices::openUrl
        std::shared_ptr<DocumentActionsManager> actions; ///< one made with this as listener
    };

    explicit MainMenuController(Collaborators collaborators);
    /// stopListening().
    ~MainMenuController() override;

    /// Registers the session listener for SyncStarted and SyncFinished (an earlier one is
    /// removed first). Kind 4 shows Sync_No_Internet when the session held
    /// the server unreachable as it was broadcast (its last exchange got no
    /// usable reply), else Sync_Failed when the last pull failed
    /// (CQ::Session::syncFailed(), read as it was broadcast) or with failed
    /// events, else Sync_No_Internet when the push channel is down, else
    /// Sync_Failed while this device holds changes the server has not taken
    /// (CQ::Session::changesWaitForServer(), read as it was broadcast), else
    /// Sync_Completed: "Online" only while the last exchange was answered,
    /// the push channel runs and nothing waits to be sent. Sync_Failed and Sync_No_Internet come with
    /// syncFailure, read again at each such kind 4 (the connection's failure
    /// as it was broadcast).
    void startListening();
    /// Removes the session listener, while the session is still there: the
    /// exit routine calls it before the kernel ends (this object, process-wide,
    /// outlives the kernel's objects at exit). Never throws; nothing when none
    /// is registered.
    void stopListening() noexcept;
    /// Stores `state`; Sync_Completed also sets "Last sync: <dd MMM yyyy HH:mm>"
    /// (C locale); any state but Sync_Failed empties syncFailure; signals only
    /// on change.
    void setSyncState(SyncState state);

    [[nodiscard]] QString appVersion() const { return m_appVersion; }
    [[nodiscard]] QString currentLoggedInUserName() const { return m_userName; }
    [[nodiscard]] QString currentLoggedInUserEmail() const { return m_userEmail; }
    [[nodiscard]] QString currentLoggedInUserAvatarPath() const { return m_avatarPath; }
    [[nodiscard]] uint selectedScreenIndex() const { return m_selectedScreenIndex; }
    [[nodiscard]] QString searchString() const override { return m_searchString; }
    [[nodiscard]] SyncState syncState() const { return m_syncState; }
    [[nodiscard]] QString syncMessage() const { return m_syncMessage; }
    [[nodiscard]] QString syncFailure() const { return m_syncFailure; }
    [[nodiscard]] DocumentActionsManager* docActionsManager() const { return m_actions.get(); }

    void setCurrentLoggedInUserName(const QString& name);
    void setCurrentLoggedInUserEmail(const QString& email);
    /// Always stores and emits.
    void setCurrentLoggedInUserAvatarPath(const QString& path);
    void setSelectedScreenIndex(uint index);
    void setSearchString(const QString& text) override;
    void setSyncMessage(const QString& message);
    /// The next account starts on the documents screen with no search.
    void startAfresh();
    /// Holds `manager` instead of the current one; signals when it differs.
    void setDocActionsManager(std::shared_ptr<DocumentActionsManager> manager);

signals:
    void tryStartSync();
    void currentLoggedInUserNameChanged(QString name);
    void currentLoggedInUserEmailChanged(QString email);
    void currentLoggedInUserAvatarPathChanged(QString avatarPath);
    void selectedScreenIndexChanged(uint index);
    void searchStringChanged(QString searchString);
    void syncStateChanged(SyncState state);
    void syncMessageChanged(QString message);
    void syncFailureChanged(QString failure);
    void logout();
    void showDocumentEditor(CQ::Document::ID documentId);
    void updateDocuments();
    void lock();
    void screenLocked();
    void uploadToGoogleDrive();
    void uploadToOneDrive();
    void uploadToBox();
    void documentActionsManagerChanged(DocumentActionsManager* documentActionsManager);
    /// A file did not become a document: `message` names it and says why.
    void documentCreationFailed(QString message);
    /// No mail program took the feedback e-mail: the window tells the user
    /// to write to `address` instead.
    void feedbackMailUnavailable(QString address);

public slots:
    void onLogin();
    void onLock();
    void onUserNameChanged();
    void onDocumentCreated(CQ::Document::ID documentId, ResultActionType resultActionType) override;
    void onDocumentCreationError(DocumentActionsManager::Error error) override;

public:
    Q_INVOKABLE void sendFeedback();
    Q_INVOKABLE void lockButtonClicked();
    Q_INVOKABLE void syncButtonClicked();
    Q_INVOKABLE void logoutMenuItemClicked();
    Q_INVOKABLE void uploadDocumentsToOneDriveDidClick();
    Q_INVOKABLE void addDocumentsFromDropboxDidClick();
    Q_INVOKABLE void uploadDocumentsToGoogleDriveDidClick();
    Q_INVOKABLE void uploadDocumentsToBoxDidClick();
    Q_INVOKABLE void addDocumentsFromExplorerDidClick(QList<QString> documentsToAddList);
    Q_INVOKABLE void createDocumentFromPath(QString documentPath, bool deletePdfFile);
    Q_INVOKABLE bool isFileSizeOversized(QString documentToAdd);

private:
    friend class CQ::Shareton<MainMenuController>;
    MainMenuController();

    /// The user's message for a file that did not become a document.
    [[nodiscard]] static QString refusalMessage(const QString& fileName, DocumentActionsManager::Error error);
    /// Hears the manager's refusals.
    void connectActions();

    /// GUI thread: the posted kind of a session event, with what the
    /// listener read as it was broadcast (`connection`: why the server is
    /// not connected, empty while it is).
    void onSessionEvent(int kind, bool reachable, bool failed, bool waiting, const QString& connection);
    /// syncFailure for a failed pass: the latest failed transfer's reason, else
    /// the failed events it left (`pending`), else its failed pull.
    [[nodiscard]] QString failureOf(bool pending) const;
    /// syncFailure while offline: why the server is not connected
    /// (`connection`, a clause), as a sentence.
    [[nodiscard]] static QString offlineLine(const QString& connection);
    void setSyncFailure(const QString& failure);
    /// syncFailure `failure` first (the tool tip is whole when the state
    /// shows), then the state as setSyncState() stores it.
    void showSync(SyncState state, const QString& failure);

    Collaborators m_with;
    QString m_searchString;
    QString m_userName;
    QString m_userEmail;
    QString m_avatarPath;
    QString m_appVersion;
    uint m_selectedScreenIndex = 0;
    std::shared_ptr<TLRemoteNotifier> m_sessionNotifier;
    SyncState m_syncState = Sync_Not_Synced;
    QString m_syncMessage;
    QString m_syncFailure;
    std::shared_ptr<DocumentActionsManager> m_actions;
    QMetaObject::Connection m_refusals;
};

Q_DECLARE_METATYPE(MainMenuController::SyncState)
