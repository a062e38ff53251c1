// A document made on another device reaches the documents screen by push and
// opens in the editor: the whole application against the development server
// in process, the other device a separate process (tests/shell/SecondDevice)
// signed in to the same account with its own data folder and device.
#include "App/AppController.h"
#include "FixtureDocuments.h"
#include "Lists/DocumentsController.h"
#include "Main/MainMenuController.h"
#include "documents/DocumentManager.h"
#include "support/DemoModel.h"
#include "support/PushPeer.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;
using CQ::Test::DemoModel;

namespace {

constexpr int BudgetMs = 30000;
// From the other device's last change to the row on this screen.
constexpr int PushBudgetMs = 20000;
// SecondDevice signs in, makes its first pass, creates and uploads.
constexpr int SecondDeviceBudgetMs = 150000;
const char* const NewName = "Quarterly report";

} // namespace

class ListsEndToEndTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(m_files.isValid());
    }

    // The demo account is signed in here and shows the seed document. The
    // other device creates "Quarterly report" from a PDF; within the push
    // budget the grid shows it first, above the seed, and this session has
    // asked the server for no event list since (the push brought it). A
    // double click downloads its content (not on this device yet) and opens
    // the editor once.
    void documentFromAnotherDeviceArrivesAndOpens()
    {
        const QString signInError = m_signedIn.start(m_folder.path() + QStringLiteral("/server"), BudgetMs,
                                                     CQ::Test::SignedInApp::Ready::SignedIn);
        QVERIFY2(signInError.isEmpty(), qPrintable(signInError));
        AppController* const app = &m_signedIn.app();
        QQuickWindow* const main = app->mainWindow();
        const QString seed = QString::fromUtf8(DemoModel::SeedDocumentName);
        QVERIFY2(Quick::waitFor([&] { return Quick::documentNames(main) == QStringList{seed}; }, BudgetMs),
                 qPrintable(Quick::documentNames(main).join(QStringLiteral(", "))));
        MainMenuController* const menu = MainMenuController::getInstance().get();
        QVERIFY(Quick::waitFor([&] { return menu->syncState() == MainMenuController::Sync_Completed; },
                               BudgetMs));

        // Lists order by update time in seconds: the new document is made
        // in a later second than the seed's last change, so its place is
        // above it whatever the tie order.
        std::shared_ptr<CQ::Document> seedDocument;
        QCOMPARE(CQ::DocumentManager::getInstance()->getDocument(m_signedIn.seed(), seedDocument),
                 CQ::Result::Ok);
        const std::int64_t seedUpdated = seedDocument->getUpdateDate();
        seedDocument.reset();
        QVERIFY(Quick::waitFor([&] { return QDateTime::currentSecsSinceEpoch() > seedUpdated; }, 5000));

        const std::string token = appSessionToken();
        QVERIFY2(!token.empty(), "the application's session is not known to the server");
        // The push can bring only what is published once this session's
        // stream is open (the subscription follows the first pass).
        QVERIFY2(Quick::waitFor(
                     [&] {
                         return subscriptionsOf(token) > 0 &&
                                m_signedIn.demo().server().servers().push().openStreams() > 0;
                     },
                     BudgetMs),
                 qPrintable(pushState(token)));
        const std::size_t requestsBefore = requestTypesSince(token, 0).size();
        const auto received = m_signedIn.demo().server().servers().protocol().received();
        QVERIFY2(std::any_of(received.begin(), received.end(),
                             [&](const auto& one) { return one.request.session_id() == token; }),
                 "the application's requests do not carry the token looked for");

        const QString pdf = m_files.filePath(QString::fromUtf8(NewName) + QStringLiteral(".pdf"));
        QVERIFY(QFile::copy(CQ::Test::fixtureDocument("three-pages.pdf"), pdf));
        // Another process; this one's event loop keeps running meanwhile.
        const QString deviceError = Quick::runSecondDevice(
            QStringLiteral(CQ_SECOND_DEVICE), m_signedIn.demo(), m_folder.path() + QStringLiteral("/second"),
            QStringLiteral("second-e2e"), {QStringLiteral("create"), QStringLiteral("--pdf"), pdf},
            SecondDeviceBudgetMs);
        QVERIFY2(deviceError.isEmpty(), qPrintable(deviceError));

        const QStringList want{QString::fromUtf8(NewName), seed};
        QVERIFY2(Quick::waitFor([&] { return Quick::documentNames(main) == want; }, PushBudgetMs),
                 qPrintable(Quick::documentNames(main).join(QStringLiteral(", ")) + pushState(token)));
        // Brought by the push: the new document was asked for (its description) before any pull. A
        // change this device sends on receiving it may be read back by a pull afterwards.
        const std::vector<int> since = requestTypesSince(token, requestsBefore);
        const auto described = std::find(since.begin(), since.end(), corequill::CQ_DOCUMENT_INFO);
        QVERIFY2(described != since.end() &&
                     std::find(since.begin(), described, corequill::CQ_EVENTS_LIST) == described,
                 qPrintable(QStringLiteral("a pull came before the pushed document was described") +
                            pushState(token)));

        DocumentsController* const documents = app->documentsController();
        QSignalSpy opened(documents, &DocumentsController::showDocumentEditor);
        QVERIFY(Quick::waitFor([&] { return main->isExposed(); }, 5000));
        QQuickItem* const cell = Quick::documentCells(main).front();
        QVERIFY(Quick::waitFor(
            [&] {
                return Quick::findByName(cell, QStringLiteral("documentState"))
                           ->property("text")
                           .toString() == QLatin1String("Draft");
            },
            BudgetMs));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("lists-end-to-end.png")).isEmpty());
        const QPoint centre = cell->mapToScene(QPointF(100, 100)).toPoint();
        QTest::mouseDClick(main, Qt::LeftButton, Qt::NoModifier, centre);

        QVERIFY2(Quick::waitFor([&] { return app->editorWindow() != nullptr; }, BudgetMs), "no editor");
        QCOMPARE(opened.count(), 1);
        QVERIFY(Quick::waitFor([&] { return app->editorWindow()->isExposed(); }, BudgetMs));
        QVERIFY(!Quick::saveScreenshot(app->editorWindow(), QStringLiteral("lists-end-to-end-editor.png"))
                     .isEmpty());
        QCOMPARE(opened.count(), 1);
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    // The session token of the one device signed in so far: the application.
    std::string appSessionToken()
    {
        std::string token;
        for (const DemoModel::Session& session : m_signedIn.demo().server().model().sessions()) {
            if (session.accountID != DemoModel::DemoUserID)
                continue;
            if (!token.empty())
                return {};
            token = session.sessionToken;
        }
        return token;
    }

    // What the push channel saw of the session `token`, for a failure's message.
    QString pushState(const std::string& token)
    {
        CQ::Test::PushPeer& push = m_signedIn.demo().server().servers().push();
        return QStringLiteral("; subscriptions of this session %1 of %2, streams open %3, pulls %4")
            .arg(subscriptionsOf(token))
            .arg(push.subscriptions().size())
            .arg(push.openStreams())
            .arg(eventListRequests(token));
    }

    // Push subscriptions made with the event token of the session `token`.
    std::size_t subscriptionsOf(const std::string& token)
    {
        std::string eventToken;
        for (const DemoModel::Session& session : m_signedIn.demo().server().model().sessions()) {
            if (session.sessionToken == token)
                eventToken = session.eventToken;
        }
        const auto subscriptions = m_signedIn.demo().server().servers().push().subscriptions();
        return static_cast<std::size_t>(
            std::count_if(subscriptions.begin(), subscriptions.end(),
                          [&](const auto& one) { return one.sessionId == eventToken; }));
    }

    // Event-list requests (the pull) of the session `token`.
    // The types of the requests of the session `token` after its first `skipped` ones, in order.
    std::vector<int> requestTypesSince(const std::string& token, std::size_t skipped)
    {
        std::vector<int> types;
        for (const auto& one : m_signedIn.demo().server().servers().protocol().received()) {
            if (one.request.session_id() != token)
                continue;
            if (skipped > 0)
                --skipped;
            else
                types.push_back(one.request.message_type());
        }
        return types;
    }

    std::size_t eventListRequests(const std::string& token)
    {
        const auto requests = m_signedIn.demo().server().servers().requestsOfType(128);
        return static_cast<std::size_t>(
            std::count_if(requests.begin(), requests.end(),
                          [&](const auto& request) { return request.session_id() == token; }));
    }

    QTemporaryDir m_folder;
    QTemporaryDir m_files;
    CQ::Test::SignedInApp m_signedIn;
};

CQ_SHELL_APP_TEST_MAIN(ListsEndToEndTest)

#include "ListsEndToEndTest.moc"
