/*
 * Backs the main window's menu and bars: session events, account data, refused files and button
 * clicks become properties and signals for the window. The session, clock, settings and desktop
 * are reached through m_with, which the constructor completes with the process's own wherever a
 * member was left empty. A sync result travels from the listener made in startListening(), through
 * a queued call to onSessionEvent(), into showSync(), which updates failure text, state and
 * message. File paths go to the actions manager, whose results return through the listener slots
 * and whose refusals arrive as a signal. stopListening() has to run while the session still
 * exists.
 */
#include "Main/MainMenuController.h"

#include "Services/FeedbackMail.h"
#include "Services/SettingsKeys.h"
#include "Services/TLRemoteNotifier.h"
#include "Services/TLSettings.h"
#include "Services/TransferFailure.h"
#include "Services/WebAddresses.h"
#include "foundation/Event.h"
#include "session/Session.h"
#include "session/TLAuthSession.h"

#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QSysInfo>
#include <QtDebug>

namespace {

// Puts one space between the names whatever they hold, so two empty names give a single space, not
// an empty string.
QString fullName(const CQ::UserInfo& user)
{
    return QString::fromStdString(user.firstName) + QLatin1Char(' ') + QString::fromStdString(user.lastName);
}

} // namespace

MainMenuController::MainMenuController(Collaborators collaborators)
    : m_with(std::move(collaborators))
    , m_appVersion(QCoreApplication::applicationVersion())
{
    // The names match the spelling in the signal and slot declarations, by which Qt can look up a
    // type when it must copy an argument for a queued call.
    qRegisterMetaType<MainMenuController::SyncState>("SyncState");
    qRegisterMetaType<CQ::Document::ID>("CQ::Document::ID");
    qRegisterMetaType<ResultActionType>("ResultActionType");
    // Each default is taken only for a member left empty, so a caller can replace some and keep
    // the rest. Later code calls these functions without testing them. The session is a plain
    // pointer: this object does not keep it alive.
    if (!m_with.session)
        m_with.session = CQ::Session::getInstance().get();
    if (!m_with.pendingEvents)
        m_with.pendingEvents = [] { return CQ::Session::pendingEvents(); };
    if (!m_with.serverReachable)
        m_with.serverReachable = [] { return CQ::Session::isServerReachable(); };
    if (!m_with.syncFailed)
        m_with.syncFailed = [] { return CQ::Session::syncFailed(); };
    if (!m_with.changesWaiting)
        m_with.changesWaiting = [] { return CQ::Session::changesWaitForServer(); };
    if (!m_with.transferFailure)
        m_with.transferFailure = [] { return CQ::Session::lastTransferFailure(); };
    if (!m_with.connectionFailure)
        m_with.connectionFailure = [] { return CQ::Session::connectionFailure(); };
    if (!m_with.clock)
        m_with.clock = [] { return QDateTime::currentDateTime(); };
    if (!m_with.openUrl)
        m_with.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!m_with.userInfo)
        m_with.userInfo = [] { return CQ::TLAuthSession::userInfo(); };
    if (!m_with.settings)
        m_with.settings = &TLSettings::instance();
    m_actions = m_with.actions ? m_with.actions : std::make_shared<DocumentActionsManager>(this);
    // m_actions is now the only reference held here. A second one left in m_with would keep the
    // old manager alive after setDocActionsManager() replaced it.
    m_with.actions.reset();
    connectActions();
}

// Ties the refusal signal to the manager now in m_actions, so it must run after each change of
// that member. With no manager, nothing stays connected.
void MainMenuController::connectActions()
{
    // The old connection goes first: a former manager kept alive by another owner would otherwise
    // still report its refusals here. On the first call the handle is empty and this does nothing.
    disconnect(m_refusals);
    m_refusals = {};
    if (!m_actions)
        return;
    // Passing this as the context ends the connection with this object and queues a refusal
    // emitted on another thread to this object's thread.
    m_refusals = connect(m_actions.get(), &DocumentActionsManager::fileRefused, this,
                         [this](const QString& fileName, DocumentActionsManager::Error error) {
                             emit documentCreationFailed(refusalMessage(fileName, error));
                         });
}

