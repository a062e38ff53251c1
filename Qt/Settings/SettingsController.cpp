/*
 * Keeps the state behind the settings screen and carries changes to the objects that store or
 * perform them. Lock options, idle minutes and the user helper are cached in fields, so setting an
 * unchanged value causes no write and no signal. The Google Drive, OneDrive and Box switches cache
 * nothing: they read the shared client's status, and a change comes back through its statusChanged
 * signal. Name and password changes call the account gateway in a pool task, then post the outcome
 * to this object's thread.
 */
#include "Settings/SettingsController.h"

#include "Cloud/BoxApiController.h"
#include "Cloud/GoogleDriveApiController.h"
#include "Cloud/OneDriveApiController.h"
#include "Login/AccountGateway.h"
#include "Login/SignInController.h"
#include "Models/ContactModel.h"
#include "Services/LockOptions.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "foundation/OpenSsl.h"

#include <utility>

#include <QColor>
#include <QMetaObject>
#include <QtDebug>

namespace {

QString key(const char* name)
{
    return QString::fromUtf8(name);
}

const char* text(bool value)
{
    return value ? "true" : "false";
}

// Qt's other states, RefreshingToken among them, read as off, both for the getters and for the
// comparison in setCloudEnabled().
bool granted(const BaseCloudController& client)
{
    return client.status() == QAbstractOAuth::Status::Granted;
}

} // namespace

// The cached options start as copies of what the lock and the settings hold. A value later changed
// directly in either would not show here. Both references must outlive this object.
SettingsController::SettingsController(LockOptions& lock, TLSettings& settings,
                                       std::shared_ptr<SignInController> signIn,
                                       std::function<void()> clearDocumentCache)
    : m_lock(lock)
    , m_settings(settings)
    , m_signIn(std::move(signIn))
    , m_clearDocumentCache(std::move(clearDocumentCache))
    , m_lockOnSleep(lock.lockOnSleep())
    , m_lockOnScreenSaverActivated(lock.lockOnScreenSaver())
    , m_lockWhenUserSwitch(lock.lockWhenUserSwitch())
    , m_lockAfterIdleChecked(lock.lockAfterIdle())
    , m_minutesAfterIdleChecked(lock.idleMinutes())
    , m_userHelperEnabled(settings.flag(key(SettingsKeys::UserHelper)))
{
    qRegisterMetaType<ContactModel*>("ContactModel*");
}

// Running tasks hold a raw this and use m_signIn and m_settings, so the wait must end before any
// member is destroyed.
SettingsController::~SettingsController()
{
    // Functors the tasks posted after this point are dropped with the object.
    waitForTasks();
}

// Asks the gateway on the calling thread, without runTask(). The new model gets this object as its
// parent, which is how setUserInfo() later knows it may delete it.
void SettingsController::refresh()
{
    const CQ::UserInfo user = m_signIn->gateway().userInfo();
    auto* model =
        new ContactModel(CQ::DocumentParticipant::ID(), QString::fromStdString(user.firstName),
                         QString::fromStdString(user.lastName), QString::fromStdString(user.userName),
                         QString::fromStdString(user.company), QString::fromStdString(user.avatar),
                         QColor::fromRgb(255, 201, 125, 255), 0, 0, this);
    setUserInfo(model);
    connectClients();
}

void SettingsController::connectClients()
{
    // One connection each, however many refreshes and switches: a reset or a
    // lost authorisation of any client turns its switch off, and every
    // failure reaches the screen once.
    const auto connectClient = [this](BaseCloudController* client, void (SettingsController::*changed)()) {
        connect(client, &BaseCloudController::statusChanged, this, changed, Qt::UniqueConnection);
        connect(client, &BaseCloudController::authorizationFailed, this,
                &SettingsController::cloudAuthorizationFailed, Qt::UniqueConnection);
    };
    connectClient(GoogleDriveApiController::instance(),
                  &SettingsController::googleDriveApiControllerStatusChanged);
    connectClient(OneDriveApiController::instance(), &SettingsController::oneDriveApiControllerStatusChanged);
    connectClient(BoxApiController::instance(), &SettingsController::boxApiControllerStatusChanged);
}

// Goes through the setters so that the stored values and QML follow. With only lock-on-sleep on
// and the minutes at 1, the result is one write and one signal. The cloud switches are left alone.
void SettingsController::resetSettings()
{
    setLockOnSleep(false);
    setLockAfterIdleChecked(false);
    setLockOnScreenSaverActivated(false);
    setLockWhenUserSwitch(false);
    setUserHelper(false);
    setMinutesAfterIdleChecked(1);
}

void SettingsController::waitForTasks()
{
    m_tasks.waitForAll();
}

bool SettingsController::googleDriveEnabled() const
{
    return granted(*GoogleDriveApiController::instance());
}

