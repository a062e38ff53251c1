// The contacts screen against the development server in process: a contact
// added on the screen reaches the server's address book, one added on
// another device (tests/shell/SecondDevice, a separate process signed in to
// the same account) reaches the open screen by push, and the main menu's
// search filters the list.
#include "App/AppController.h"
#include "support/DemoModel.h"
#include "support/PumpIdle.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;
using CQ::Test::DemoModel;
using CQ::Test::SignedInApp;

namespace {

constexpr int BudgetMs = 30000;
// From the other device's save to the row on this screen.
constexpr int PushBudgetMs = 20000;
// SecondDevice signs in, makes its first pass, saves and pushes.
constexpr int SecondDeviceBudgetMs = 150000;
const char* const FirstEmail = "contact.one@tolvenard.test";
const char* const SecondEmail = "contact.two@tolvenard.test";

QQuickItem* itemProperty(QObject* object, const char* name)
{
    return object ? object->property(name).value<QQuickItem*>() : nullptr;
}

// The "session" member of a request body; empty when it has none.
std::string sessionIn(const nlohmann::json& body)
{
    if (!body.is_object())
        return {};
    const auto found = body.find("session");
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

class ContactsEndToEndTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    // The demo account is signed in here with an empty address book. The
    // user adds contact.one on the contacts screen: the row shows and the
    // server's book has it. The other device adds contact.two: within the
    // push budget the open screen lists both, and this session has asked
    // the service for no contact list since (the push brought it). The
    // search "one" leaves only the first.
    void contactsAddedHereAndElsewhere()
    {
        const QString signInError = m_signedIn.start(m_folder.path() + QStringLiteral("/server"), BudgetMs,
                                                     SignedInApp::Ready::SignedIn);
        QVERIFY2(signInError.isEmpty(), qPrintable(signInError));
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        QVERIFY(Quick::waitFor([&] { return main->isExposed(); }, BudgetMs));

        QVERIFY(Quick::click(Quick::item(main, "menuEntry4")));
        QVERIFY(Quick::waitFor([&] { return Quick::item(main, "contactsList") != nullptr; }, BudgetMs));
        QVERIFY(Quick::waitFor([&] { return Quick::item(main, "noContactsLabel")->isVisible(); }, BudgetMs));

        QVERIFY(Quick::click(Quick::item(main, "addButton")));
        QObject* const dialog = Quick::findByName(main, QStringLiteral("addContactDialog"));
        QVERIFY(dialog != nullptr);
        QVERIFY(Quick::waitForProperty(dialog, "opened", true, BudgetMs));
        Quick::typeText(itemProperty(dialog, "emailField"), QString::fromUtf8(FirstEmail));
        QCOMPARE(itemProperty(dialog, "emailField")->property("text").toString(),
                 QString::fromUtf8(FirstEmail));
        QVERIFY(Quick::click(itemProperty(dialog, "confirmButton")));

        const QStringList first{QString::fromUtf8(FirstEmail)};
        QVERIFY2(Quick::waitFor([&] { return Quick::contactEmails(main) == first; }, BudgetMs),
                 qPrintable(Quick::contactEmails(main).join(QStringLiteral(", "))));
        QVERIFY(Quick::waitForProperty(dialog, "visible", false, BudgetMs));
        QVERIFY(serverBookHas(FirstEmail));

        // The application's session, from its own add request.
        const std::string session = sessionOf("add_contacts");
        QVERIFY2(!session.empty(), "no add_contacts request from the application");
        // The saving's own row has gone out too (it reads the book before it acts), so what
        // is counted from here on can only be a fetch of the list.
        QVERIFY2(Quick::waitFor(CQ::Test::pumpIsIdle, BudgetMs), "the event pump never settled");
        const std::size_t listsBefore = requests("get_contacts", session);
        // The push brings only what is published once this session's stream is open.
        QVERIFY2(m_signedIn.demo().waitForPushStream(BudgetMs), "the application's push stream never opened");

        const QString deviceError = Quick::runSecondDevice(
            QStringLiteral(CQ_SECOND_DEVICE), m_signedIn.demo(), m_folder.path() + QStringLiteral("/second"),
            QStringLiteral("second-contacts-e2e"),
            {QStringLiteral("add-contact"), QStringLiteral("--email"), QString::fromUtf8(SecondEmail),
             QStringLiteral("--first"), QStringLiteral("Contact"), QStringLiteral("--last"),
             QStringLiteral("Two")},
            SecondDeviceBudgetMs);
        QVERIFY2(deviceError.isEmpty(), qPrintable(deviceError));
        QVERIFY(serverBookHas(SecondEmail));

        const QStringList both{QString::fromUtf8(FirstEmail), QString::fromUtf8(SecondEmail)};
        QVERIFY2(Quick::waitFor([&] { return Quick::contactEmails(main) == both; }, PushBudgetMs),
                 qPrintable(Quick::contactEmails(main).join(QStringLiteral(", "))));
        QCOMPARE(requests("get_contacts", session), listsBefore);
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("contacts-end-to-end.png")).isEmpty());

        Quick::typeText(Quick::item(main, "searchField"), QStringLiteral("one"));
        QVERIFY2(Quick::waitFor([&] { return Quick::contactEmails(main) == first; }, BudgetMs),
                 qPrintable(Quick::contactEmails(main).join(QStringLiteral(", "))));
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    bool serverBookHas(const char* email)
    {
        const auto account = m_signedIn.demo().server().model().account(DemoModel::DemoUserID);
        return account && std::any_of(account->addressBook.begin(), account->addressBook.end(),
                                      [&](const auto& contact) { return contact.email == email; });
    }

    // The session token of the first request of `action` (empty when none).
    std::string sessionOf(const std::string& action)
    {
        for (const auto& one : m_signedIn.demo().server().servers().accounts().received()) {
            if (one.action == action && !sessionIn(one.body).empty())
                return sessionIn(one.body);
        }
        return {};
    }

    // Requests of `action` that carried `session`.
    std::size_t requests(const std::string& action, const std::string& session)
    {
        const auto received = m_signedIn.demo().server().servers().accounts().received();
        return static_cast<std::size_t>(std::count_if(received.begin(), received.end(), [&](const auto& one) {
            return one.action == action && sessionIn(one.body) == session;
        }));
    }

    QTemporaryDir m_folder;
    SignedInApp m_signedIn;
};

CQ_SHELL_APP_TEST_MAIN(ContactsEndToEndTest)

#include "ContactsEndToEndTest.moc"
