#pragma once

#include "Services/PoolTasks.h"
#include "foundation/Shareton.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class AccountGateway;
class TLSettings;

/// The interface's gateway to the account service: signs a user in (from
/// the login window, or automatically at start-up with the remembered
/// credentials), registers an account, changes the account's names, asks for
/// a password-recovery letter and keeps the remember-me choice. QML knows it
/// as "signInController". Before every sign-in it points the kernel's session
/// at the user's own data folder (prepareUserSession()).
///
/// Credentials: the e-mail is stored ("email_key") when a sign-in or
/// registration starts. The password is kept in memory for the signed-in
/// session (lock screen, password change) and written to the vault only
/// after a successful sign-in while remember-me is on; a failed sign-in never
/// replaces the remembered one; turning remember-me off forgets it. A
/// successful interactive sign-in or registration stores the application as
/// unlocked; an automatic one leaves the stored locked state alone.
///
/// Threads: every invokable, slot and accessor runs on the GUI thread. Each
/// account-service call, the session preparation, the contact update and the
/// vault's writes run as one task on Qt's global pool; a task reports only by
/// posting to this object's thread, so every signal is emitted on the GUI
/// thread and no task touches a QML object. One sign-in at a time: startLogin(),
/// login() and performRegistration() share one busy flag (test-and-set); the
/// others are not serialised. The destructor waits for running tasks.
class SignInController final : public QObject, public CQ::Shareton<SignInController>
{
    Q_OBJECT
    Q_PROPERTY(bool rememberMe READ rememberMe WRITE setRememberMe NOTIFY rememberMeChanged)
    /// What the user must be told about the remembered password (it could
    /// not be remembered, or not be forgotten); empty when nothing.
    Q_PROPERTY(QString passwordNotice READ passwordNotice NOTIFY passwordNoticeChanged)
    /// WebAddresses::toVariantMap() of the settings, for the pages' links.
    Q_PROPERTY(QVariantMap webAddresses READ webAddresses CONSTANT)

public:
    /// Runs a logout and calls `done(true)` on the GUI thread when it signed
    /// the user out, `done(false)` otherwise.
    using LogoutRunner = std::function<void(std::function<void(bool)> done)>;

    /// A controller over `settings` (borrowed, outlives it) and `gateway`.
    /// getInstance() makes the process's one over TLSettings::instance() and
    /// a KernelAccountGateway; tests make their own.
    SignInController(TLSettings& settings, std::shared_ptr<AccountGateway> gateway);
    ~SignInController() override;

    /// The result texts by code; 309, 311 and 313 end with the addresses of
    /// the settings (WebAddresses). Built once per process from
    /// TLSettings::instance(), any thread.
    [[nodiscard]] static const QMap<int, QString>& authResultMessages();
    /// The same table for the given addresses.
    [[nodiscard]] static QMap<int, QString> buildAuthResultMessages(const QString& accountOffice,
                                                                    const QString& supportEmail);
    /// The table's text for `code` with `email` in place of its "%1"; outside
    /// the table "Unknown response for mail <email>".
    [[nodiscard]] static QString authResultMessage(int code, const QString& email);
    /// What the windows show for a failed call: 303 with `email` in place of
    /// "%1", another code in the table its text, any other "Unknown response".
    [[nodiscard]] static QString resultText(int code, const QString& email);

    /// Remember-me on, a stored e-mail and a password remembered for it, as
    /// the settings record tells (the password itself is not read: the
    /// GUI thread asks this at start-up).
    [[nodiscard]] bool canAutoLogin() const;
    /// Automatic sign-in with the remembered credentials (ignored while busy),
    /// the password read once on the pool thread: autoLoginSuccess,
    /// lockWithUpdateInfo or, after resetting the account, autoLoginError;
    /// autoLoginError at once when no password is there after all.
    void login();
    [[nodiscard]] bool rememberMe() const;
    /// The account's first and last names are both non-empty.
    [[nodiscard]] bool isUserInfoFilled() const;
    [[nodiscard]] QVariantMap webAddresses() const;

    /// Builds the session's configuration for `email` and hands it over (pool
    /// thread): the certificates rewritten into the work folder as at start,
    /// the data folder documents/TolvenardQuill/<MD5 of the e-mail as typed>
    /// (made 0700; the documents folder itself for an empty e-mail), the
    /// settings' device name and identifier, no storage key. Not while the
    /// session is signed in: the storage stays where it is, and the sign-in
    /// then answers 3.
    void prepareUserSession(const QString& email);
    /// prepareUserSession(), the account login and, on 0, the contact update
    /// (contactsUpdated posted); the login's result. Pool thread.
    [[nodiscard]] int loginToAccount(const QString& email, const QString& password);

