// The account service's result codes as the windows show them.
#include "Login/SignInController.h"
#include "Services/TLSettings.h"
#include "Services/WebAddresses.h"

namespace {

// The one code whose text carries a %1. The table and resultText() share this constant, so the
// text and the substitution stay on the same code.
constexpr int BlockedAccount = 303;

} // namespace

// Reads no settings: both addresses come in as arguments, so a table can be built for other
// addresses than the stored ones. insert() replaces the text of a code already there, so a code
// listed twice would keep the later one.
QMap<int, QString> SignInController::buildAuthResultMessages(const QString& accountOffice,
                                                             const QString& supportEmail)
{
    QMap<int, QString> messages;
    messages.insert(1, QStringLiteral("Internal error!"));
    messages.insert(2, QStringLiteral("User not logged in!"));
    // What a log-in gives while a session is still signed in, since prepareUserSession() then
    // leaves the session as it is.
    messages.insert(3, QStringLiteral("User already logged in!"));
    messages.insert(301, QStringLiteral("Already confirmed"));
    messages.insert(302, QStringLiteral("Invalid user name or password."));
    messages.insert(
        BlockedAccount,
        QStringLiteral("Your account is blocked! \n You entered password incorrectly 5 times and your "
                       "account has been blocked \nPlease check your mailbox for %1, we sent there "
                       "message with instructions how to unlock your account."));
    // A full stop follows the address here, while 311 and 313 end with the bare address.
    messages.insert(309,
                    QStringLiteral("You have exceeded the amount of connected devices for your account. You "
                                   "can manage your account personally from your Tolvenard office at ") +
                        accountOffice + QStringLiteral("."));
    messages.insert(310, QStringLiteral("This email is already in use."));
    messages.insert(311,
                    QStringLiteral("Your account is pending verification. \nTo get access to all functions "
                                   "please confirm your email using the URL from the verification "
                                   "email.\nIn case of any additional questions please contact our "
                                   "technical support at ") +
                        supportEmail);
    messages.insert(313, QStringLiteral("This account is banned. \nPlease, contact support ") + supportEmail);
    messages.insert(314,
                    QString::fromUtf8("Account suspended. \n Your Tolvenard ID was suspended as obsolete, "
                                      "because you didn\u2019t use any of the Tolvenard Inc. services during "
                                      "the last 6 months. To continue working with Tolvenard Inc. services, "
                                      "please proceed to registration."));
    messages.insert(319,
                    QStringLiteral("You have already been invited to work with documents in Tolvenard Quill. "
                                   "For more details, please check your email."));
    messages.insert(361,
                    QStringLiteral("Letter was sent to your email. Please wait and check your mailbox or try "
                                   "again later."));
    messages.insert(502, QStringLiteral("Invalid request parameters"));
    messages.insert(504, QStringLiteral("Invalid user name"));
    messages.insert(505, QStringLiteral("Invalid database connection"));
    return messages;
}

// A function-local static is initialised once even when several threads arrive together, so no
// lock is needed. The addresses are fixed at the first call: a later change of the settings shows
// only in a new process, and a controller over other settings still gets the texts of
// TLSettings::instance().
const QMap<int, QString>& SignInController::authResultMessages()
{
    // Built once; the addresses are the deployment's, read from the settings.
    static const QMap<int, QString> messages = [] {
        const WebAddresses addresses = WebAddresses::fromSettings(TLSettings::instance());
        return buildAuthResultMessages(addresses.accountOffice, addresses.supportEmail);
    }();
    return messages;
}

QString SignInController::authResultMessage(int code, const QString& email)
{
    const QMap<int, QString>& messages = authResultMessages();
    const auto found = messages.constFind(code);
    // An unknown code is where this differs from resultText(): 999 gives the fallback with the
    // e-mail appended, while resultText() leaves the e-mail out.
    if (found == messages.constEnd())
        return QStringLiteral("Unknown response for mail ") + email;
    // Only 303 has a placeholder; replace() leaves the other texts as they are.
    return QString(*found).replace(QStringLiteral("%1"), email);
}

QString SignInController::resultText(int code, const QString& email)
{
    const QMap<int, QString>& messages = authResultMessages();
    const auto found = messages.constFind(code);
    // A 0 lands here as well, since the table has no text for success; callers test the result
    // before they show the text.
    if (found == messages.constEnd())
        return QStringLiteral("Unknown response");
    // found points into the shared table and replace() works in place, so it runs on a copy, and
    // the %1 is still there for the next e-mail.
    if (code == BlockedAccount)
        return QString(*found).replace(QStringLiteral("%1"), email);
    return *found;
}