QString MainMenuController::refusalMessage(const QString& fileName, DocumentActionsManager::Error error)
{
    // The name as one line of plain text: control characters would break the
    // message's layout.
    const QString name =
        QStringLiteral("\u201C") + TLSettings::singleLine(fileName) + QStringLiteral("\u201D");
    switch (error) {
    case DocumentActionsManager::OversizeDocument:
        // The limit is written out by hand here and must change together with MaxFileBytes
        // (100,000,000 bytes).
        return name + QStringLiteral(" is larger than 100 MB and was not added.");
    case DocumentActionsManager::NotAFile:
        return name + QStringLiteral(" is not a file that can be read and was not added.");
    case DocumentActionsManager::NoPassword:
        return name + QStringLiteral(" is protected by a password; none was given, so it was not added.");
    // Leaves the switch for the general sentence below, which also serves a value that has no
    // case. Without a default label, a compiler that checks switches can point out such a value.
    case DocumentActionsManager::CreationFailed:
        break;
    }
    return name + QStringLiteral(" could not be read as a PDF document and was not added.");
}

// Used by CQ::Shareton, a friend of this class, since it is private. The empty Collaborators makes
// the other constructor take its defaults throughout.
MainMenuController::MainMenuController()
    : MainMenuController(Collaborators{})
{}

MainMenuController::~MainMenuController()
{
    // No creation result reaches this object once it is going.
    if (m_actions)
        m_actions->detachListener(this);
    // If stopListening() has already run, the notifier is null and this returns before using the
    // session pointer, which matters when the session ended first.
    stopListening();
}

void MainMenuController::stopListening() noexcept
{
    // Emptying the member before the removal makes a second call do nothing, even if the removal
    // threw.
    const std::shared_ptr<TLRemoteNotifier> notifier = std::move(m_sessionNotifier);
    if (!notifier)
        return;
    // Nothing may escape: the method is noexcept, so an exception leaving it would end the
    // program.
    try {
        (void)m_with.session->removeListener(notifier);
    } catch (const std::exception& error) {
        qWarning("The main menu's session listener could not be removed: %s", error.what());
    } catch (...) {
        qWarning("The main menu's session listener could not be removed");
    }
}

void MainMenuController::startListening()
{
    // A repeated call replaces the listener. Two registered at once would post each event twice.
    stopListening();
    // Runs on the broadcasting thread under the registry's lock: copy the kind,
    // whether the server was reachable as the pass ended, whether its pull
    // failed and why the server is not connected (reads that never wait), and
    // post them; the GUI thread asks the session for failed events. The
    // destructor removes the listener (waiting out a delivery in progress),
    // and a post still queued then is dropped with this object.
    m_sessionNotifier = std::make_shared<TLRemoteNotifier>(
        std::vector<int>{CQ::EventKind::SyncStarted, CQ::EventKind::SyncFinished},
        [this](const CQ::Event& event) {
            const int kind = event.info().eventType;
            // The session is asked only at the end of a pass. For SyncStarted the values stay at
            // reachable true, the others false or empty, and onSessionEvent() does not look at
            // them.
            const bool finished = kind == CQ::EventKind::SyncFinished;
            const bool reachable = !finished || m_with.serverReachable();
            const bool failed = finished && m_with.syncFailed();
            const bool waiting = finished && m_with.changesWaiting();
            const QString connection =
                finished ? QString::fromStdString(m_with.connectionFailure()) : QString();
            // The values are captured by copy because the lambda runs after this callback has
            // returned, when the event reference may no longer be valid.
            QMetaObject::invokeMethod(
                this,
                [this, kind, reachable, failed, waiting, connection] {
                    onSessionEvent(kind, reachable, failed, waiting, connection);
                },
                Qt::QueuedConnection);
        });
    // The notifier is kept after a failure too, so a later stopListening() still asks the session
    // to remove it.
    const CQ::Result result = m_with.session->addListener(m_sessionNotifier);
    if (result != CQ::Result::Ok)
        qWarning("The main menu could not listen to the session: %d", static_cast<int>(result));
}

// Chooses one state per finished pass; the first matching test wins. For example, a reachable
// server with pending events and a non-empty connection text shows Sync_Failed, because the
// failure test comes before the connection test.
void MainMenuController::onSessionEvent(int kind, bool reachable, bool failed, bool waiting,
                                        const QString& connection)
{
    if (kind == CQ::EventKind::SyncStarted) {
        setSyncState(Sync_Started);
        return;
    }
    if (kind != CQ::EventKind::SyncFinished)
        return;
    if (!reachable) {
        // Nothing was exchanged: never "Online".
        showSync(Sync_No_Internet, offlineLine(connection));
        return;
    }
    // Answered with an error, the pull left changes behind: no completed sync.
    const bool pending = m_with.pendingEvents();
    // pending was read just now on the GUI thread, so it can be newer than the four values posted
    // with the event.
    if (failed || pending)
        showSync(Sync_Failed, failureOf(pending));
    else if (!connection.isEmpty())
        showSync(Sync_No_Internet, offlineLine(connection)); // changes made elsewhere cannot come
    else if (waiting)
        showSync(Sync_Failed, QStringLiteral("Changes made here have not reached the server yet."));
    else
        setSyncState(Sync_Completed);
}