bool SettingsController::oneDriveEnabled() const
{
    return granted(*OneDriveApiController::instance());
}

bool SettingsController::boxEnabled() const
{
    return granted(*BoxApiController::instance());
}

// The lock and the field are both updated before the signal, so a slot that reads the option back
// sees the new value. The other lock setters keep to this as well.
void SettingsController::setLockOnSleep(bool enabled)
{
    qDebug("saveLockOnSleep %s", text(enabled));
    if (enabled == m_lockOnSleep)
        return;
    m_lock.setLockOnSleep(enabled);
    m_lockOnSleep = enabled;
    emit lockOnSleepChanged(enabled);
}

void SettingsController::setLockOnScreenSaverActivated(bool enabled)
{
    qDebug("saveLockOnScreenSaverActivated %s", text(enabled));
    if (enabled == m_lockOnScreenSaverActivated)
        return;
    m_lock.setLockOnScreenSaver(enabled);
    m_lockOnScreenSaverActivated = enabled;
    emit lockOnScreenSaverActivatedChanged(enabled);
}

void SettingsController::setLockWhenUserSwitch(bool enabled)
{
    qDebug("saveLockWhenUserSwitch %s", text(enabled));
    if (enabled == m_lockWhenUserSwitch)
        return;
    m_lock.setLockWhenUserSwitch(enabled);
    m_lockWhenUserSwitch = enabled;
    emit lockWhenUserSwitchChanged(enabled);
}

void SettingsController::setLockAfterIdleChecked(bool enabled)
{
    qDebug("saveLockAfterIdleChecked %s", text(enabled));
    if (enabled == m_lockAfterIdleChecked)
        return;
    m_lock.setLockAfterIdle(enabled);
    m_lockAfterIdleChecked = enabled;
    emit lockAfterIdleCheckedChanged(enabled);
}

void SettingsController::setMinutesAfterIdleChecked(int minutes)
{
    qDebug("setMinutesAfterIdleChecked %d", minutes);
    // Clamped before the comparison: with 1 held, 0 or -5 becomes 1 and returns without a write or
    // a signal; with 10 held, the same input stores and signals 1.
    minutes = qMax(1, minutes);
    if (minutes == m_minutesAfterIdleChecked)
        return;
    m_minutesAfterIdleChecked = minutes;
    m_lock.setIdleMinutes(minutes);
    emit minutesAfterIdleCheckedChanged(minutes);
}

void SettingsController::setUserHelper(bool enabled)
{
    qDebug("saveUserHelper %s", text(enabled));
    if (enabled == m_userHelperEnabled)
        return;
    m_userHelperEnabled = enabled;
    m_settings.setValue(key(SettingsKeys::UserHelper), enabled);
    emit userHelperEnabledChanged(enabled);
}

// Null is accepted and leaves no model. A model with another parent is never deleted here, and as
// the pointer is raw, its owner must keep it alive until another is set.
void SettingsController::setUserInfo(ContactModel* userInfo)
{
    if (userInfo == m_userInfo)
        return;
    ContactModel* previous = m_userInfo;
    m_userInfo = userInfo;
    emit userInfoChanged(userInfo);
    // QML may still hold the previous model until it takes the new one.
    if (previous && previous->parent() == this)
        previous->deleteLater();
}

void SettingsController::setDropboxEnabled(bool enabled)
{
    qDebug("dropboxSelected %s", text(enabled));
    if (enabled == m_dropboxEnabled)
        return;
    m_dropboxEnabled = enabled;
    emit dropboxEnabledChanged(enabled);
}

void SettingsController::setGoogleDriveEnabled(bool enabled)
{
    qDebug("googleDriveSelected %s", text(enabled));
    setCloudEnabled(*GoogleDriveApiController::instance(), enabled,
                    &SettingsController::googleDriveAuthenticated);
}

void SettingsController::setOneDriveEnabled(bool enabled)
{
    qDebug("oneDriveSelected %s", text(enabled));
    setCloudEnabled(*OneDriveApiController::instance(), enabled, &SettingsController::oneDriveAuthenticated);
}

void SettingsController::setBoxEnabled(bool enabled)
{
    qDebug("BOXSelected %s", text(enabled));
    setCloudEnabled(*BoxApiController::instance(), enabled, &SettingsController::boxAuthenticated);
}

// Compares with the client's real status, so asking for on while granted, or off while not
// granted, does nothing. No change signal is emitted here; it follows from the client's
// statusChanged, which is why connectClients() comes first, in case refresh() never ran.
void SettingsController::setCloudEnabled(BaseCloudController& client, bool enabled,
                                         void (SettingsController::*authenticated)())
{
    connectClients();
    if (granted(client) == enabled)
        return;
    if (enabled) {
        client.grant();
        // An attempt that never finished leaves this connection in place; the unique flag keeps a
        // second attempt from being reported twice.
        connect(&client, &BaseCloudController::authenticated, this, authenticated, Qt::UniqueConnection);
    } else {
        client.reset();
    }
}

