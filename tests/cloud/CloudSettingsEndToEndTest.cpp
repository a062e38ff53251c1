// The whole application against the development server in process, whose
// profile names a Google Drive, a OneDrive and a Box peer: switching each
// service on in the settings screen authorises through the fake browser,
// the logout signs the three clients out and their switches read off, and
// nothing the peers handed out, nor the clients' secrets, reaches the log
// files, Qt's messages or the settings record.
#include "App/AppController.h"
#include "Cloud/BoxApiController.h"
#include "Cloud/GoogleDriveApiController.h"
#include "Cloud/OneDriveApiController.h"
#include "Logger/LogConfigurator.h"
#include "Services/TLSettings.h"
#include "support/BoxPeer.h"
#include "support/GoogleDrivePeer.h"
#include "support/OneDrivePeer.h"
#include "support/QtWaits.h"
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
#include <vector>

#include <QAbstractButton>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QMap>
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

// A service's entry in the profile's "cloud" object: `peer`'s client (and
// secret, when it has one), endpoints, its API host as the API and the
// upload base, redirect port 0.
nlohmann::json profileEntry(const CQ::Test::CloudPeer& peer)
{
    nlohmann::json entry{{"clientId", peer.options().clientId}, {"authorizationUrl", peer.authorizationUrl()},
                         {"tokenUrl", peer.tokenUrl()},         {"apiUrl", peer.apiBase()},
                         {"uploadUrl", peer.apiBase()},         {"redirectPort", 0}};
    if (!peer.options().clientSecret.empty())
        entry["clientSecret"] = peer.options().clientSecret;
    return entry;
}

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

class CloudSettingsEndToEndTest final : public QObject
{
    Q_OBJECT

public slots:
    // A settings screen's switch changed: its value, in order, by switch.
    void recordSwitch() { m_checked[sender()->objectName()].append(sender()->property("checked").toBool()); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(m_peer.start());
        QVERIFY(m_oneDrivePeer.start());
        QVERIFY(m_boxPeer.start());
        // The next instances are made from the application's configuration,
        // which the profile the test makes active decides.
        resetClients();
    }

