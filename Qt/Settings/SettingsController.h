#pragma once

#include "Services/PoolTasks.h"
#include "foundation/Shareton.h"

#include <functional>
#include <memory>

#include <QObject>
#include <QString>
#include <QWindow>

class BaseCloudController;
class ContactModel;
class LockOptions;
class SignInController;
class TLSettings;

/// The settings screen's controller ("settingsController"): the lock's
/// options written through to the application lock, the user-helper switch,
/// the signed-in user's names and password, the cloud services' switches,
/// the cache clearing and the way to logout.
///
/// A password change is checked first against the session's password in
/// memory (no service call when the old one is wrong); after a successful
/// change the memory one is replaced, and the vault's only while remember-me
/// is on. Name and password changes run as tasks on Qt's global pool and
/// report by posting here: every signal is emitted on the GUI thread. Each
/// refresh replaces the user model and deletes the previous one later.
///
/// The three cloud clients are the process's instances: a refresh or a
/// switch connects each one's statusChanged() to its status slot (so a
/// reset or a lost authorisation turns its switch off) and its
/// authorizationFailed() to cloudAuthorizationFailed(), once each.
/// GUI thread; the destructor waits for running tasks.
class SettingsController final : public QObject, public CQ::Shareton<SettingsController>
{
    Q_OBJECT
    Q_PROPERTY(bool lockOnSleep READ lockOnSleep WRITE setLockOnSleep NOTIFY lockOnSleepChanged)
    Q_PROPERTY(bool lockOnScreenSaverActivated READ lockOnScreenSaverActivated WRITE
                   setLockOnScreenSaverActivated NOTIFY lockOnScreenSaverActivatedChanged)
    Q_PROPERTY(bool lockWhenUserSwitch READ lockWhenUserSwitch WRITE setLockWhenUserSwitch NOTIFY
                   lockWhenUserSwitchChanged)
    Q_PROPERTY(bool lockAfterIdleChecked READ lockAfterIdleChecked WRITE setLockAfterIdleChecked NOTIFY
                   lockAfterIdleCheckedChanged)
    Q_PROPERTY(int minutesAfterIdleChecked READ minutesAfterIdleChecked WRITE setMinutesAfterIdleChecked
                   NOTIFY minutesAfterIdleCheckedChanged)
    Q_PROPERTY(
        bool userHelperEnabled READ userHelperEnabled WRITE setUserHelper NOTIFY userHelperEnabledChanged)
    Q_PROPERTY(ContactModel* userInfo READ userInfo WRITE setUserInfo NOTIFY userInfoChanged)
    Q_PROPERTY(bool dropboxEnabled READ dropboxEnabled WRITE setDropboxEnabled NOTIFY dropboxEnabledChanged)
    Q_PROPERTY(bool googleDriveEnabled READ googleDriveEnabled WRITE setGoogleDriveEnabled NOTIFY
                   googleDriveEnabledChanged)
    Q_PROPERTY(
        bool oneDriveEnabled READ oneDriveEnabled WRITE setOneDriveEnabled NOTIFY oneDriveEnabledChanged)
    Q_PROPERTY(bool boxEnabled READ boxEnabled WRITE setBoxEnabled NOTIFY boxEnabledChanged)

public:
    /// Over the lock's options, the settings and the sign-in controller (its
    /// gateway, session password and remember-me); `clearDocumentCache`
    /// empties the document cache (default: the document manager's).
    /// getInstance() uses the process's singletons (its default constructor
    /// is the application's, in App/ProcessInstances.cpp).
    SettingsController(LockOptions& lock, TLSettings& settings, std::shared_ptr<SignInController> signIn,
                       std::function<void()> clearDocumentCache = {});
    ~SettingsController() override;

    /// A new user model from the account's profile (userInfoChanged).
    void refresh();
    /// The lock options and the user helper off, the minutes 1, each through
    /// its writer.
    void resetSettings();
    /// Waits until no task of this controller runs.
    void waitForTasks();