void SettingsController::googleDriveApiControllerStatusChanged()
{
    emit googleDriveEnabledChanged(googleDriveEnabled());
}

// Works once per grant: with the connection dropped, later authentications stay silent until
// setCloudEnabled() connects again. OneDrive and Box do the same.
void SettingsController::googleDriveAuthenticated()
{
    disconnect(GoogleDriveApiController::instance(), &BaseCloudController::authenticated, this,
               &SettingsController::googleDriveAuthenticated);
    emit googleDriveAuthorized();
}

void SettingsController::oneDriveApiControllerStatusChanged()
{
    emit oneDriveEnabledChanged(oneDriveEnabled());
}

void SettingsController::oneDriveAuthenticated()
{
    disconnect(OneDriveApiController::instance(), &BaseCloudController::authenticated, this,
               &SettingsController::oneDriveAuthenticated);
    emit oneDriveAuthorized();
}

void SettingsController::boxApiControllerStatusChanged()
{
    emit boxEnabledChanged(boxEnabled());
}

void SettingsController::boxAuthenticated()
{
    disconnect(BoxApiController::instance(), &BaseCloudController::authenticated, this,
               &SettingsController::boxAuthenticated);
    emit boxAuthorized();
}

void SettingsController::logout()
{
    emit logoutChosen();
}

void SettingsController::clearCache()
{
    qDebug("clearCache ");
    // Calling an empty std::function would throw std::bad_function_call, so a missing one is
    // skipped.
    if (m_clearDocumentCache)
        m_clearDocumentCache();
    emit cleanCacheSuccess();
}

void SettingsController::updateUserInfo(QString firstName, QString lastName, QString company)
{
    runTask([this, firstName, lastName, company] {
        const int result = m_signIn->gateway().changeUserName(firstName.toStdString(), lastName.toStdString(),
                                                              company.toStdString());
        if (result != 0) {
            post([this, message = SignInController::resultText(result, m_settings.email())] {
                emit updateInfoError(message);
            });
            return;
        }
        post([this, firstName, lastName, company] {
            // Looked up when the posted functor runs: a refresh may have replaced the model since
            // the task began, and before the first refresh there is none.
            if (m_userInfo) {
                m_userInfo->setFirstName(firstName);
                m_userInfo->setLastName(lastName);
                m_userInfo->setCompany(company);
            }
            emit updateInfoSuccess();
        });
    });
}

void SettingsController::activateWindow(QWindow* appWindow)
{
    if (!appWindow)
        return;
    // Setting the stay-on-top flag and clearing it again lifts the window above others without
    // leaving it pinned there.
    appWindow->setFlags(appWindow->flags() | Qt::WindowStaysOnTopHint);
    appWindow->setFlags(appWindow->flags() & ~Qt::WindowStaysOnTopHint);
    appWindow->raise();
    appWindow->requestActivate();
}

void SettingsController::changePassword(QString oldPassword, QString newPassword)
{
    // The old password is checked against the signed-in session's own (none
    // held: wrong), so a wrong one never reaches the account service.
    auto current = std::make_shared<CQ::SecretText>(oldPassword.toStdString());
    // std::function copies its callable, so both passwords sit behind shared pointers: the task
    // and the posted functor use the same instance.
    auto next = std::make_shared<CQ::SecretText>(newPassword.toStdString());
    // This check comes before the comparison of old and new: with "abc" as the session password,
    // "xyz" entered in both fields is reported as wrong, not as unchanged.
    if (!m_signIn->matchesSessionPassword(current->text)) {
        emit wrongPasswordEntered();
        return;
    }
    if (next->text == current->text) {
        emit changePasswordError(QStringLiteral("Your new password should not be same as old password"));
        return;
    }
    runTask([this, current, next] {
        const int result = m_signIn->gateway().changePassword(current->text, next->text);
        if (result != 0) {
            post([this, message = SignInController::resultText(result, m_settings.email())] {
                emit changePasswordError(message);
            });
            return;
        }
        // The vault keeps a password only while remember-me is on.
        if (m_signIn->rememberMe() && !m_settings.setPassword(next->text))
            m_signIn->reportPasswordNotKept(true);
        // Reached even when the vault could not store the password, since the account already has
        // the new one. The session password is replaced before the signal, so its slots meet the
        // new one.
        post([this, next] {
            m_signIn->replaceSessionPassword(next->text);
            emit changePasswordSuccess();
        });
    });
}

void SettingsController::runTask(std::function<void()> work)
{
    m_tasks.run("settings", std::move(work));
}

// Queued, so the work never runs inside the caller but later, in the thread this object lives in,
// where signals and m_userInfo belong.
void SettingsController::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}
