/*
 * Turns a call on the GUI thread into a pool task that talks to the gateway, then posts the
 * outcome back to be emitted as a signal. Automatic sign-in, sign-in from the window and
 * registration meet in loginToAccount(), which configures the session before it logs in, and on
 * success in afterSuccess(), which deals with the passwords. These three take m_busy before their
 * task starts, and the task must release it on each way out, or later sign-ins are ignored.
 * m_sessionPassword and m_passwordNotice have no lock and belong to the GUI thread.
 */
#include "Login/SignInController.h"

#include "Login/KernelAccountGateway.h"
#include "Services/KernelSetup.h"
#include "Services/PrivateFiles.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "Services/WebAddresses.h"
#include "foundation/OpenSsl.h"

#include <openssl/crypto.h>
#include <utility>

#include <QCryptographicHash>
#include <QMetaObject>
#include <QtDebug>

namespace {

QString key(const char* name)
{
    return QString::fromUtf8(name);
}

using SharedSecret = std::shared_ptr<CQ::SecretText>;

// Held by pointer so that copies of a task's functor, which std::function may make, share one
// secret instead of each copying the password.
SharedSecret secretOf(const QString& text)
{
    return std::make_shared<CQ::SecretText>(text.toStdString());
}

} // namespace

SignInController::SignInController()
    : SignInController(TLSettings::instance(), std::make_shared<KernelAccountGateway>())
{}

SignInController::SignInController(TLSettings& settings, std::shared_ptr<AccountGateway> gateway)
    : QObject(nullptr)
    , m_settings(settings)
    , m_gateway(std::move(gateway))
    , m_rememberMe(settings.flag(key(SettingsKeys::RememberMe)))
{}

// Tasks capture a bare this pointer, so they must end before any member goes; the password is
// wiped after that wait.
SignInController::~SignInController()
{
    // Functors the tasks posted after this point are dropped with the object.
    waitForTasks();
    CQ::wipeSecret(m_sessionPassword);
}

bool SignInController::canAutoLogin() const
{
    return m_rememberMe.load() && !m_settings.email().isEmpty() && m_settings.hasRememberedPassword();
}

void SignInController::login()
{
    // exchange() sets the flag and returns its old value in one step, so of two calls at once only
    // the first sees false; the second returns with no signal.
    if (m_busy.exchange(true))
        return;
    runTask([this] {
        // The vault is read here, once: a keyring may keep the caller waiting.
        const QString email = m_settings.email();
        const CQ::SecretText password(m_settings.password());
        if (password.text.empty()) {
            // Remembered, but not there (a keyring that refused, a record of
            // an older version): nothing to sign in with.
            m_busy = false;
            post([this] { emit autoLoginError(); });
            return;
        }
        const int result = loginToAccount(email, QString::fromStdString(password.text));
        m_busy = false;
        if (result != 0) {
            (void)m_gateway->resetAccount();
            post([this] { emit autoLoginError(); });
            return;
        }
        const bool filled = isUserInfoFilled();
        // Posts the in-memory password before the signal below is posted. Queued calls to one
        // object run in order, so the password is already held when a handler of autoLoginSuccess
        // runs.
        afterSuccess(password.text, SignInKind::Automatic);
        post([this, filled] {
            if (filled)
                emit autoLoginSuccess();
            else
                emit lockWithUpdateInfo();
        });
    });
}

bool SignInController::rememberMe() const
{
    return m_rememberMe.load();
}

bool SignInController::isUserInfoFilled() const
{
    const CQ::UserInfo info = m_gateway->userInfo();
    return !info.firstName.empty() && !info.lastName.empty();
}

QVariantMap SignInController::webAddresses() const
{
    return WebAddresses::fromSettings(m_settings).toVariantMap();
}

void SignInController::prepareUserSession(const QString& email)
{
    const QString workFolder = m_settings.workDirectory();
    // Hex digits stand in for the e-mail, 32 of them for an address of any length, so characters a
    // path cannot hold do not reach the folder name.
    const QString documents = KernelSetup::dataFolder();
    // The e-mail exactly as typed: "A@x.test" and "a@x.test" are two folders.
    const QString dataFolder =
        email.isEmpty() ? documents
                        : documents + QLatin1Char('/') +
                              QString::fromLatin1(
                                  QCryptographicHash::hash(email.toUtf8(), QCryptographicHash::Md5).toHex());
    // Failure is only logged: the sign-in goes on, and its own result decides what the user is
    // told.
    if (!Shell::PrivateFiles::makeFolder(dataFolder))
        qWarning("[FILE]Could not make the user's data folder");

    CQ::SessionConfig config;
    config.deviceName = m_settings.deviceName();
    config.deviceID = m_settings.deviceID();
    config.formerDeviceID = m_settings.formerDeviceID();
    KernelSetup::applyCertificates(config, workFolder, KernelSetup::certificateSource(m_settings));
    config.dataFolder = dataFolder.toStdString();
    config.workFolder = workFolder.toStdString();
    // No storage key: the kernel derives its own at log-in.

    // Re-pointing the storage under a live session would move it away from
    // the open databases; the sign-in then answers "already logged in".
    if (m_gateway->isLoggedIn())
        return;
    if (m_gateway->initSession(config) != CQ::Result::Ok)
        qWarning("[FILE]The session did not take the user's configuration");
}

