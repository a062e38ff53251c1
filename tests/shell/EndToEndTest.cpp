// The whole application against the development server in process: sign-in
// through the login window, the main window with the demo account's list,
// then the logout through the user menu.
#include "Main/MainMenuController.h"
#include "Shell/AppController.h"
#include "session/Session.h"
#include "support/DemoModel.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;

namespace {

constexpr int SignInBudgetMs = 30000;

// The button under `root` that reads `text`.
QQuickItem* buttonByText(QObject* root, const char* text)
{
    for (QObject* object : Quick::descendants(root)) {
        if (object->inherits("QQuickAbstractButton") &&
            object->property("text").toString() == QLatin1String(text))
            return qobject_cast<QQuickItem*>(object);
    }
    return nullptr;
}

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    // The demo account signs in through the login window's fields and
    // button; within the sign-in budget the main window shows its one
    // document, the user's name and a completed synchronisation. The user
    // menu's logout, confirmed, brings the login window back with the
    // session signed out. Screenshots of both stages are saved.
    void signInShowsMainWindowThenLogout()
    {
        // The application's controller as the entry point makes it, owned
        // by m_signedIn so that it ends (engine and windows) before the
        // process.
        const QString signInError =
            m_signedIn.start(m_folder.path(), SignInBudgetMs, CQ::Test::SignedInApp::Ready::SignedIn);
        QVERIFY2(signInError.isEmpty(), qPrintable(signInError));
        AppController* const app = &m_signedIn.app();
        QQuickWindow* const main = app->mainWindow();
        const QStringList want{QString::fromUtf8(CQ::Test::DemoModel::SeedDocumentName)};
        QVERIFY2(Quick::waitFor([&] { return Quick::documentNames(main) == want; }, SignInBudgetMs),
                 qPrintable(Quick::documentNames(main).join(QStringLiteral(", "))));
        QObject* const documentsView = Quick::findByName(main, QStringLiteral("documentsView"));
        QCOMPARE(documentsView->property("count").toInt(), 1);
        QVERIFY(Quick::waitForProperty(Quick::item(main, "userNameLabel"), "text",
                                       QStringLiteral("Demo User"), SignInBudgetMs));
        MainMenuController* const menu = MainMenuController::getInstance().get();
        QVERIFY2(Quick::waitFor([&] { return menu->syncState() == MainMenuController::Sync_Completed; },
                                SignInBudgetMs),
                 qPrintable(QString::number(menu->syncState())));
        QVERIFY(Quick::waitFor([&] { return main->isExposed(); }, 5000));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("main-window.png")).isEmpty());

        QVERIFY(Quick::click(Quick::item(main, "userButton")));
        QObject* const userMenu = Quick::findByName(main, QStringLiteral("userMenu"));
        QVERIFY(userMenu != nullptr);
        QVERIFY(Quick::waitForProperty(userMenu, "opened", true, 5000));
        QVERIFY(Quick::click(Quick::item(userMenu, "logoutItem")));
        QObject* const question = Quick::findByName(main, QStringLiteral("logoutDialog"));
        QVERIFY(question != nullptr);
        QVERIFY(Quick::waitForProperty(question, "opened", true, 5000));
        QVERIFY(Quick::click(buttonByText(question->property("footer").value<QQuickItem*>(), "Yes")));

        QVERIFY2(Quick::waitFor([&] { return app->loginWindow() != nullptr && app->mainWindow() == nullptr; },
                                SignInBudgetMs),
                 "no login window after the logout");
        QVERIFY(Quick::waitFor([&] { return CQ::Session::state() == 0; }, SignInBudgetMs));
        QVERIFY(Quick::waitFor([&] { return app->loginWindow()->isExposed(); }, 5000));
        QVERIFY(!Quick::saveScreenshot(app->loginWindow(), QStringLiteral("after-logout.png")).isEmpty());
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    QTemporaryDir m_folder;
    CQ::Test::SignedInApp m_signedIn;
};

CQ_SHELL_APP_TEST_MAIN(EndToEndTest)

#include "EndToEndTest.moc"
