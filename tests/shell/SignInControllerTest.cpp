// The sign-in controller over a fake account gateway: one sign-in at a time,
// the result texts, the per-e-mail data folders, the automatic sign-in
// conditions, the order of its signals (all on the GUI thread) and where the
// password goes.
#include "Login/SignInController.h"

#include "FakeAccountGateway.h"
#include "Services/KernelSetup.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "ShellTestFiles.h"
#include "ShellTestMain.h"
#include "support/QtWaits.h"

#include <memory>
#include <string>
#include <vector>

#include <QCryptographicHash>
#include <QDir>
#include <QMetaMethod>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

namespace {

using CQ::Test::FakeAccountGateway;

QString key(const char* name)
{
    return QString::fromUtf8(name);
}

constexpr const char* OfficeUrl = "https://office.example.test/devices";

// Records every signal of a controller in order: its name, whether it came
// on the GUI thread, and the gateway's calls at that moment.
class SignalRecorder : public QObject
{
    Q_OBJECT

public:
    struct Entry
    {
        QByteArray name;
        bool onGuiThread;
        std::vector<FakeAccountGateway::Operation> callsSoFar;
    };

    SignalRecorder(SignInController& controller, const FakeAccountGateway& fake)
        : m_fake(fake)
    {
        const QMetaObject* meta = controller.metaObject();
        const QMetaMethod record = metaObject()->method(metaObject()->indexOfSlot("record()"));
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                connect(&controller, meta->method(i), this, record, Qt::DirectConnection);
        }
    }

    std::vector<Entry> entries;

    [[nodiscard]] QList<QByteArray> names() const
    {
        QList<QByteArray> list;
        for (const Entry& entry : entries)
            list.append(entry.name);
        return list;
    }

public slots:
    void record()
    {
        std::vector<FakeAccountGateway::Operation> operations;
        for (const FakeAccountGateway::Call& call : m_fake.calls())
            operations.push_back(call.operation);
        entries.push_back({sender()->metaObject()->method(senderSignalIndex()).name(),
                           QThread::currentThread() == qApp->thread(), operations});
    }

private:
    const FakeAccountGateway& m_fake;
};

// Lets the fake's blocked calls through when a test leaves early, so the
// controller's destructor does not wait for them forever. Declare it after
// the controller.
struct ReleaseOnExit
{
    FakeAccountGateway& fake;
    ~ReleaseOnExit() { fake.release(); }
};

} // namespace

class SignInControllerTest : public QObject
{
    Q_OBJECT

private:
    CQ::Test::RecordFiles m_records;

    std::unique_ptr<TLSettings> freshSettings() { return std::make_unique<TLSettings>(m_records.next()); }