int SignInController::loginToAccount(const QString& email, const QString& password)
{
    // The order matters: the kernel needs this user's data folder before it logs in.
    prepareUserSession(email);
    CQ::SecretText secret(password.toStdString());
    const int result = m_gateway->login(email.toStdString(), secret.text);
    // A failed contact update does not fail the sign-in: with result 0 and updated false the
    // caller still gets 0, and only contactsUpdated(false) tells. The caller's busy flag stays set
    // until the fetch is over.
    if (result == 0) {
        const bool updated = m_gateway->updateContacts();
        post([this, updated] { emit contactsUpdated(updated); });
    }
    return result;
}

bool SignInController::matchesSessionPassword(const std::string& password) const
{
    // CRYPTO_memcmp() reads the same number of bytes from both buffers, so the lengths must agree
    // first: 3 against 4 returns here. The emptiness test keeps an empty attempt from matching
    // when no password is held.
    if (m_sessionPassword.empty() || password.size() != m_sessionPassword.size())
        return false;
    return CRYPTO_memcmp(password.data(), m_sessionPassword.data(), password.size()) == 0;
}

// The old text is wiped before the assignment, which may move to a new buffer and free the old one
// with its characters still in it.
void SignInController::replaceSessionPassword(const std::string& password)
{
    CQ::wipeSecret(m_sessionPassword);
    m_sessionPassword = password;
}

void SignInController::forgetSessionPassword()
{
    CQ::wipeSecret(m_sessionPassword);
}

void SignInController::setLogoutRunner(LogoutRunner runner)
{
    m_logoutRunner = std::move(runner);
}

void SignInController::setBeforeFirstTask(std::function<void()> prepare)
{
    m_beforeFirstTask = std::move(prepare);
}

void SignInController::runLogout(std::function<void(bool)> done)
{
    // A set runner replaces everything below: clearing the remembered password, forgetting the one
    // in memory and calling done are then its job.
    if (m_logoutRunner) {
        m_logoutRunner(std::move(done));
        return;
    }
    // Forgetting the passwords does not depend on the gateway's answer: with a result of 2 both
    // are still cleared, and done gets false.
    runTask([this, done = std::move(done)] {
        const int result = m_gateway->logout();
        if (!m_settings.clearPassword())
            reportPasswordNotKept(false);
        post([this, done, result] {
            forgetSessionPassword();
            if (done)
                done(result == 0);
        });
    });
}

void SignInController::waitForTasks()
{
    m_tasks.waitForAll();
}

void SignInController::onLoginScreenReady()
{
    if (!isUserInfoFilled())
        emit updateInfoRequired();
}

void SignInController::onNeedToSignUp()
{
    emit showRegistrationScreen();
}

void SignInController::onRegistrationCancelled()
{
    emit showLoginScreen();
}

void SignInController::onNeedUpdateInfo()
{
    emit showUpdateInfoScreen();
}

void SignInController::onUpdateInfoCancelled()
{
    emit updateInfoCancelled();
}

void SignInController::onChangeAccountSelected()
{
    runLogout([this](bool signedOut) {
        if (signedOut)
            emit showLoginScreen();
    });
}

void SignInController::startLogin(const QString& email, const QString& password)
{
    if (m_busy.exchange(true))
        return;
    // The e-mail is stored at once; the password only after a successful
    // sign-in with remember-me on (afterSuccess).
    m_settings.setEmail(email);
    runTask([this, email, secret = secretOf(password)] {
        const int result = loginToAccount(email, QString::fromStdString(secret->text));
        // Released before loginError is posted, so a handler that starts another sign-in at once
        // is not turned away.
        m_busy = false;
        if (result != 0) {
            post([this, message = resultText(result, email)] { emit loginError(message); });
            return;
        }
        const bool filled = isUserInfoFilled();
        afterSuccess(secret->text, SignInKind::Interactive);
        // With a name missing, updateInfoRequired takes the place of loginSuccess, although the
        // user is signed in by now.
        post([this, filled] {
            if (filled)
                emit loginSuccess();
            else
                emit updateInfoRequired();
        });
    });
}

void SignInController::confirmEmail()
{
    emit loginSuccess();
}

void SignInController::remindPassword(const QString& email)
{
    runTask([this, email] {
        const int result = m_gateway->remindPassword(email.toStdString());
        // The text is looked up before the result is tested: 0 is not in the table, so a success
        // carries the unknown-response text, which is then not emitted.
        post([this, result, message = resultText(result, email)] {
            if (result == 0)
                emit remindSuccess();
            else
                emit remindFail(message);
        });
    });
}