    /// For the logout and the settings screen.
    [[nodiscard]] AccountGateway& gateway() const { return *m_gateway; }
    [[nodiscard]] TLSettings& settings() const { return m_settings; }

    /// The signed-in session's password, in memory only (GUI thread).
    [[nodiscard]] bool hasSessionPassword() const { return !m_sessionPassword.empty(); }
    /// Compares in constant time; false while none is held.
    [[nodiscard]] bool matchesSessionPassword(const std::string& password) const;
    /// After a password change.
    void replaceSessionPassword(const std::string& password);
    /// At logout (wiped).
    void forgetSessionPassword();

    /// The logout that onChangeAccountSelected() and the application's logout
    /// run; until one is set, a plain one: the gateway's logout, then the
    /// remembered and in-memory passwords forgotten.
    void setLogoutRunner(LogoutRunner runner);
    /// Runs `prepare` on the GUI thread before this controller's next task
    /// starts, once (the application configures the kernel there, which the
    /// login window's first frame does not wait for). Empty: nothing.
    void setBeforeFirstTask(std::function<void()> prepare);
    void runLogout(std::function<void(bool)> done);

    /// Waits until no task of this controller runs (tests, the destructor).
    void waitForTasks();

    [[nodiscard]] QString passwordNotice() const { return m_passwordNotice; }
    /// The notice once shown.
    Q_INVOKABLE void dismissPasswordNotice();
    /// Tells the user (through passwordNotice) that the vault did not keep
    /// the password (`remembering`) or did not forget it. Any thread.
    void reportPasswordNotKept(bool remembering);

signals:
    void autoLoginSuccess();
    void autoLoginError();
    void lockWithUpdateInfo();
    void showLoginScreen();
    void showRegistrationScreen();
    void showUpdateInfoScreen();
    void updateInfoRequired();
    void loginError(QVariant error_msg);
    void loginSuccess();
    void remindSuccess();
    void remindFail(QVariant error_msg);
    void registrationSuccess();
    void registrationError(QVariant error_msg);
    void updateInfoSuccess();
    void updateInfoError(QVariant error_msg);
    void updateInfoCancelled();
    void rememberMeChanged(bool rememberMe);
    void contactsUpdated(bool success);
    void passwordNoticeChanged();

public slots:
    /// updateInfoRequired when the account's names are not filled.
    void onLoginScreenReady();

public:
    Q_INVOKABLE void onNeedToSignUp();
    Q_INVOKABLE void onRegistrationCancelled();
    Q_INVOKABLE void onNeedUpdateInfo();
    Q_INVOKABLE void onUpdateInfoCancelled();
    /// runLogout(); showLoginScreen when it signed the user out.
    Q_INVOKABLE void onChangeAccountSelected();
    Q_INVOKABLE void startLogin(const QString& email, const QString& password);
    Q_INVOKABLE void confirmEmail();
    Q_INVOKABLE void remindPassword(const QString& email);
    Q_INVOKABLE void setRememberMe(bool remember);
    Q_INVOKABLE void performRegistration(const QString& email, const QString& password,
                                         const QString& firstName, const QString& lastName,
                                         const QString& company, bool marketingFlag, bool agreeTermsFlag);
    Q_INVOKABLE void updateInfo(const QString& firstName, const QString& lastName, const QString& company);
    /// A stored e-mail and no remembered password (as the record tells):
    /// signed in before, then signed out.
    Q_INVOKABLE bool wasPreviouslyLoggedIn() const;
    Q_INVOKABLE QString getUserEmail() const;

private:
    friend class CQ::Shareton<SignInController>;
    SignInController();

    enum class SignInKind
    {
        Interactive,
        Automatic
    };

    /// Starts `work` on the global pool, counted for waitForTasks().
    void runTask(std::function<void()> work);
    /// Runs `work` on this object's thread later (dropped if it is gone).
    void post(std::function<void()> work);
    /// After a successful sign-in, on the task: the vault (remember-me), the
    /// unlocked state (interactive), then the in-memory password (posted).
    void afterSuccess(const std::string& password, SignInKind kind);

    TLSettings& m_settings;
    const std::shared_ptr<AccountGateway> m_gateway;
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_rememberMe{false};
    std::string m_sessionPassword;
    QString m_passwordNotice;
    LogoutRunner m_logoutRunner;
    std::function<void()> m_beforeFirstTask;
    PoolTasks m_tasks; // last: destroyed first, after every task ended
};