    void switchOnThenLogout()
    {
        // The demo user signs in and opens the settings screen; switching
        // Google Drive, OneDrive and Box on, one after the other, opens each
        // authorization page in the browser, whose round trip completes, and
        // each switch shows on with its client granted. The logout,
        // confirmed, leaves the three clients at status 0 and each switch
        // last read off. No code, verifier or token the peers saw, and no
        // client secret, is in the log files, Qt's messages or the settings
        // record.
        CQ::Test::MessageLog messages;
        const QString signInError =
            m_signedIn.start(m_folder.path(), BudgetMs, CQ::Test::SignedInApp::Ready::SignedIn,
                             nlohmann::json{{"cloud",
                                             {{"googleDrive", profileEntry(m_peer)},
                                              {"oneDrive", profileEntry(m_oneDrivePeer)},
                                              {"box", profileEntry(m_boxPeer)}}}});
        QVERIFY2(signInError.isEmpty(), qPrintable(signInError));
        AppController* const app = &m_signedIn.app();
        QQuickWindow* const main = app->mainWindow();
        struct Service
        {
            const char* toggle;
            BaseCloudController* client;
            const CQ::Test::CloudPeer& peer;
        };
        const Service services[] = {
            {"googleDriveSwitch", GoogleDriveApiController::instance(), m_peer},
            {"oneDriveSwitch", OneDriveApiController::instance(), m_oneDrivePeer},
            {"boxSwitch", BoxApiController::instance(), m_boxPeer},
        };
        for (const Service& service : services) {
            QVERIFY2(service.client->config().clientId ==
                         QString::fromStdString(service.peer.options().clientId),
                     service.toggle);
            QVERIFY2(service.client->status() == QAbstractOAuth::Status::NotAuthenticated, service.toggle);
        }

        QVERIFY(Quick::click(Quick::item(main, "menuEntry6")));
        QList<QPointer<QQuickItem>> toggles;
        for (const Service& service : services) {
            QPointer<QQuickItem> toggle;
            QVERIFY2(Quick::waitFor(
                         [&] {
                             toggle = Quick::item(main, service.toggle);
                             return toggle && toggle->isVisible();
                         },
                         BudgetMs),
                     service.toggle);
            QCOMPARE(toggle->property("checked").toBool(), false);
            m_checked[toggle->objectName()] = {false};
            QVERIFY(connect(toggle.data(), SIGNAL(checkedChanged()), this, SLOT(recordSwitch())));
            toggles.append(toggle);
        }

        for (int i = 0; i < toggles.size(); ++i) {
            const Service& service = services[i];
            const QPointer<QQuickItem>& toggle = toggles.at(i);
            QVERIFY2(Quick::click(toggle), service.toggle);
            QVERIFY2(Quick::waitFor(
                         [&] {
                             return toggle && toggle->property("checked").toBool() &&
                                    service.client->status() == QAbstractOAuth::Status::Granted;
                         },
                         BudgetMs),
                     qPrintable(QStringLiteral("%1 did not show the grant").arg(service.toggle)));
            const auto navigations = m_browser.navigations();
            QCOMPARE(navigations.size(), i + 1);
            QCOMPARE(navigations.at(i).loopbackStatus, 200);
            QVERIFY2(service.peer.tokensIssued() == 1, service.toggle);
        }
        // Every handle has moved over to "on" before the screenshot is taken.
        for (const QPointer<QQuickItem>& toggle : toggles) {
            const auto* const indicator = toggle->property("indicator").value<QQuickItem*>();
            QVERIFY(indicator != nullptr && !indicator->childItems().isEmpty());
            const QQuickItem* const handle = indicator->childItems().constLast();
            QVERIFY(Quick::waitFor([&] { return handle->x() + handle->width() >= indicator->width() - 0.5; },
                                   BudgetMs));
        }
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("cloud-settings-end-to-end.png")).isEmpty());

        MessageBoxWatcher boxes;
        boxes.setNextAction([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        QVERIFY(Quick::click(Quick::item(main, "logoutButton")));
        CQ_TRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, BudgetMs);
        QVERIFY2(Quick::waitFor(
                     [&] {
                         for (const Service& service : services) {
                             if (service.client->status() != QAbstractOAuth::Status::NotAuthenticated)
                                 return false;
                         }
                         return app->loginWindow() != nullptr && app->mainWindow() == nullptr;
                     },
                     BudgetMs),
                 "no login window, or a client still granted, after the logout");
        for (const Service& service : services) {
            const QList<bool> values = m_checked.value(QString::fromLatin1(service.toggle));
            QVERIFY2(values.size() >= 3 && values.last() == false, service.toggle);
        }

        std::vector<std::string> secrets = {CQ::Test::OneDrivePeer::ClientSecret,
                                            CQ::Test::BoxPeer::ClientSecret};
        for (const Service& service : services) {
            const std::vector<std::string> seen = service.peer.secretsSeen();
            QVERIFY2(seen.size() >= 2, service.toggle);
            secrets.insert(secrets.end(), seen.begin(), seen.end());
        }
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
        resetClients();
    }

private:
    static void resetClients()
    {
        GoogleDriveApiController::resetInstanceForTest();
        OneDriveApiController::resetInstanceForTest();
        BoxApiController::resetInstanceForTest();
    }

    QTemporaryDir m_folder;
    CQ::Test::GoogleDrivePeer m_peer{ClientId};
    CQ::Test::OneDrivePeer m_oneDrivePeer;
    CQ::Test::BoxPeer m_boxPeer;
    CQ::Test::FakeBrowser m_browser{QString::fromStdString(CQ::Test::TestCA::shared().caBundlePath())};
    CQ::Test::SignedInApp m_signedIn;
    QMap<QString, QList<bool>> m_checked;
};

CQ_SHELL_APP_TEST_MAIN(CloudSettingsEndToEndTest)
#include "CloudSettingsEndToEndTest.moc"