void SignInController::setRememberMe(bool remember)
{
    // Stops here when nothing changes, so a QML binding that writes the value back causes no
    // second signal or settings write.
    if (m_rememberMe.load() == remember)
        return;
    // The flag changes before the clearing task starts: afterSuccess() reads it again after
    // writing a password and must see the new choice.
    m_rememberMe = remember;
    m_settings.setValue(key(SettingsKeys::RememberMe), remember);
    emit rememberMeChanged(remember);
    if (!remember)
        runTask([this] {
            if (!m_settings.clearPassword())
                reportPasswordNotKept(false);
        });
}

void SignInController::performRegistration(const QString& email, const QString& password,
                                           const QString& firstName, const QString& lastName,
                                           const QString& company, bool marketingFlag, bool agreeTermsFlag)
{
    // One sign-in at a time: a registration signs in too.
    if (m_busy.exchange(true))
        return;
    m_settings.setEmail(email);
    runTask([this, email, secret = secretOf(password), firstName, lastName, company, marketingFlag,
             agreeTermsFlag] {
        const int code = m_gateway->registerUser(email.toStdString(), secret->text, firstName.toStdString(),
                                                 lastName.toStdString(), company.toStdString(), marketingFlag,
                                                 agreeTermsFlag);
        if (code != 0) {
            m_busy = false;
            post([this, message = resultText(code, email)] { emit registrationError(message); });
            return;
        }
        // The account exists by now, yet a failed log-in is reported as registrationError with the
        // log-in's own text: code 0 and then result 311 shows the pending verification message.
        const int result = loginToAccount(email, QString::fromStdString(secret->text));
        m_busy = false;
        if (result != 0) {
            post([this, message = resultText(result, email)] { emit registrationError(message); });
            return;
        }
        afterSuccess(secret->text, SignInKind::Interactive);
        post([this] { emit registrationSuccess(); });
    });
}

void SignInController::updateInfo(const QString& firstName, const QString& lastName, const QString& company)
{
    runTask([this, firstName, lastName, company] {
        const int result =
            m_gateway->changeUserName(firstName.toStdString(), lastName.toStdString(), company.toStdString());
        post([this, result, message = resultText(result, m_settings.email())] {
            if (result == 0)
                emit updateInfoSuccess();
            else
                emit updateInfoError(message);
        });
    });
}

bool SignInController::wasPreviouslyLoggedIn() const
{
    return !m_settings.email().isEmpty() && !m_settings.hasRememberedPassword();
}

QString SignInController::getUserEmail() const
{
    return m_settings.email();
}

void SignInController::runTask(std::function<void()> work)
{
    // The hook is moved out before it is called, so it runs once even if it starts a task itself,
    // and it has returned before this work is queued. m_beforeFirstTask has no lock, so runTask()
    // belongs on the GUI thread.
    if (m_beforeFirstTask)
        std::exchange(m_beforeFirstTask, {})();
    m_tasks.run("sign-in", std::move(work));
}

void SignInController::post(std::function<void()> work)
{
    // Queued even when the caller is already on this thread: the work runs on a later turn of the
    // event loop, in the order posted, never inside the caller.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void SignInController::dismissPasswordNotice()
{
    if (m_passwordNotice.isEmpty())
        return;
    m_passwordNotice.clear();
    emit passwordNoticeChanged();
}

void SignInController::reportPasswordNotKept(bool remembering)
{
    // There is one notice, so a later report replaces the text of an earlier one. Tasks call this
    // too, hence the post.
    post([this, remembering] {
        m_passwordNotice =
            remembering ? QStringLiteral("Your password could not be remembered: the settings could not be "
                                         "saved. You will be asked for it at the next start.")
                        : QStringLiteral("Your remembered password could not be forgotten: the settings "
                                         "could not be saved.");
        emit passwordNoticeChanged();
    });
}

void SignInController::afterSuccess(const std::string& password, SignInKind kind)
{
    // The flag is read twice because of an untick during the write: the clearing task of
    // setRememberMe(false) may finish first and setPassword() then put the password back; the
    // second read finds false and clears it again.
    if (m_rememberMe.load()) {
        // The settings store logs a failure; the user is told.
        if (!m_settings.setPassword(password))
            reportPasswordNotKept(true);
        // Remember-me turned off while the password was written: the untick wins.
        if (!m_rememberMe.load() && !m_settings.clearPassword())
            reportPasswordNotKept(false);
    }
    if (kind == SignInKind::Interactive)
        m_settings.setValue(key(SettingsKeys::ApplicationLocked), false);
    // The posted call owns its own secret, since password is only a reference into the task, which
    // may have ended by then.
    post([this, secret = std::make_shared<CQ::SecretText>(password)] {
        replaceSessionPassword(secret->text);
    });
}
