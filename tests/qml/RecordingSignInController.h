#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

/// Stands in for the sign-in controller in the QML tests: the same signals
/// and invokables, which record their calls instead of signing in. The tests
/// emit the signals themselves (signals are callable from QML).
class RecordingSignInController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool rememberMe READ rememberMe WRITE setRememberMe NOTIFY rememberMeChanged)
    Q_PROPERTY(QVariantMap webAddresses READ webAddresses CONSTANT)
    /// Every call so far: {"name": text, "args": list}, in order.
    Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)
    /// What wasPreviouslyLoggedIn() and getUserEmail() answer.
    Q_PROPERTY(bool previouslyLoggedIn MEMBER m_previouslyLoggedIn)
    Q_PROPERTY(QString storedEmail MEMBER m_storedEmail)
    /// Set by the tests; dismissPasswordNotice() empties it.
    Q_PROPERTY(QString passwordNotice MEMBER m_passwordNotice NOTIFY passwordNoticeChanged)

public:
    using QObject::QObject;

    [[nodiscard]] bool rememberMe() const { return m_rememberMe; }
    [[nodiscard]] QVariantMap webAddresses() const;
    [[nodiscard]] QVariantList calls() const { return m_calls; }

    /// Forgets the calls and restores the answers (each test's init()).
    Q_INVOKABLE void reset();
    /// The calls named `name`.
    Q_INVOKABLE QVariantList callsOf(const QString& name) const;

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
    void callsChanged();
    void passwordNoticeChanged();

public slots:
    void onLoginScreenReady();

public:
    Q_INVOKABLE void onNeedToSignUp();
    Q_INVOKABLE void onRegistrationCancelled();
    Q_INVOKABLE void onNeedUpdateInfo();
    Q_INVOKABLE void onUpdateInfoCancelled();
    Q_INVOKABLE void onChangeAccountSelected();
    Q_INVOKABLE void startLogin(const QString& email, const QString& password);
    Q_INVOKABLE void confirmEmail();
    Q_INVOKABLE void remindPassword(const QString& email);
    Q_INVOKABLE void setRememberMe(bool remember);
    Q_INVOKABLE void performRegistration(const QString& email, const QString& password,
                                         const QString& firstName, const QString& lastName,
                                         const QString& company, bool marketingFlag, bool agreeTermsFlag);
    Q_INVOKABLE void updateInfo(const QString& firstName, const QString& lastName, const QString& company);
    Q_INVOKABLE bool wasPreviouslyLoggedIn();
    Q_INVOKABLE QString getUserEmail();
    Q_INVOKABLE void dismissPasswordNotice();

private:
    void record(const QString& name, const QVariantList& arguments = {});

    bool m_rememberMe = false;
    bool m_previouslyLoggedIn = false;
    QString m_storedEmail;
    QString m_passwordNotice;
    QVariantList m_calls;
};
