// The main menu's controller: the sync indicator fed from a broadcasting
// thread, the user fields' setters, documents from files and their failed
// creations, the size limit and the feedback mail.
#include "Main/MainMenuController.h"

#include "Creation/CreateDocumentTask.h"
#include "Creation/CreateDocumentTasks.h"
#include "Services/FeedbackMail.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "ShellTestMain.h"
#include "foundation/BroadcasterImpl.h"
#include "records/KernelEvents.h"
#include "support/QtWaits.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>

namespace {

// Takes the URLs the desktop would open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void capture(const QUrl& url) { urls.append(url); }
};

// Notes whether a signal reached a GUI-thread object, and on which thread.
class Receiver : public QObject
{
    Q_OBJECT

public:
    QList<CQ::Document::ID> opened;
    int listUpdates = 0;
    bool allOnGuiThread = true;

public slots:
    void onShowDocumentEditor(CQ::Document::ID id)
    {
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
        opened.append(id);
    }
    void onUpdateDocuments()
    {
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
        ++listUpdates;
    }
};

void broadcastFromWorker(CQ::BroadcasterImpl& broadcaster, std::initializer_list<int> kinds)
{
    std::vector<int> list(kinds);
    std::thread worker([&broadcaster, list] {
        for (int kind : list)
            broadcaster.broadcast(CQ::SessionEventImpl(CQ::Event::Info{0, kind}));
    });
    worker.join();
}

} // namespace

class MainMenuControllerTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::unique_ptr<TLSettings> m_settings;
    CQ::BroadcasterImpl m_session;
    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_pendingAskedOffGui{false};
    std::atomic<bool> m_reachable{true};
    std::atomic<bool> m_syncFailed{false};
    std::atomic<bool> m_waiting{false};
    std::string m_transferFailure;   // read on the GUI thread only
    std::string m_connectionFailure; // set before the broadcasting thread starts

    // The controller's own manager (it listens) unless `actions` is given.
    std::unique_ptr<MainMenuController> makeController(std::shared_ptr<DocumentActionsManager> actions = {})
    {
        MainMenuController::Collaborators with = collaborators();
        with.actions = std::move(actions);
        return std::make_unique<MainMenuController>(with);
    }

    MainMenuController::Collaborators collaborators()
    {
        MainMenuController::Collaborators with;
        with.session = &m_session;
        with.pendingEvents = [this] {
            if (QThread::currentThread() != qApp->thread())
                m_pendingAskedOffGui = true;
            return m_pending.load();
        };
        with.serverReachable = [this] { return m_reachable.load(); };
        with.syncFailed = [this] { return m_syncFailed.load(); };
        with.changesWaiting = [this] { return m_waiting.load(); };
        with.transferFailure = [this] { return m_transferFailure; };
        with.connectionFailure = [this] { return m_connectionFailure; };
        with.clock = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 31)); };
        with.userInfo = [] { return CQ::UserInfo{"Ann", "Lee", "", "a@x.test", "", false}; };
        with.settings = m_settings.get();
        return with;
    }

    // A manager without listener that notes each task it starts as
    // "create <file name> <deletes the file 0|1> <type>".
    static std::shared_ptr<DocumentActionsManager> recordingActions(QStringList& created)
    {
        auto actions = std::make_shared<DocumentActionsManager>(nullptr);
        actions->setTaskHook([&created](CreateDocumentTask& task, ResultActionType type) {
            const auto* const fromFile = dynamic_cast<CreateDocumentFromPdfTask*>(&task);
            QVERIFY(fromFile != nullptr);
            created << QStringLiteral("create %1 %2 %3")
                           .arg(QFileInfo(fromFile->path()).fileName())
                           .arg(int(fromFile->deletesSource()))
                           .arg(int(type));
        });
        return actions;
    }

    // A file of `size` bytes in the temporary folder: junk text, or sparse
    // when larger than a page.
    QString makeFile(const QString& name, qint64 size = 16)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        const bool written =
            size <= 4096 ? file.write(QByteArray(int(size), 'j')) == size : file.resize(size);
        return written ? path : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_settings = std::make_unique<TLSettings>(m_folder.filePath(QStringLiteral("record.ini")));
    }

    // Every creation a case started has ended before the next case.
    void cleanup() { CQ_TRY_COMPARE_WITH_TIMEOUT(CreateDocumentTask::live(), 0, 30000); }

    void syncIndicatorFollowsThePump()
    {
        // The pump turns busy then idle on a worker thread: the indicator
        // moves to Started then Completed on the GUI thread with the fixed
        // clock's time; a later pass that leaves failed events shows Failed
        // and keeps the last message.
        auto controller = makeController();
        QList<int> states;
        bool changedOnGuiThread = true;
        connect(
            controller.get(), &MainMenuController::syncStateChanged, this,
            [&](MainMenuController::SyncState state) {
                changedOnGuiThread = changedOnGuiThread && QThread::currentThread() == qApp->thread();
                states.append(state);
            },
            Qt::DirectConnection);
        controller->startListening();

        m_pending = false;
        broadcastFromWorker(m_session, {CQ::EventKind::SyncStarted, CQ::EventKind::SyncFinished});
        CQ_TRY_COMPARE(controller->syncState(), MainMenuController::Sync_Completed);
        QCOMPARE(states, (QList<int>{MainMenuController::Sync_Started, MainMenuController::Sync_Completed}));
        QCOMPARE(controller->syncMessage(), QStringLiteral("Last sync: 05 Mar 2024 14:07"));

        m_pending = true;
        broadcastFromWorker(m_session, {CQ::EventKind::SyncStarted, CQ::EventKind::SyncFinished});
        CQ_TRY_COMPARE(controller->syncState(), MainMenuController::Sync_Failed);
        QCOMPARE(states.mid(2),
                 (QList<int>{MainMenuController::Sync_Started, MainMenuController::Sync_Failed}));
        QCOMPARE(controller->syncMessage(), QStringLiteral("Last sync: 05 Mar 2024 14:07"));
        QVERIFY(changedOnGuiThread);
        QVERIFY(!m_pendingAskedOffGui);

        // A second registration replaces the first: one pass, one pair of changes.
        controller->startListening();
        m_pending = false;
        broadcastFromWorker(m_session, {CQ::EventKind::SyncStarted, CQ::EventKind::SyncFinished});
        CQ_TRY_COMPARE(controller->syncState(), MainMenuController::Sync_Completed);
        QCoreApplication::processEvents();
        QCOMPARE(states.size(), 6);
    }

    void syncIndicatorShowsOfflineWhenNothingWasReached()
    {
        // A pass ends while the session holds the server unreachable: the
        // indicator shows Offline, even with no failed events, and the last
        // sync message is not renewed; the next pass that reaches it shows
        // Completed again.
        auto controller = makeController();
        controller->startListening();
        m_pending = false;
        m_reachable = false;
        broadcastFromWorker(m_session, {CQ::EventKind::SyncStarted, CQ::EventKind::SyncFinished});
        CQ_TRY_COMPARE(controller->syncState(), MainMenuController::Sync_No_Internet);
        QVERIFY(controller->syncMessage().isEmpty());

        m_reachable = true;
        broadcastFromWorker(m_session, {CQ::EventKind::SyncStarted, CQ::EventKind::SyncFinished});
        CQ_TRY_COMPARE(controller->syncState(), MainMenuController::Sync_Completed);
    }

    void syncIndicatorShowsASyncErrorWhenThePullFailed()
    {
        // A pass reached the server but its pull ended short (an answer
        // with an error): the indicator shows the sync error, never a
        // completed sync, and keeps the last sync message; the next pass
        // that pulls everything shows Completed again.
        auto controller = makeController();
        controller->startListening();
        m_pending = false;
        m_syncFailed = true;
        broadcastFromWorker(m_session, {3, 4});
        CQ_TRY_COMPARE(controller->syncState(), MainMenuController::Sync_Failed);
        QVERIFY(controller->syncMessage().isEmpty());

        m_syncFailed = false;
        broadcastFromWorker(m_session, {3, 4});
        CQ_TRY_COMPARE(controller->syncState(), MainMenuController::Sync_Completed);
    }

    void syncFailureSaysWhy_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("pullFailed");
        QTest::addColumn<QString>("transfer");
        QTest::addColumn<QString>("failure");
        const QString refused = QStringLiteral("the file server refused the transfer (HTTP 403)");
        QTest::newRow("failed upload") << true << false << refused
                                       << QStringLiteral("Transfer failed: ") + refused + QStringLiteral(".");
        QTest::newRow("failed download, pull short")
            << false << true << refused
            << QStringLiteral("Transfer failed: ") + refused + QStringLiteral(".");
        QTest::newRow("refused without a transfer")
            << true << false << QString() << QStringLiteral("A document could not be sent to the server.");
        QTest::newRow("pull short") << false << true << QString()
                                    << QStringLiteral("Changes from the server could not all be received.");
    }

    void syncFailureSaysWhy()
    {
        // A pass that ends failed says why beside the sync error: the latest failed transfer's reason
        // (on one line), else what did not get through; the next completed pass says nothing more.
        QFETCH(bool, pending);
        QFETCH(bool, pullFailed);
        QFETCH(QString, transfer);
        QFETCH(QString, failure);
        auto controller = makeController();
        controller->startListening();
        m_pending = pending;
        m_syncFailed = pullFailed;
        m_transferFailure = (transfer.isEmpty() ? transfer : transfer + QStringLiteral("\n")).toStdString();
        QSignalSpy failures(controller.get(), &MainMenuController::syncFailureChanged);
        broadcastFromWorker(m_session, {CQ::EventKind::SyncStarted, CQ::EventKind::SyncFinished});
        CQ_TRY_COMPARE(controller->syncState(), MainMenuController::Sync_Failed);
        QCOMPARE(controller->syncFailure(), failure);

        m_pending = false;
        m_syncFailed = false;
        broadcastFromWorker(m_session, {CQ::EventKind::SyncStarted, CQ::EventKind::SyncFinished});
        CQ_TRY_COMPARE(controller->syncState(), MainMenuController::Sync_Completed);
        QVERIFY(controller->syncFailure().isEmpty());
        QCOMPARE(failures.count(), 2);
        m_transferFailure.clear();
    }

    void onlineOnlyWhileConnected_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("connection");
        QTest::addColumn<bool>("pullFailed");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("failure");
        const int offline = MainMenuController::Sync_No_Internet;
        QTest::newRow("push channel down")
            << true << QStringLiteral("no push endpoint answered the subscription") << false << false
            << offline << QStringLiteral("Not connected: no push endpoint answered the subscription.");
        QTest::newRow("push stream timed out")
            << true << QStringLiteral("the push stream timed out") << false << false << offline
            << QStringLiteral("Not connected: the push stream timed out.");
        QTest::newRow("exchange timed out")
            << false << QStringLiteral("the server did not answer in time") << false << false << offline
            << QStringLiteral("Not connected: the server did not answer in time.");
        QTest::newRow("unreachable, no reason given")
            << false << QString() << false << false << offline
            << QStringLiteral("Not connected: the server could not be reached.");
        QTest::newRow("answered with an error, push channel down")
            << true << QStringLiteral("the push stream failed") << true << false
            << int(MainMenuController::Sync_Failed)
            << QStringLiteral("Changes from the server could not all be received.");
        QTest::newRow("connected, changes made here not taken yet")
            << true << QString() << false << true << int(MainMenuController::Sync_Failed)
            << QStringLiteral("Changes made here have not reached the server yet.");
    }

    void onlineOnlyWhileConnected()
    {
        // The end of synchronisation is told while the last exchange went
        // unanswered or the push channel is down: the indicator never shows
        // "Online" then, but Offline with why the server is not connected (a
        // sync error when the server answered with one), the last sync's
        // message kept; once both are well again the next end shows Online
        // with nothing more said.
        QFETCH(bool, reachable);
        QFETCH(QString, connection);
        QFETCH(bool, pullFailed);
        QFETCH(bool, waiting);
        QFETCH(int, state);
        QFETCH(QString, failure);
        auto controller = makeController();
        controller->startListening();
        broadcastFromWorker(m_session, {CQ::EventKind::SyncStarted, CQ::EventKind::SyncFinished});
        CQ_TRY_COMPARE(controller->syncState(), MainMenuController::Sync_Completed);
        const QString lastSync = controller->syncMessage();

        m_reachable = reachable;
        m_connectionFailure = connection.toStdString();
        m_syncFailed = pullFailed;
        m_waiting = waiting;
        // An end without a start: the pump tells the push channel's loss so.
        broadcastFromWorker(m_session, {CQ::EventKind::SyncFinished});
        CQ_TRY_COMPARE(int(controller->syncState()), state);
        QCOMPARE(controller->syncFailure(), failure);
        QCOMPARE(controller->syncMessage(), lastSync);

        m_reachable = true;
        m_connectionFailure.clear();
        m_syncFailed = false;
        m_waiting = false;
        broadcastFromWorker(m_session, {CQ::EventKind::SyncStarted, CQ::EventKind::SyncFinished});
        CQ_TRY_COMPARE(controller->syncState(), MainMenuController::Sync_Completed);
        QVERIFY(controller->syncFailure().isEmpty());
    }

    void settersSignalOnChange()
    {
        // Each writable field is set to one value twice: the avatar signals
        // each time, the others once.
        struct Case
        {
            const char* name;
            const char* signal;
            std::function<void(MainMenuController&)> set;
            int expected;
        };
        const Case cases[] = {
            {"name", SIGNAL(currentLoggedInUserNameChanged(QString)),
             [](auto& c) { c.setCurrentLoggedInUserName(QStringLiteral("Ann Lee")); }, 1},
            {"email", SIGNAL(currentLoggedInUserEmailChanged(QString)),
             [](auto& c) { c.setCurrentLoggedInUserEmail(QStringLiteral("a@x.test")); }, 1},
            {"avatar", SIGNAL(currentLoggedInUserAvatarPathChanged(QString)),
             [](auto& c) { c.setCurrentLoggedInUserAvatarPath(QStringLiteral("https://img.x.test/a.png")); },
             2},
            {"search", SIGNAL(searchStringChanged(QString)),
             [](auto& c) { c.setSearchString(QStringLiteral("lease")); }, 1},
            {"sync message", SIGNAL(syncMessageChanged(QString)),
             [](auto& c) { c.setSyncMessage(QStringLiteral("Last sync: x")); }, 1},
            {"screen index", SIGNAL(selectedScreenIndexChanged(uint)),
             [](auto& c) { c.setSelectedScreenIndex(4); }, 1},
        };
        for (const Case& test : cases) {
            auto controller = makeController();
            QSignalSpy spy(controller.get(), test.signal);
            test.set(*controller);
            test.set(*controller);
            QVERIFY2(spy.count() == test.expected, test.name);
        }
    }

    void documentsFromFiles_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("created");
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("one opens") << QStringList{"a.pdf"} << QStringList{"create a.pdf 0 2"};
        QTest::newRow("two join the list")
            << QStringList{"a.pdf", "b.PDF"} << QStringList{"create a.pdf 0 1", "create b.PDF 0 1"};
    }

    void documentsFromFiles()
    {
        // Files chosen in the explorer go to the document actions in order
        // (each is opened by a worker first), opened in the editor only when
        // there is one, and are kept.
        QFETCH(QStringList, names);
        QFETCH(QStringList, created);
        QStringList paths;
        for (const QString& name : names) {
            paths << makeFile(name);
            QVERIFY(!paths.last().isEmpty());
        }
        QStringList started;
        auto controller = makeController(recordingActions(started));
        controller->addDocumentsFromExplorerDidClick(paths);
        CQ_TRY_COMPARE_WITH_TIMEOUT(started, created, 30000);
        CQ_TRY_COMPARE_WITH_TIMEOUT(CreateDocumentTask::live(), 0, 30000);
        for (const QString& path : paths)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    }

    void downloadedFileAlwaysOpens()
    {
        // A file handed over by the cloud import opens in the editor, its
        // delete flag passed on, however many arrive.
        const QString x = makeFile(QStringLiteral("x.pdf"));
        const QString y = makeFile(QStringLiteral("y.pdf"));
        QVERIFY(!x.isEmpty() && !y.isEmpty());
        QStringList created;
        auto controller = makeController(recordingActions(created));
        controller->createDocumentFromPath(x, true);
        controller->createDocumentFromPath(y, false);
        CQ_TRY_COMPARE_WITH_TIMEOUT(
            created, (QStringList{QStringLiteral("create x.pdf 1 2"), QStringLiteral("create y.pdf 0 2")}),
            30000);
    }

    void failedCreationIsShown_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a PDF") << qint64(16) << false << QStringLiteral("could not be read as a PDF");
        QTest::newRow("not a PDF, downloaded")
            << qint64(16) << true << QStringLiteral("could not be read as a PDF");
        QTest::newRow("oversize") << qint64(100'000'001) << false << QStringLiteral("larger than 100 MB");
        QTest::newRow("oversize, downloaded")
            << qint64(100'000'001) << true << QStringLiteral("larger than 100 MB");
    }

    void failedCreationIsShown()
    {
        // A file goes through the controller's own manager: a file that does
        // not become a document is announced once for the main window, with
        // its name and why; a downloaded file (deleted after use) is gone
        // either way, a file of the computer is kept.
        QFETCH(qint64, size);
        QFETCH(bool, downloaded);
        QFETCH(QString, reason);
        const QString path = makeFile(QStringLiteral("failing.pdf"), size);
        QVERIFY(!path.isEmpty());
        auto controller = makeController();
        QSignalSpy failed(controller.get(), &MainMenuController::documentCreationFailed);
        controller->createDocumentFromPath(path, downloaded);
        CQ_TRY_VERIFY_WITH_TIMEOUT(failed.count() > 0, 30000);
        // Whatever was still queued has arrived once no task is left.
        CQ_TRY_COMPARE_WITH_TIMEOUT(CreateDocumentTask::live(), 0, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 1);
        const QString message = failed.at(0).value(0).toString();
        QVERIFY2(message.contains(QStringLiteral("failing.pdf")), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        QCOMPARE(QFileInfo::exists(path), !downloaded);
    }

    void creationReportsFromAPoolThread()
    {
        // Creation results arrive on another thread: the editor is asked for
        // once (type 2) and the list refreshed (type 1), both on the GUI thread.
        auto controller = makeController();
        Receiver receiver;
        connect(controller.get(), &MainMenuController::showDocumentEditor, &receiver,
                &Receiver::onShowDocumentEditor);
        connect(controller.get(), &MainMenuController::updateDocuments, &receiver,
                &Receiver::onUpdateDocuments);
        const CQ::Document::ID id(1, 2, 3, 4);
        std::thread worker([&] {
            controller->onDocumentCreated(id, ResultActionType::AddAndOpen);
            controller->onDocumentCreated(id, ResultActionType::AddToList);
            controller->onDocumentCreationError(DocumentActionsManager::CreationFailed);
        });
        worker.join();
        CQ_TRY_COMPARE(receiver.listUpdates, 1);
        CQ_TRY_COMPARE(receiver.opened.size(), 1);
        QVERIFY(receiver.opened.at(0) == id);
        QVERIFY(receiver.allOnGuiThread);
    }

    void fileSizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("oversized");
        QTest::newRow("at the limit") << qint64(100'000'000) << false;
        QTest::newRow("one byte over") << qint64(100'000'001) << true;
        QTest::newRow("missing") << qint64(-1) << false;
    }

    void fileSizeLimit()
    {
        // Sparse files at and over the limit, and a file that is not there.
        QFETCH(qint64, size);
        const QString path = m_folder.filePath(QStringLiteral("sized.pdf"));
        QFile::remove(path);
        if (size >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size));
        }
        auto controller = makeController();
        QTEST(controller->isFileSizeOversized(path), "oversized");
    }

    void feedbackWithoutMailProgramTellsTheAddress_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::newRow("a mail program opens") << true;
        QTest::newRow("no mail program") << false;
    }
    void feedbackWithoutMailProgramTellsTheAddress()
    {
        // When no mail program takes the e-mail, the window is given the address to write to.
        QFETCH(bool, opens);
        m_settings->setStringValue(QString::fromUtf8(SettingsKeys::FeedbackEmail),
                                   QStringLiteral("desk@x.test"));
        QList<QUrl> opened;
        MainMenuController::Collaborators with = collaborators();
        with.openUrl = [&opened, opens](const QUrl& url) {
            opened.append(url);
            return opens;
        };
        MainMenuController controller(with);
        QSignalSpy unavailable(&controller, &MainMenuController::feedbackMailUnavailable);
        controller.sendFeedback();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).scheme(), QStringLiteral("mailto"));
        QCOMPARE(unavailable.count(), opens ? 0 : 1);
        if (!opens)
            QCOMPARE(unavailable.at(0).at(0).toString(), QStringLiteral("desk@x.test"));
    }

    void feedbackMailKeepsEveryValueWhole()
    {
        // The signed-in e-mail holds "&attach=": the opened mailto still has
        // exactly to, subject and body, and the body decodes to the full text.
        m_settings->setStringValue(QString::fromUtf8(SettingsKeys::FeedbackEmail),
                                   QStringLiteral("feedback+desk@x.test"));
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "capture");
        auto controller = makeController();
        const QString email = QStringLiteral("a&attach=x@x.test");
        controller->setCurrentLoggedInUserEmail(email);
        controller->sendFeedback();
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));

        QCOMPARE(catcher.urls.size(), 1);
        const QUrl url = catcher.urls.at(0);
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        const QUrlQuery query(url);
        QStringList keys;
        for (const auto& item : query.queryItems(QUrl::FullyDecoded))
            keys << item.first;
        QCOMPARE(keys, (QStringList{"to", "subject", "body"}));
        QCOMPARE(query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded),
                 QStringLiteral("feedback+desk@x.test"));
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                 QStringLiteral("My feedback about Tolvenard Quill"));
        const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
        QCOMPARE(body, FeedbackMail::body(QSysInfo::productType(), QSysInfo::productVersion(),
                                          QCoreApplication::applicationVersion(), email));
        QVERIFY(body.endsWith(QStringLiteral("\nUsername: a&attach=x@x.test\n")));
        QVERIFY(
            body.contains(QStringLiteral("Anything else you would like us to know?\n\n\n\n\nOS version: ")));
    }
};

CQ_SHELL_TEST_MAIN(MainMenuControllerTest)
#include "MainMenuControllerTest.moc"