// Expects a clause without a full stop: "no reply" becomes "Not connected: no reply.", and an
// empty text falls back to the server not being reached.
QString MainMenuController::offlineLine(const QString& connection)
{
    return QStringLiteral("Not connected: ") +
           (connection.isEmpty() ? QStringLiteral("the server could not be reached") : connection) +
           QStringLiteral(".");
}

// Goes from the most specific reason to the most general, so a recorded transfer failure hides the
// two fixed sentences.
QString MainMenuController::failureOf(bool pending) const
{
    const QString transfer = Shell::TransferFailure::line(m_with.transferFailure());
    if (!transfer.isEmpty())
        return transfer;
    if (pending)
        return QStringLiteral("A document could not be sent to the server.");
    // onSessionEvent() calls this only when the pull failed or events are pending, so without
    // pending events it must be the pull.
    return QStringLiteral("Changes from the server could not all be received.");
}

// The property has no WRITE and showSync() is the one caller, which keeps the text in step with
// the state.
void MainMenuController::setSyncFailure(const QString& failure)
{
    if (failure == m_syncFailure)
        return;
    m_syncFailure = failure;
    emit syncFailureChanged(failure);
}

// No reason comes with the state here, so Sync_Failed keeps the text already held, which is empty
// after a completed pass.
void MainMenuController::setSyncState(SyncState state)
{
    showSync(state, state == Sync_Failed ? m_syncFailure : QString());
}

void MainMenuController::showSync(SyncState state, const QString& failure)
{
    // Runs before the state check because two failed passes in a row can have different reasons:
    // the state then emits nothing, but the text still changes.
    setSyncFailure(failure);
    if (state == m_syncState)
        return;
    m_syncState = state;
    // Other states leave syncMessage alone here, so the time of the last completed pass stays on
    // show while a later pass runs or fails.
    if (state == Sync_Completed) {
        // The C locale keeps the month's short name the same on every system.
        setSyncMessage(QStringLiteral("Last sync: ") +
                       QLocale::c().toString(m_with.clock(), QStringLiteral("dd MMM yyyy HH:mm")));
    }
    emit syncStateChanged(state);
}

// The equality check also stops the echo when a binding writes back the value it has just been
// told.
void MainMenuController::setCurrentLoggedInUserName(const QString& name)
{
    if (name == m_userName)
        return;
    m_userName = name;
    emit currentLoggedInUserNameChanged(name);
}

void MainMenuController::setCurrentLoggedInUserEmail(const QString& email)
{
    if (email == m_userEmail)
        return;
    m_userEmail = email;
    emit currentLoggedInUserEmailChanged(email);
}

void MainMenuController::setCurrentLoggedInUserAvatarPath(const QString& path)
{
    m_avatarPath = path;
    // Goes out for an unchanged path too, for instance at each onLogin(), so receivers cannot take
    // it as proof of a new path.
    emit currentLoggedInUserAvatarPathChanged(path);
}

void MainMenuController::setSelectedScreenIndex(uint index)
{
    qDebug(" --- qt --- did select screen at index: %u", index);
    if (index == m_selectedScreenIndex)
        return;
    m_selectedScreenIndex = index;
    emit selectedScreenIndexChanged(index);
}

void MainMenuController::setSearchString(const QString& text)
{
    qDebug() << " --- qt --- searchStringChanged:" << text;
    if (text == m_searchString)
        return;
    m_searchString = text;
    emit searchStringChanged(text);
}

void MainMenuController::startAfresh()
{
    // The search is cleared first, so whoever hears the screen change already reads an empty
    // search text. Both setters stay silent when nothing changes.
    setSearchString(QString());
    setSelectedScreenIndex(0);
}

void MainMenuController::setSyncMessage(const QString& message)
{
    if (message == m_syncMessage)
        return;
    m_syncMessage = message;
    emit syncMessageChanged(message);
}

// Accepts null, which leaves no manager to listen to; the methods that add documents need one.
void MainMenuController::setDocActionsManager(std::shared_ptr<DocumentActionsManager> manager)
{
    if (manager == m_actions)
        return;
    // Must happen before m_actions is replaced: the old manager may live on with another owner and
    // would keep reporting to this object.
    if (m_actions)
        m_actions->detachListener(this);
    m_actions = std::move(manager);
    connectActions();
    emit documentActionsManagerChanged(m_actions.get());
}