    /// A record of a remembered sign-in: remember-me on, "ann@x.test" with
    /// "secret1" in the vault; null when the vault refused the password.
    std::unique_ptr<TLSettings> rememberedSettings()
    {
        auto settings = freshSettings();
        settings->setValue(key(SettingsKeys::RememberMe), true);
        settings->setEmail(QStringLiteral("ann@x.test"));
        return settings->setPassword("secret1") ? std::move(settings) : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_records.valid());
        // The result table reads the deployment's addresses once, from the
        // process's settings.
        TLSettings::instance().setStringValue(key(SettingsKeys::AccountOfficeUrl),
                                              QString::fromUtf8(OfficeUrl));
    }

    void busyRefusesSecondSignIn()
    {
        // While a sign-in waits in the kernel, a second sign-in, a registration
        // and an automatic sign-in are all refused; afterwards a sign-in starts.
        auto settings = freshSettings();
        auto fake = std::make_shared<FakeAccountGateway>();
        SignInController controller(*settings, fake);
        SignalRecorder recorder(controller, *fake);
        const ReleaseOnExit releaser{*fake};

        fake->block(FakeAccountGateway::Login);
        controller.startLogin(QStringLiteral("a@x.test"), QStringLiteral("secret1"));
        QVERIFY(fake->waitUntilEntered(FakeAccountGateway::Login));
        controller.startLogin(QStringLiteral("b@x.test"), QStringLiteral("secret2"));
        controller.performRegistration(QStringLiteral("c@x.test"), QStringLiteral("secret3"), "C", "D", "",
                                       false, true);
        controller.login();
        fake->release();
        controller.waitForTasks();
        CQ_TRY_COMPARE(recorder.names(), (QList<QByteArray>{"contactsUpdated", "loginSuccess"}));

        QCOMPARE(fake->count(FakeAccountGateway::Login), 1);
        QCOMPARE(fake->count(FakeAccountGateway::RegisterUser), 0);
        QCOMPARE(fake->calls()[1].arguments[0], std::string("a@x.test"));
        QCOMPARE(settings->email(), QStringLiteral("a@x.test"));

        fake->trackLogin = false;
        controller.startLogin(QStringLiteral("b@x.test"), QStringLiteral("secret2"));
        controller.waitForTasks();
        QCOMPARE(fake->count(FakeAccountGateway::Login), 2);
        CQ_TRY_COMPARE(recorder.entries.size(), std::size_t(4));
    }

    void messages_data()
    {
        QTest::addColumn<QByteArray>("operation");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("expected");

        const QString blocked = QStringLiteral(
            "Your account is blocked! \n You entered password incorrectly 5 times and your account has been "
            "blocked \nPlease check your mailbox for ann@x.test, we sent there message with instructions how "
            "to "
            "unlock your account.");
        QTest::newRow("login 303") << QByteArray("login") << 303 << "ann@x.test" << blocked;
        QTest::newRow("login 999") << QByteArray("login") << 999 << "ann@x.test"
                                   << "Unknown response";
        QTest::newRow("login 3") << QByteArray("login") << 3 << "ann@x.test"
                                 << "User already logged in!";
        QTest::newRow("login 309")
            << QByteArray("login") << 309 << "ann@x.test"
            << QStringLiteral(
                   "You have exceeded the amount of connected devices for your account. You can manage "
                   "your account personally from your Tolvenard office at ") +
                   QString::fromUtf8(OfficeUrl) + ".";
        QTest::newRow("registration 303") << QByteArray("register") << 303 << "ann@x.test" << blocked;
        QTest::newRow("registration 310") << QByteArray("register") << 310 << "ann@x.test"
                                          << "This email is already in use.";
        QTest::newRow("remind 999") << QByteArray("remind") << 999 << "ann@x.test"
                                    << "Unknown response";
        QTest::newRow("remind 504") << QByteArray("remind") << 504 << "ann@x.test"
                                    << "Invalid user name";
        QTest::newRow("update info 1") << QByteArray("update") << 1 << ""
                                       << "Internal error!";
    }

    void messages()
    {
        // A refused call reaches the window as the result table's text, with
        // the e-mail in the blocked-account text and "Unknown response"
        // outside the table.
        QFETCH(QByteArray, operation);
        QFETCH(int, code);
        QFETCH(QString, email);
        QFETCH(QString, expected);
        auto settings = freshSettings();
        auto fake = std::make_shared<FakeAccountGateway>();
        fake->loginResult = code;
        fake->registerResult = code;
        fake->remindResult = code;
        fake->changeUserNameResult = code;
        SignInController controller(*settings, fake);
        QSignalSpy loginError(&controller, &SignInController::loginError);
        QSignalSpy registrationError(&controller, &SignInController::registrationError);
        QSignalSpy remindFail(&controller, &SignInController::remindFail);
        QSignalSpy updateInfoError(&controller, &SignInController::updateInfoError);

        QSignalSpy* spy = nullptr;
        if (operation == "login") {
            controller.startLogin(email, QStringLiteral("secret1"));
            spy = &loginError;
        } else if (operation == "register") {
            controller.performRegistration(email, QStringLiteral("secret1"), "Ann", "Lee", "", false, true);
            spy = &registrationError;
        } else if (operation == "remind") {
            controller.remindPassword(email);
            spy = &remindFail;
        } else {
            controller.updateInfo("Ann", "Lee", "");
            spy = &updateInfoError;
        }
        CQ_TRY_COMPARE(spy->count(), 1);
        QCOMPARE(spy->at(0).at(0).value<QVariant>().toString(), expected);
        controller.waitForTasks();
        QCOMPARE(
            loginError.count() + registrationError.count() + remindFail.count() + updateInfoError.count(), 1);
    }

    void messageTable()
    {
        // The table's addresses are the given ones; outside the table the
        // mail form names the e-mail.
        const QMap<int, QString> table = SignInController::buildAuthResultMessages(
            QStringLiteral("https://office.test"), QStringLiteral("help@office.test"));
        QCOMPARE(table.size(), 16);
        QVERIFY(table.value(309).endsWith(QStringLiteral("office at https://office.test.")));
        QVERIFY(table.value(311).endsWith(QStringLiteral("support at help@office.test")));
        QVERIFY(table.value(313).endsWith(QStringLiteral("contact support help@office.test")));
        QVERIFY(table.value(314).contains(QChar(0x2019)));
        QCOMPARE(SignInController::authResultMessage(999, QStringLiteral("ann@x.test")),
                 QStringLiteral("Unknown response for mail ann@x.test"));
        QVERIFY(SignInController::authResultMessage(303, QStringLiteral("ann@x.test"))
                    .contains("for ann@x.test,"));
    }

    void dataFolderPerEmailAsTyped()
    {
        // "A@x.test" and "a@x.test" get two private data folders, named by the
        // MD5 of the e-mail exactly as typed; no storage key is handed over.
        auto settings = freshSettings();
        auto fake = std::make_shared<FakeAccountGateway>();
        fake->trackLogin = false;
        SignInController controller(*settings, fake);
        for (const char* email : {"A@x.test", "a@x.test"}) {
            controller.startLogin(QString::fromUtf8(email), QStringLiteral("secret1"));
            controller.waitForTasks();
        }
        const std::vector<CQ::SessionConfig> configs = fake->configs();
        QCOMPARE(configs.size(), std::size_t(2));
        QVERIFY(configs[0].dataFolder != configs[1].dataFolder);
        for (std::size_t i = 0; i < configs.size(); ++i) {
            const QByteArray email = i == 0 ? "A@x.test" : "a@x.test";
            const QString expected = KernelSetup::dataFolder() + "/" +
                                     QCryptographicHash::hash(email, QCryptographicHash::Md5).toHex();
            QCOMPARE(QString::fromStdString(configs[i].dataFolder), expected);
            QCOMPARE(CQ::Test::modeOf(expected), mode_t(0700));
            QVERIFY(configs[i].storageKey.empty());
            QCOMPARE(QString::fromStdString(configs[i].workFolder), settings->workDirectory());
        }
    }

    void sessionNotRepointedWhileSignedIn()
    {
        // With the session signed in, the sign-in leaves the session's
        // configuration alone and reports the kernel's "already logged in".
        auto settings = freshSettings();
        auto fake = std::make_shared<FakeAccountGateway>();
        fake->loggedIn = true;
        fake->loginResult = 3;
        SignInController controller(*settings, fake);
        QSignalSpy loginError(&controller, &SignInController::loginError);
        controller.startLogin(QStringLiteral("ann@x.test"), QStringLiteral("secret1"));
        CQ_TRY_COMPARE(loginError.count(), 1);
        QCOMPARE(loginError.at(0).at(0).value<QVariant>().toString(),
                 QStringLiteral("User already logged in!"));
        QCOMPARE(fake->count(FakeAccountGateway::InitSession), 0);
    }

    void autoLoginTable_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("wasPreviouslyLoggedIn");
        QTest::addColumn<bool>("canAutoLogin");
        QTest::newRow("nothing stored") << ""
                                        << "" << true << false << false;
        QTest::newRow("e-mail, remember off") << "ann@x.test"
                                              << "" << false << true << false;
        QTest::newRow("e-mail, remember on") << "ann@x.test"
                                             << "" << true << true << false;
        QTest::newRow("e-mail and password, remember on") << "ann@x.test"
                                                          << "secret1" << true << false << true;
        QTest::newRow("e-mail and password, remember off") << "ann@x.test"
                                                           << "secret1" << false << false << false;
    }

    void autoLoginTable()
    {
        // Whether the account signed in before, and whether the remembered
        // credentials allow an automatic sign-in, for each stored state.
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, remember);
        auto settings = freshSettings();
        settings->setValue(key(SettingsKeys::RememberMe), remember);
        settings->setEmail(email);
        if (!password.isEmpty())
            QVERIFY(settings->setPassword(password.toStdString()));
        SignInController controller(*settings, std::make_shared<FakeAccountGateway>());
        QCOMPARE(controller.rememberMe(), remember);
        QTEST(controller.wasPreviouslyLoggedIn(), "wasPreviouslyLoggedIn");
        QTEST(controller.canAutoLogin(), "canAutoLogin");
        QCOMPARE(controller.getUserEmail(), email);
    }

    void olderRecordWithoutPasswordFallsBackToTheLoginWindow()
    {
        // A record of an older version says remember-me but holds no
        // password: the start tries the automatic sign-in (it cannot tell
        // without reading the vault), which finds nothing and gives up
        // without asking the account service.
        const QString record = m_records.next();
        {
            QSettings older(record, QSettings::IniFormat);
            older.setValue(key(SettingsKeys::Email), QStringLiteral("ann@x.test"));
            older.setValue(key(SettingsKeys::RememberMe), true);
        }
        TLSettings settings(record);
        auto fake = std::make_shared<FakeAccountGateway>();
        SignInController controller(settings, fake);
        QVERIFY(controller.canAutoLogin());
        QSignalSpy failed(&controller, &SignInController::autoLoginError);
        controller.login();
        CQ_TRY_COMPARE(failed.count(), 1);
        controller.waitForTasks();
        QCOMPARE(fake->count(FakeAccountGateway::Login), 0);
    }

    void emptyLastNameNeedsUpdateInfo()
    {
        // An account without a last name signs in, but the window asks for the
        // names: updateInfoRequired (interactive), lockWithUpdateInfo
        // (automatic), and updateInfoRequired when the login screen is ready.
        auto settings = rememberedSettings();
        QVERIFY(settings);
        auto fake = std::make_shared<FakeAccountGateway>();
        fake->trackLogin = false;
        fake->profile.lastName.clear();
        SignInController controller(*settings, fake);
        SignalRecorder recorder(controller, *fake);

        controller.startLogin(QStringLiteral("ann@x.test"), QStringLiteral("secret1"));
        CQ_TRY_COMPARE(recorder.names(), (QList<QByteArray>{"contactsUpdated", "updateInfoRequired"}));
        controller.login();
        CQ_TRY_COMPARE(recorder.entries.size(), std::size_t(4));
        QCOMPARE(recorder.names().last(), QByteArray("lockWithUpdateInfo"));
        controller.onLoginScreenReady();
        QCOMPARE(recorder.names().last(), QByteArray("updateInfoRequired"));
        QVERIFY(!recorder.names().contains("loginSuccess"));
        QVERIFY(!recorder.names().contains("autoLoginSuccess"));
    }

    void preparedOnceBeforeTheFirstTask_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("sign-in") << "sign-in";
        QTest::newRow("automatic sign-in") << "automatic sign-in";
        QTest::newRow("registration") << "registration";
        QTest::newRow("password reminder") << "password reminder";
        QTest::newRow("name update") << "name update";
    }

    void preparedOnceBeforeTheFirstTask()
    {
        // The login window's first frame does not wait for the kernel's
        // configuration: the application makes it in the controller's
        // preparation. Whatever the user asks first, the preparation runs
        // once, on the GUI thread, before that request's task reaches the
        // kernel; later requests do not run it again.
        QFETCH(QString, request);
        auto settings = rememberedSettings();
        QVERIFY(settings);
        auto fake = std::make_shared<FakeAccountGateway>();
        SignInController controller(*settings, fake);
        int runs = 0;
        std::size_t callsBefore = 0;
        bool onGuiThread = false;
        controller.setBeforeFirstTask([&] {
            ++runs;
            callsBefore = fake->calls().size();
            onGuiThread = QThread::currentThread() == thread();
        });
        const auto ask = [&] {
            if (request == QLatin1String("sign-in"))
                controller.startLogin(QStringLiteral("ann@x.test"), QStringLiteral("secret1"));
            else if (request == QLatin1String("automatic sign-in"))
                controller.login();
            else if (request == QLatin1String("registration"))
                controller.performRegistration(QStringLiteral("new@x.test"), QStringLiteral("secret1"), "New",
                                               "Person", "", false, true);
            else if (request == QLatin1String("password reminder"))
                controller.remindPassword(QStringLiteral("ann@x.test"));
            else
                controller.updateInfo(QStringLiteral("Ann"), QStringLiteral("Lee"), QString());
            controller.waitForTasks();
        };
        QCOMPARE(runs, 0);
        ask();
        QCOMPARE(runs, 1);
        QVERIFY(onGuiThread);
        QCOMPARE(callsBefore, std::size_t(0));
        QVERIFY(!fake->calls().empty());
        ask();
        QCOMPARE(runs, 1);
    }

    void registrationSucceedsAfterLoginAndContacts()
    {
        // A registration signs in and fetches the contacts before it reports
        // success; every signal comes on the GUI thread.
        auto settings = freshSettings();
        auto fake = std::make_shared<FakeAccountGateway>();
        SignInController controller(*settings, fake);
        SignalRecorder recorder(controller, *fake);

        controller.performRegistration(QStringLiteral("new@x.test"), QStringLiteral("secret1"), "New",
                                       "Person", "Co", true, true);
        CQ_TRY_COMPARE(recorder.names(), (QList<QByteArray>{"contactsUpdated", "registrationSuccess"}));
        using Op = FakeAccountGateway::Operation;
        const std::vector<Op> expected{FakeAccountGateway::RegisterUser, FakeAccountGateway::InitSession,
                                       FakeAccountGateway::Login, FakeAccountGateway::UpdateContacts};
        QVERIFY(recorder.entries[1].callsSoFar == expected);
        QCOMPARE(fake->calls()[0].arguments,
                 (std::vector<std::string>{"new@x.test", "secret1", "New", "Person", "Co", "1", "1"}));
        for (const SignalRecorder::Entry& entry : recorder.entries)
            QVERIFY2(entry.onGuiThread, entry.name.constData());
    }

    void signalsComeOnTheGuiThread()
    {
        // Whatever the outcome, the controller's tasks only post: automatic
        // sign-in (refused and accepted), reminders, name changes and logout
        // all signal on the GUI thread.
        auto settings = rememberedSettings();
        QVERIFY(settings);
        auto fake = std::make_shared<FakeAccountGateway>();
        fake->trackLogin = false;
        SignInController controller(*settings, fake);
        SignalRecorder recorder(controller, *fake);

        fake->loginResult = 302;
        controller.login();
        CQ_TRY_COMPARE(recorder.names(), (QList<QByteArray>{"autoLoginError"}));
        QCOMPARE(fake->count(FakeAccountGateway::ResetAccount), 1);
        fake->loginResult = 0;
        controller.login();
        // The logout below follows the sign-in, as it does in the application.
        CQ_TRY_VERIFY(recorder.names().contains("autoLoginSuccess"));
        controller.remindPassword(QStringLiteral("ann@x.test"));
        controller.updateInfo("Ann", "Lee", "");
        controller.onChangeAccountSelected();
        CQ_TRY_COMPARE(recorder.entries.size(), std::size_t(6));
        const QList<QByteArray> names = recorder.names();
        for (const char* name :
             {"contactsUpdated", "autoLoginSuccess", "remindSuccess", "updateInfoSuccess", "showLoginScreen"})
            QVERIFY2(names.contains(name), name);
        for (const SignalRecorder::Entry& entry : recorder.entries)
            QVERIFY2(entry.onGuiThread, entry.name.constData());
        // The plain logout forgot the remembered and the in-memory password.
        QCOMPARE(settings->password(), std::string());
        QVERIFY(!controller.hasSessionPassword());
    }

    void storedPassword_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QString>("storedBefore");
        QTest::addColumn<int>("loginResult");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("storedAfter");
        QTest::addColumn<bool>("heldInMemory");
        QTest::newRow("remember on, accepted") << true << "" << 0 << "secret1"
                                               << "secret1" << true;
        QTest::newRow("remember on, accepted, replaces") << true << "old-secret" << 0 << "new-secret"
                                                         << "new-secret" << true;
        QTest::newRow("remember off, accepted") << false << "" << 0 << "secret1"
                                                << "" << true;
        QTest::newRow("remember on, refused") << true << "old-secret" << 302 << "mistyped"
                                              << "old-secret" << false;
        QTest::newRow("remember off, refused") << false << "" << 302 << "mistyped"
                                               << "" << false;
    }

    void storedPassword()
    {
        // The e-mail is stored when the sign-in starts; the password is
        // written to the vault only after an accepted sign-in with remember-me
        // on, so a refused one never replaces the remembered password. The
        // session keeps an accepted password in memory.
        QFETCH(bool, remember);
        QFETCH(QString, storedBefore);
        QFETCH(int, loginResult);
        QFETCH(QString, typed);
        const QString email = QStringLiteral("ann@x.test");
        auto settings = freshSettings();
        settings->setValue(key(SettingsKeys::RememberMe), remember);
        settings->setEmail(email);
        if (!storedBefore.isEmpty())
            QVERIFY(settings->setPassword(storedBefore.toStdString()));
        auto fake = std::make_shared<FakeAccountGateway>();
        fake->loginResult = loginResult;
        SignInController controller(*settings, fake);
        QSignalSpy loginSuccess(&controller, &SignInController::loginSuccess);
        QSignalSpy loginError(&controller, &SignInController::loginError);
        const ReleaseOnExit releaser{*fake};

        fake->block(FakeAccountGateway::Login);
        controller.startLogin(email, typed);
        QVERIFY(fake->waitUntilEntered(FakeAccountGateway::Login));
        QCOMPARE(settings->email(), email);
        QCOMPARE(QString::fromStdString(settings->password()), storedBefore);
        fake->release();
        CQ_TRY_COMPARE(loginSuccess.count() + loginError.count(), 1);
        controller.waitForTasks();

        QTEST(QString::fromStdString(settings->password()), "storedAfter");
        QTEST(controller.hasSessionPassword(), "heldInMemory");
        QCOMPARE(controller.matchesSessionPassword(typed.toStdString()), controller.hasSessionPassword());
        QVERIFY(!controller.matchesSessionPassword("other"));
    }

    void rememberMeOffForgetsPassword()
    {
        // Turning remember-me off stores the choice, signals it once and
        // forgets the remembered password; the same value again does nothing.
        auto settings = rememberedSettings();
        QVERIFY(settings);
        SignInController controller(*settings, std::make_shared<FakeAccountGateway>());
        QSignalSpy changed(&controller, &SignInController::rememberMeChanged);

        controller.setRememberMe(false);
        controller.setRememberMe(false);
        controller.waitForTasks();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), false);
        QVERIFY(!settings->flag(key(SettingsKeys::RememberMe)));
        QCOMPARE(settings->password(), std::string());
        QCOMPARE(settings->email(), QStringLiteral("ann@x.test"));
    }

    void unlockedAfterInteractiveSignIn_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<bool>("lockedAfter");
        QTest::newRow("interactive") << false << false;
        QTest::newRow("automatic") << true << true;
    }

    void unlockedAfterInteractiveSignIn()
    {
        // An interactive sign-in stores the application as unlocked; an
        // automatic one keeps the stored locked state for the lock screen.
        QFETCH(bool, automatic);
        auto settings = rememberedSettings();
        QVERIFY(settings);
        settings->setValue(key(SettingsKeys::ApplicationLocked), true);
        SignInController controller(*settings, std::make_shared<FakeAccountGateway>());
        QSignalSpy success(&controller,
                           automatic ? &SignInController::autoLoginSuccess : &SignInController::loginSuccess);
        if (automatic)
            controller.login();
        else
            controller.startLogin(QStringLiteral("ann@x.test"), QStringLiteral("secret1"));
        CQ_TRY_COMPARE(success.count(), 1);
        QTEST(settings->flag(key(SettingsKeys::ApplicationLocked)), "lockedAfter");
    }

    void unkeptPasswordIsShown_data()
    {
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<QString>("notice");
        QTest::newRow("remembered at sign-in") << true << "could not be remembered";
        QTest::newRow("forgotten when remember-me goes off") << false << "could not be forgotten";
    }

    void unkeptPasswordIsShown()
    {
        // When the record cannot be saved (its folder became a regular file:
        // not even root can write there), a sign-in with remember-me on
        // still succeeds, and turning remember-me off still goes off, but the
        // user is told that the password was not remembered, or not
        // forgotten.
        QFETCH(bool, signIn);
        QFETCH(QString, notice);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("settings"));
        QVERIFY(QDir().mkpath(folder));
        TLSettings settings(folder + QStringLiteral("/record.ini"));
        settings.setValue(key(SettingsKeys::RememberMe), true);
        settings.setEmail(QStringLiteral("ann@x.test"));
        if (!signIn)
            QVERIFY(settings.setPassword("secret1"));
        auto fake = std::make_shared<FakeAccountGateway>();
        SignInController controller(settings, fake);
        QSignalSpy changed(&controller, &SignInController::passwordNoticeChanged);
        QVERIFY(QDir().rename(folder, root.filePath(QStringLiteral("moved"))));
        QVERIFY(CQ::Test::writeFile(folder, "not a folder"));

        if (signIn) {
            QSignalSpy loginSuccess(&controller, &SignInController::loginSuccess);
            controller.startLogin(QStringLiteral("ann@x.test"), QStringLiteral("secret2"));
            CQ_TRY_COMPARE(loginSuccess.count(), 1);
        } else {
            controller.setRememberMe(false);
        }
        controller.waitForTasks();
        CQ_TRY_COMPARE(changed.count(), 1);
        QVERIFY2(controller.passwordNotice().contains(notice), qPrintable(controller.passwordNotice()));
        QVERIFY(!controller.passwordNotice().contains(QStringLiteral("secret")));

        controller.dismissPasswordNotice();
        QCOMPARE(controller.passwordNotice(), QString());
        QCOMPARE(changed.count(), 2);
    }
};

CQ_SHELL_TEST_MAIN(SignInControllerTest)
#include "SignInControllerTest.moc"