    [[nodiscard]] bool lockOnSleep() const { return m_lockOnSleep; }
    [[nodiscard]] bool lockOnScreenSaverActivated() const { return m_lockOnScreenSaverActivated; }
    [[nodiscard]] bool lockWhenUserSwitch() const { return m_lockWhenUserSwitch; }
    [[nodiscard]] bool lockAfterIdleChecked() const { return m_lockAfterIdleChecked; }
    [[nodiscard]] int minutesAfterIdleChecked() const { return m_minutesAfterIdleChecked; }
    [[nodiscard]] bool userHelperEnabled() const { return m_userHelperEnabled; }
    [[nodiscard]] ContactModel* userInfo() const { return m_userInfo; }
    [[nodiscard]] bool dropboxEnabled() const { return m_dropboxEnabled; }
    [[nodiscard]] bool googleDriveEnabled() const;
    [[nodiscard]] bool oneDriveEnabled() const;
    [[nodiscard]] bool boxEnabled() const;

signals:
    void lockOnSleepChanged(bool lockOnSleep);
    void lockOnScreenSaverActivatedChanged(bool lockOnScreenSaverActivated);
    void lockWhenUserSwitchChanged(bool lockWhenUserSwitch);
    void lockAfterIdleCheckedChanged(bool lockAfterIdleChecked);
    void minutesAfterIdleCheckedChanged(int minutesAfterIdleChecked);
    void userHelperEnabledChanged(bool userHelperEnabled);
    void dropboxEnabledChanged(bool dropboxEnabled);
    void googleDriveEnabledChanged(bool googleDriveEnabled);
    void oneDriveEnabledChanged(bool oneDriveEnabled);
    void boxEnabledChanged(bool boxEnabled);
    void userInfoChanged(ContactModel* userInfo);
    void updateInfoSuccess();
    void updateInfoError(QString error_message);
    void changePasswordSuccess();
    void wrongPasswordEntered();
    void changePasswordError(QString error_message);
    void cleanCacheSuccess();
    void logoutChosen();
    void googleDriveAuthorized();
    void oneDriveAuthorized();
    void boxAuthorized();
    /// A cloud service's authorisation failed; `text` is for the user.
    void cloudAuthorizationFailed(QString text);

public slots:
    void setLockOnSleep(bool enabled);
    void setLockOnScreenSaverActivated(bool enabled);
    void setLockWhenUserSwitch(bool enabled);
    void setLockAfterIdleChecked(bool enabled);
    /// Values below 1 are taken as 1.
    void setMinutesAfterIdleChecked(int minutes);
    void setUserHelper(bool enabled);
    /// Holds `userInfo` and signals; the previous model, when this object
    /// owns it, is deleted later.
    void setUserInfo(ContactModel* userInfo);
    void setDropboxEnabled(bool enabled);
    void setGoogleDriveEnabled(bool enabled);
    void setOneDriveEnabled(bool enabled);
    void setBoxEnabled(bool enabled);
    void googleDriveApiControllerStatusChanged();
    void googleDriveAuthenticated();
    void oneDriveApiControllerStatusChanged();
    void oneDriveAuthenticated();
    void boxApiControllerStatusChanged();
    void boxAuthenticated();

public:
    Q_INVOKABLE void logout();
    Q_INVOKABLE void clearCache();
    Q_INVOKABLE void updateUserInfo(QString firstName, QString lastName, QString company);
    Q_INVOKABLE void activateWindow(QWindow* appWindow);
    Q_INVOKABLE void changePassword(QString oldPassword, QString newPassword);

private:
    friend class CQ::Shareton<SettingsController>;
    /// The process's one (App/ProcessInstances.cpp).
    SettingsController();

    /// Connects the three clients' status and failure signals, once each.
    void connectClients();
    /// Grants or resets `client` when `enabled` differs from its state; a
    /// grant reports its authentication to `authenticated`.
    void setCloudEnabled(BaseCloudController& client, bool enabled,
                         void (SettingsController::*authenticated)());
    void runTask(std::function<void()> work);
    void post(std::function<void()> work);

    LockOptions& m_lock;
    TLSettings& m_settings;
    const std::shared_ptr<SignInController> m_signIn;
    std::function<void()> m_clearDocumentCache;
    ContactModel* m_userInfo = nullptr;
    bool m_lockOnSleep = false;
    bool m_lockOnScreenSaverActivated = false;
    bool m_lockWhenUserSwitch = false;
    bool m_lockAfterIdleChecked = false;
    int m_minutesAfterIdleChecked = 1;
    bool m_userHelperEnabled = false;
    bool m_dropboxEnabled = false;
    PoolTasks m_tasks; // last: destroyed first, after every task ended
};
