// The sync button of the main window against the development server in process: "Online" only while
// the server answers and the push channel runs; otherwise "Offline" with the reason in its tool tip, and
// "Online" again once the server is back.
#include "App/AppController.h"
#include "Main/MainMenuController.h"
#include "records/Document.h"
#include "session/Session.h"
#include "support/AccountServers.h"
#include "support/DemoServer.h"
#include "support/FaultPlan.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <memory>
#include <string>

#include <QGuiApplication>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;
using CQ::Test::FaultKind;
using CQ::Test::FaultPlan;

namespace {

constexpr int BudgetMs = 60000;
// "Within seconds": the push channel's loss is told as it is noticed.
constexpr int SoonMs = 10000;

// The sync button's title as the window shows it.
QString shownTitle(QQuickWindow* main)
{
    QQuickItem* const title = Quick::item(main, "syncTitle");
    return title ? title->property("text").toString() : QString();
}

// Points at the sync button, so that its tool tip shows once it has one.
bool pointAtSyncButton(QQuickWindow* main)
{
    QQuickItem* const syncButton = Quick::item(main, "syncButton");
    return Quick::hover(syncButton) && Quick::waitForProperty(syncButton, "hovered", true, BudgetMs);
}

} // namespace

class SyncButtonTest final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    std::shared_ptr<FaultPlan> m_plan;
    CQ::Test::SignedInApp m_signedIn;

private slots:
    // The demo account signs in through the login window; its push stream open, the button says
    // "Online". The server plays stalls only when a case turns the plan's rate up, each longer than
    // the client waits for a step of an exchange.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // Controls follow the pointer (and show tool tips) as on a desktop.
        QGuiApplication::styleHints()->setUseHoverEffects(true);
        FaultPlan::Options options;
        options.rate = 0;
        options.kinds = {FaultKind::Stall};
        options.maxStall = 12 * CQ::Test::AccountServers::Options{}.stepTimeout;
        m_plan = std::make_shared<FaultPlan>(options);
        const QString error =
            m_signedIn.start(m_folder.path(), BudgetMs, CQ::Test::SignedInApp::Ready::SeedLocal, {}, m_plan);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(m_signedIn.demo().waitForPushStream(BudgetMs));
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        QVERIFY(Quick::waitFor([&] { return main->isExposed(); }, BudgetMs));
        QVERIFY2(Quick::waitFor([&] { return shownTitle(main) == QLatin1String("Online"); }, BudgetMs),
                 qPrintable(shownTitle(main)));
    }

    // The server goes away for this device (connections closed at once, the push stream cut) while
    // nothing is to send: the button leaves "Online" for "Offline" within seconds, its tool tip naming
    // the push channel's failure under the last sync; once the server is back, "Online" again with no
    // reason left.
    void lostServerShowsOffline()
    {
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        CQ::Test::DemoServer& server = m_signedIn.demo().server();
        const std::string device = CQ::Session::config().deviceID;
        server.cutOff(device, CQ::Test::Outage::Refused);
        QVERIFY2(Quick::waitFor([&] { return shownTitle(main) == QLatin1String("Offline"); }, SoonMs),
                 qPrintable(shownTitle(main)));

        QVERIFY(pointAtSyncButton(main));
        const auto tells = [&] {
            const QString tip = Quick::shownToolTip(main);
            return tip.startsWith(MainMenuController::getInstance()->syncMessage()) &&
                   tip.contains(QLatin1String("\nNot connected: ")) && tip.contains(QLatin1String("push"));
        };
        QVERIFY2(Quick::waitFor(tells, SoonMs), qPrintable(Quick::shownToolTip(main)));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("sync-offline-push-channel.png")).isEmpty());

        server.reconnect(device);
        QVERIFY2(Quick::waitFor([&] { return shownTitle(main) == QLatin1String("Online"); }, BudgetMs),
                 qPrintable(shownTitle(main)));
        QVERIFY2(!Quick::shownToolTip(main).contains(QLatin1String("Not connected")),
                 qPrintable(Quick::shownToolTip(main)));
    }

    // The server takes every request and answers none in time (frozen), its push stream still up: a
    // rename here goes out, and once its exchange has waited its limit the button says "Offline", its
    // tool tip saying the server did not answer in time; the server answering again, the pump's own
    // retry gets through and the button says "Online".
    void silentServerShowsOffline()
    {
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        QVERIFY(Quick::waitFor([&] { return shownTitle(main) == QLatin1String("Online"); }, BudgetMs));
        m_plan->setRate(1);
        QCOMPARE(m_signedIn.seedDocument()->changeName("Renamed while frozen"), CQ::Result::Ok);

        QVERIFY(pointAtSyncButton(main));
        QVERIFY2(Quick::waitFor(
                     [&] {
                         return shownTitle(main) == QLatin1String("Offline") &&
                                Quick::shownToolTip(main).contains(
                                    QLatin1String("Not connected: the server did not answer in time."));
                     },
                     BudgetMs),
                 qPrintable(shownTitle(main) + QLatin1Char('|') + Quick::shownToolTip(main)));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("sync-offline-timed-out.png")).isEmpty());

        m_plan->setRate(0);
        QVERIFY2(Quick::waitFor([&] { return shownTitle(main) == QLatin1String("Online"); }, BudgetMs),
                 qPrintable(shownTitle(main)));
    }

    void cleanupTestCase() { m_signedIn.stop(); }
};

CQ_SHELL_APP_TEST_MAIN(SyncButtonTest)

#include "SyncButtonTest.moc"
