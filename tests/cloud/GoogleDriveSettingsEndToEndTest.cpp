// The whole application against the development server in process, whose
// profile names a Google Drive peer: switching Google Drive on in the
// settings screen authorises through the fake browser, the logout signs the
// client out and the switch reads off, and nothing the peer handed out
// reaches the log files, Qt's messages or the settings record.
#include "Cloud/GoogleDriveApiController.h"
#include "Logger/LogConfigurator.h"
#include "Shell/AppController.h"
#include "Shell/TLSettings.h"
#include "support/GoogleDrivePeer.h"
#include "support/TestCA.h"
#include "support/shell/FakeBrowser.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/MessageBoxWatcher.h"
#include "support/shell/MessageLog.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <nlohmann/json.hpp>
#include <string>

#include <QAbstractButton>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;

namespace {

constexpr int BudgetMs = 30000;
constexpr const char* ClientId = "quill-end-to-end-client";

// Every file under `folder`, read whole, with its path.
QList<QPair<QString, QByteArray>> filesUnder(const QString& folder)
{
    QList<QPair<QString, QByteArray>> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.append({file.fileName(), file.readAll()});
    }
    return files;
}

} // namespace

class GoogleDriveSettingsEndToEndTest final : public QObject
{
    Q_OBJECT

public slots:
    // The settings screen's switch changed: its value, in order.
    void recordSwitch() { m_checked.append(sender()->property("checked").toBool()); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(m_peer.start());
        // The next instance() is made from the application's configuration,
        // which the profile the test makes active decides.
        GoogleDriveApiController::resetInstanceForTest();
    }

    void switchOnThenLogout()
    {
        // The demo user signs in and opens the settings screen; switching
        // Google Drive on opens the authorization page in the browser, whose
        // round trip completes, and the switch shows on with the client
        // granted. The logout, confirmed, leaves the client at status 0 and
        // the switch last read off. No code, verifier or token the peer saw
        // is in the log files, Qt's messages or the settings record.
        CQ::Test::MessageLog messages;
        const std::string api = m_peer.apiBase();
        const QString signInError =
            m_signedIn.start(m_folder.path(), BudgetMs, CQ::Test::SignedInApp::Ready::SignedIn,
                             nlohmann::json{{"cloud",
                                             {{"googleDrive",
                                               {{"clientId", ClientId},
                                                {"authorizationUrl", m_peer.authorizationUrl()},
                                                {"tokenUrl", m_peer.tokenUrl()},
                                                {"apiUrl", api},
                                                {"uploadUrl", api},
                                                {"redirectPort", 0}}}}}});
        QVERIFY2(signInError.isEmpty(), qPrintable(signInError));
        AppController* const app = &m_signedIn.app();
        QQuickWindow* const main = app->mainWindow();
        GoogleDriveApiController* const google = GoogleDriveApiController::instance();
        QCOMPARE(google->config().clientId, QString::fromLatin1(ClientId));
        QCOMPARE(google->status(), QAbstractOAuth::Status::NotAuthenticated);

        QVERIFY(Quick::click(Quick::item(main, "menuEntry6")));
        QPointer<QQuickItem> toggle;
        QVERIFY(Quick::waitFor(
            [&] {
                toggle = Quick::item(main, "googleDriveSwitch");
                return toggle && toggle->isVisible();
            },
            BudgetMs));
        QCOMPARE(toggle->property("checked").toBool(), false);
        m_checked = {false};
        QVERIFY(connect(toggle.data(), SIGNAL(checkedChanged()), this, SLOT(recordSwitch())));

        QVERIFY(Quick::click(toggle));
        QVERIFY2(Quick::waitFor(
                     [&] {
                         return toggle && toggle->property("checked").toBool() &&
                                google->status() == QAbstractOAuth::Status::Granted;
                     },
                     BudgetMs),
                 "the switch did not show the grant");
        const auto navigations = m_browser.navigations();
        QCOMPARE(navigations.size(), 1);
        QCOMPARE(navigations.at(0).loopbackStatus, 200);
        QCOMPARE(m_peer.tokensIssued(), std::size_t(1));
        // The handle has moved over to "on" before the screenshot is taken.
        const auto* const indicator = toggle->property("indicator").value<QQuickItem*>();
        QVERIFY(indicator != nullptr && !indicator->childItems().isEmpty());
        const QQuickItem* const handle = indicator->childItems().constLast();
        QVERIFY(Quick::waitFor([&] { return handle->x() + handle->width() >= indicator->width() - 0.5; },
                               BudgetMs));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("cloud-settings-end-to-end.png")).isEmpty());

        MessageBoxWatcher boxes;
        boxes.setNextAction([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        QVERIFY(Quick::click(Quick::item(main, "logoutButton")));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, BudgetMs);
        QVERIFY2(Quick::waitFor(
                     [&] {
                         return google->status() == QAbstractOAuth::Status::NotAuthenticated &&
                                app->loginWindow() != nullptr && app->mainWindow() == nullptr;
                     },
                     BudgetMs),
                 "no login window, or the client still granted, after the logout");
        QCOMPARE(m_checked.last(), false);

        const std::vector<std::string> secrets = m_peer.secretsSeen();
        QVERIFY(secrets.size() >= 2);
        QList<QPair<QString, QByteArray>> sources = filesUnder(LogConfigurator::logFolder());
        QVERIFY(!sources.isEmpty());
        QFile record(TLSettings::instance().recordFile());
        QVERIFY(record.open(QIODevice::ReadOnly));
        sources.append({record.fileName(), record.readAll()});
        sources.append({QStringLiteral("Qt's messages"), messages.lines().join(QLatin1Char('\n')).toUtf8()});
        for (const auto& [name, content] : sources) {
            for (const std::string& secret : secrets)
                QVERIFY2(!content.contains(QByteArray::fromStdString(secret)), qPrintable(name));
        }
    }

    void cleanupTestCase()
    {
        m_signedIn.stop();
        GoogleDriveApiController::resetInstanceForTest();
    }

private:
    QTemporaryDir m_folder;
    CQ::Test::GoogleDrivePeer m_peer{ClientId};
    CQ::Test::FakeBrowser m_browser{QString::fromStdString(CQ::Test::TestCA::shared().caBundlePath())};
    CQ::Test::SignedInApp m_signedIn;
    QList<bool> m_checked;
};

CQ_SHELL_APP_TEST_MAIN(GoogleDriveSettingsEndToEndTest)
#include "GoogleDriveSettingsEndToEndTest.moc"