void MainMenuController::onLogin()
{
    qDebug("MAIN SLOT CALLED");
    // Read once, so name, e-mail and avatar come from the same record.
    const CQ::UserInfo user = m_with.userInfo();
    setCurrentLoggedInUserName(fullName(user));
    setCurrentLoggedInUserEmail(QString::fromStdString(user.userName));
    setCurrentLoggedInUserAvatarPath(QString::fromStdString(user.avatar));
}

void MainMenuController::onLock()
{
    emit screenLocked();
}

void MainMenuController::onUserNameChanged()
{
    setCurrentLoggedInUserName(fullName(m_with.userInfo()));
}

// The action was chosen when the creation was requested and comes back with the result. AddAndOpen
// emits only the editor signal, not updateDocuments(); a value other than these two emits nothing.
void MainMenuController::onDocumentCreated(CQ::Document::ID documentId, ResultActionType resultActionType)
{
    // May run on a creation task's thread: only signals leave here (their
    // receivers live on the GUI thread, so the connections queue).
    qDebug("onDocumentCreated");
    if (resultActionType == ResultActionType::AddToList) {
        qDebug("onDocumentCreated - updateDocuments");
        emit updateDocuments();
    } else if (resultActionType == ResultActionType::AddAndOpen) {
        qDebug("onDocumentCreated - showDocumentEditor");
        emit showDocumentEditor(documentId);
    }
}

void MainMenuController::onDocumentCreationError(DocumentActionsManager::Error error)
{
    // The manager tells every refused file by name (fileRefused), which is
    // what the window shows; this only notes it.
    qDebug("Document creation error %d", static_cast<int>(error));
}

void MainMenuController::sendFeedback()
{
    // An address in the settings wins over the support address, which is looked up only when the
    // setting is empty.
    QString to = m_with.settings->stringValue(QString::fromUtf8(SettingsKeys::FeedbackEmail));
    if (to.isEmpty())
        to = WebAddresses::fromSettings(*m_with.settings).supportEmail;
    const QString body = FeedbackMail::body(QSysInfo::productType(), QSysInfo::productVersion(),
                                            QCoreApplication::applicationVersion(), m_userEmail);
    // True means only that the desktop accepted the request, not that a mail was sent. On false
    // the window receives the same address to show.
    if (!m_with.openUrl(FeedbackMail::url(to, body)))
        emit feedbackMailUnavailable(to);
}

void MainMenuController::lockButtonClicked()
{
    emit lock();
}

// Leaves syncState untouched: the indicator changes when the session's SyncStarted event arrives,
// not on the click.
void MainMenuController::syncButtonClicked()
{
    emit tryStartSync();
}

void MainMenuController::logoutMenuItemClicked()
{
    emit logout();
}

void MainMenuController::uploadDocumentsToOneDriveDidClick()
{
    emit uploadToOneDrive();
}

void MainMenuController::addDocumentsFromDropboxDidClick()
{
    qDebug(" --- qt --- addDocumentsFromDropboxDidClick");
}

void MainMenuController::uploadDocumentsToGoogleDriveDidClick()
{
    emit uploadToGoogleDrive();
}

void MainMenuController::uploadDocumentsToBoxDidClick()
{
    emit uploadToBox();
}

// One path gives AddAndOpen. Three paths give AddToList for each, so up to three list updates
// follow and no editor opens.
void MainMenuController::addDocumentsFromExplorerDidClick(QList<QString> documentsToAddList)
{
    qDebug(" --- qt --- addDocumentsFromExplorerDidClick: filesCount = %d", documentsToAddList.size());
    if (documentsToAddList.isEmpty())
        return;
    // One file opens in the editor once made; several only join the list.
    const ResultActionType type =
        documentsToAddList.size() == 1 ? ResultActionType::AddAndOpen : ResultActionType::AddToList;
    // The false is deletePdfFile: files picked by the user are not handed over for deletion.
    for (const QString& path : documentsToAddList)
        m_actions->createDocumentFromPath(path, false, type);
}

void MainMenuController::createDocumentFromPath(QString documentPath, bool deletePdfFile)
{
    m_actions->createDocumentFromPath(documentPath, deletePdfFile, ResultActionType::AddAndOpen);
}

// The limit itself is allowed: 100,000,000 bytes gives false, 100,000,001 gives true. QFileInfo
// reports size 0 for a missing file, so false does not mean that the file exists.
bool MainMenuController::isFileSizeOversized(QString documentToAdd)
{
    return QFileInfo(documentToAdd).size() > MaxFileBytes;
}
