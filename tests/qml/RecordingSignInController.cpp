/*
 * Answers the QML tests' sign-in calls without signing in: each invokable passes its name and
 * arguments to record(), which appends them to one log and notifies QML. A test reads that log
 * through calls or callsOf() and emits the outcome signals itself, since no action here leads to
 * success or failure. Calls that return something answer from plain fields which the test sets
 * beforehand and reset() puts back.
 */
#include "RecordingSignInController.h"

#include <QVariantMap>

// The property is CONSTANT, so QML gets no change signal for it; the map has to stay the same for
// the object's whole life.
QVariantMap RecordingSignInController::webAddresses() const
{
    return {
        {QStringLiteral("accountOffice"), QStringLiteral("https://office.test/devices")},
        {QStringLiteral("supportEmail"), QStringLiteral("support@office.test")},
        {QStringLiteral("passwordRecovery"), QStringLiteral("https://office.test/recover")},
        {QStringLiteral("ageCertification"), QStringLiteral("https://office.test/age")},
        {QStringLiteral("termsAndConditions"), QStringLiteral("https://office.test/terms")},
        {QStringLiteral("privacyPolicy"), QStringLiteral("https://office.test/privacy")},
        {QStringLiteral("imageService"), QString()},
    };
}

void RecordingSignInController::reset()
{
    m_calls.clear();
    // Written directly, because going through setRememberMe() would leave an entry in the log just
    // cleared.
    m_rememberMe = false;
    m_previouslyLoggedIn = false;
    m_storedEmail.clear();
    m_passwordNotice.clear();
    emit callsChanged();
}

void RecordingSignInController::dismissPasswordNotice()
{
    record(QStringLiteral("dismissPasswordNotice"));
    // Emptied before the signal, so a handler reads the new text. The signal goes out even if the
    // notice was already empty.
    m_passwordNotice.clear();
    emit passwordNoticeChanged();
}

QVariantList RecordingSignInController::callsOf(const QString& name) const
{
    QVariantList matching;
    for (const QVariant& call : m_calls) {
        // Exact, case-sensitive match; whole entries are returned in call order, and an unknown
        // name gives an empty list.
        if (call.toMap().value(QStringLiteral("name")).toString() == name)
            matching.append(call);
    }
    return matching;
}

void RecordingSignInController::onLoginScreenReady()
{
    record(QStringLiteral("onLoginScreenReady"));
}

void RecordingSignInController::onNeedToSignUp()
{
    record(QStringLiteral("onNeedToSignUp"));
}

void RecordingSignInController::onRegistrationCancelled()
{
    record(QStringLiteral("onRegistrationCancelled"));
}

void RecordingSignInController::onNeedUpdateInfo()
{
    record(QStringLiteral("onNeedUpdateInfo"));
}

void RecordingSignInController::onUpdateInfoCancelled()
{
    record(QStringLiteral("onUpdateInfoCancelled"));
}

void RecordingSignInController::onChangeAccountSelected()
{
    record(QStringLiteral("onChangeAccountSelected"));
}

void RecordingSignInController::startLogin(const QString& email, const QString& password)
{
    record(QStringLiteral("startLogin"), {email, password});
}

void RecordingSignInController::confirmEmail()
{
    record(QStringLiteral("confirmEmail"));
}

void RecordingSignInController::remindPassword(const QString& email)
{
    record(QStringLiteral("remindPassword"), {email});
}

void RecordingSignInController::setRememberMe(bool remember)
{
    // Logged before the comparison, so a repeated value still counts as a call: from false,
    // setting true twice gives two entries but one rememberMeChanged.
    record(QStringLiteral("setRememberMe"), {remember});
    if (remember == m_rememberMe)
        return;
    m_rememberMe = remember;
    emit rememberMeChanged(remember);
}

void RecordingSignInController::performRegistration(const QString& email, const QString& password,
                                                    const QString& firstName, const QString& lastName,
                                                    const QString& company, bool marketingFlag,
                                                    bool agreeTermsFlag)
{
    // Tests find arguments by position: marketingFlag is args[5], agreeTermsFlag args[6].
    record(QStringLiteral("performRegistration"),
           {email, password, firstName, lastName, company, marketingFlag, agreeTermsFlag});
}

void RecordingSignInController::updateInfo(const QString& firstName, const QString& lastName,
                                           const QString& company)
{
    record(QStringLiteral("updateInfo"), {firstName, lastName, company});
}

bool RecordingSignInController::wasPreviouslyLoggedIn()
{
    record(QStringLiteral("wasPreviouslyLoggedIn"));
    return m_previouslyLoggedIn;
}

QString RecordingSignInController::getUserEmail()
{
    record(QStringLiteral("getUserEmail"));
    return m_storedEmail;
}

void RecordingSignInController::record(const QString& name, const QVariantList& arguments)
{
    // The arguments stay a nested list, empty for calls without any: startLogin("a", "b") becomes
    // {"name": "startLogin", "args": ["a", "b"]}. Appending comes first so that callsChanged
    // handlers see the new entry.
    m_calls.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("args"), arguments}});
    emit callsChanged();
}
