// The notifications of a first sign-in: another account sent the user two documents before this
// device ever signed in, so the first load of the lists announces both. Each is a notification of
// its own in the popup, opens the document it names, and both are there again after the
// application is started anew (this program run once more, as a process of its own, over the
// same home folder and server), where deleting one leaves the other.
#include "App/AppController.h"
#include "FixtureDocuments.h"
#include "Lists/NotificationsController.h"
#include "Main/MainMenuController.h"
#include "documents/DocumentManager.h"
#include "records/Document.h"
#include "support/DemoModel.h"
#include "support/TestTime.h"
#include "support/shell/DemoServerSession.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <QFile>
#include <QObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;
using CQ::Test::DemoModel;

namespace {

constexpr int BudgetMs = 30000;
// Download and editor.
constexpr int LongBudgetMs = 60000;
// SecondDevice signs in, makes its first pass, creates, uploads and sends.
constexpr int SecondDeviceBudgetMs = 150000;
// The run started anew: its sign-in, the popup and an open.
constexpr int RestartBudgetMs = 240000;

// Set for the run started anew: the folder of the server the first run used.
constexpr const char* RestartedVariable = "CQ_FIRST_LOAD_NOTIFICATIONS_SERVER";
constexpr const char* RestartedCase = "afterARestart";

const QString FirstTitle = QStringLiteral("Second Signer has shared the \"First\" document with you.");
const QString SecondTitle = QStringLiteral("Second Signer has shared the \"Second\" document with you.");

QString serverFolder()
{
    return QString::fromLocal8Bit(qgetenv(RestartedVariable));
}

} // namespace

class FirstLoadNotificationsTest final : public QObject
{
    Q_OBJECT

private slots:
    void twoDocumentsOfAFirstSignIn()
    {
        if (!serverFolder().isEmpty())
            QSKIP("the run started anew has its own case");
        QVERIFY(m_folder.isValid());
        const QString server = m_folder.path() + QStringLiteral("/server");
        {
            // Before this device signs in for the first time.
            CQ::Test::DemoServerSession demo(server);
            QVERIFY2(demo.error().isEmpty(), qPrintable(demo.error()));
            for (const QString& name : {QStringLiteral("First"), QStringLiteral("Second")}) {
                const QString pdf = m_folder.filePath(name + QStringLiteral(".pdf"));
                QVERIFY(QFile::copy(CQ::Test::fixtureDocument("three-pages.pdf"), pdf));
                const QString error = Quick::runSecondDevice(
                    QStringLiteral(CQ_SECOND_DEVICE), demo, m_folder.path() + QStringLiteral("/second"),
                    QStringLiteral("second-signer"),
                    {QStringLiteral("send"), QStringLiteral("--pdf"), pdf, QStringLiteral("--to"),
                     QString::fromUtf8(DemoModel::DemoLogin)},
                    SecondDeviceBudgetMs, QString::fromUtf8(DemoModel::SignerLogin),
                    QString::fromUtf8(DemoModel::SignerPassword));
                QVERIFY2(error.isEmpty(), qPrintable(error));
            }
        }
        const QString error = m_signedIn.start(server, 2 * BudgetMs, CQ::Test::SignedInApp::Ready::SignedIn);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QVERIFY(showsBoth());
        QVERIFY(opensWhatIsChosen(1, QStringLiteral("Second")));
        QVERIFY(opensWhatIsChosen(0, QStringLiteral("First")));
        m_signedIn.stop();

        // The application started anew over the same home folder and server.
        QProcess restarted;
        restarted.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(RestartedVariable), server);
        restarted.setProcessEnvironment(environment);
        restarted.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(RestartedCase)});
        QVERIFY(restarted.waitForStarted(CQ::Test::scaledMs(BudgetMs)));
        const bool ended = restarted.waitForFinished(CQ::Test::scaledMs(RestartBudgetMs));
        if (!ended)
            restarted.kill();
        const QByteArray output = restarted.readAll();
        QVERIFY2(ended && restarted.exitStatus() == QProcess::NormalExit && restarted.exitCode() == 0 &&
                     output.contains("PASS   : FirstLoadNotificationsTest::afterARestart()"),
                 output.constData());
    }

    // The run started anew (only with the variable set): both notifications are back from the
    // user's storage; each opens its own document; deleting the first leaves the second.
    void afterARestart()
    {
        if (serverFolder().isEmpty())
            QSKIP("run by twoDocumentsOfAFirstSignIn as a process of its own");
        const QString error =
            m_signedIn.start(serverFolder(), 2 * BudgetMs, CQ::Test::SignedInApp::Ready::SignedIn);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(showsBoth());
        QVERIFY(opensWhatIsChosen(1, QStringLiteral("Second")));

        NotificationsController* const controller = NotificationsController::getInstance().get();
        controller->deleteNotificationWithId(controller->notificationIdAtIndex(0));
        QVERIFY(Quick::waitFor([&] { return titles() == QStringList{SecondTitle}; }, BudgetMs));
        QVERIFY(opensWhatIsChosen(0, QStringLiteral("Second")));
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    // The popup opened from the top bar lists the two documents' notifications, oldest first.
    bool showsBoth()
    {
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        if (!main)
            return false;
        const QStringList both{FirstTitle, SecondTitle};
        if (!Quick::waitFor([&] { return titles().size() == 2; }, 2 * BudgetMs)) {
            qWarning() << "the list shows" << titles();
            return false;
        }
        if (titles() != both && titles() != QStringList{SecondTitle, FirstTitle}) {
            qWarning() << "the list shows" << titles();
            return false;
        }
        QQuickItem* const button = Quick::item(main, "notificationsButton");
        if (!button || !Quick::waitFor([&] { return main->isExposed(); }, BudgetMs) || !Quick::click(button))
            return false;
        QObject* const popup = Quick::findByName(main, QStringLiteral("notificationsPopup"));
        if (!popup || !Quick::waitForProperty(popup, "opened", true, BudgetMs))
            return false;
        const bool laidOut = Quick::waitFor([&] { return entries(main).size() == 2; }, BudgetMs);
        if (laidOut)
            (void)Quick::saveScreenshot(main, QStringLiteral("first-load-notifications.png"));
        const bool closed = QMetaObject::invokeMethod(popup, "close");
        return laidOut && closed && Quick::waitForProperty(popup, "opened", false, BudgetMs);
    }

    // The titles the list holds, in its order.
    static QStringList titles()
    {
        NotificationsController* const controller = NotificationsController::getInstance().get();
        QStringList shown;
        for (int row = 0; row < controller->rowCount(); ++row)
            shown << controller->data(controller->index(row), NotificationsController::TitleRole).toString();
        return shown;
    }

    // The popup's entries laid out, top first.
    static QList<QQuickItem*> entries(QQuickWindow* main)
    {
        QList<QQuickItem*> shown;
        for (QObject* object : Quick::findAllByName(main, QStringLiteral("notificationEntry"))) {
            auto* const entry = qobject_cast<QQuickItem*>(object);
            if (entry && entry->isVisible() && entry->width() > 0)
                shown << entry;
        }
        std::sort(shown.begin(), shown.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        return shown;
    }

    // The popup opened, a click on its entry `row` opens the document named `name` in the editor,
    // which is then closed.
    bool opensWhatIsChosen(int row, const QString& name)
    {
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        QQuickItem* const button = Quick::item(main, "notificationsButton");
        QObject* const popup = Quick::findByName(main, QStringLiteral("notificationsPopup"));
        if (!button || !popup || !Quick::click(button) ||
            !Quick::waitForProperty(popup, "opened", true, BudgetMs))
            return false;
        QList<QQuickItem*> shown;
        if (!Quick::waitFor(
                [&] {
                    shown = entries(main);
                    return shown.size() > row;
                },
                BudgetMs))
            return false;
        QSignalSpy asked(NotificationsController::getInstance().get(),
                         &NotificationsController::openDocumentWithId);
        if (!Quick::click(shown.at(row)) || asked.count() != 1)
            return false;
        std::shared_ptr<CQ::Document> document;
        const auto id = asked.at(0).at(0).value<CQ::Document::ID>();
        if (CQ::DocumentManager::getInstance()->getDocument(id, document) != CQ::Result::Ok || !document ||
            QString::fromStdString(document->getName()) != name) {
            qWarning() << "entry" << row << "opened"
                       << (document ? QString::fromStdString(document->getName()) : QString()) << "not"
                       << name;
            return false;
        }
        if (!Quick::waitFor([&] { return m_signedIn.app().editorWindow() != nullptr; }, LongBudgetMs))
            return false;
        QQuickWindow* const editor = m_signedIn.app().editorWindow();
        if (!Quick::waitFor([&] { return editor->isExposed() && editor->title() == name; }, LongBudgetMs))
            return false;
        // The user signs it and has filled nothing yet: the welcome window holds the editor.
        QObject* const welcome = Quick::openWelcome(editor, BudgetMs);
        if (!welcome || !Quick::startFromWelcome(editor, welcome, BudgetMs))
            return false;
        return Quick::click(Quick::item(editor, "editorCloseButton")) &&
               Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs);
    }

    QTemporaryDir m_folder;
    CQ::Test::SignedInApp m_signedIn;
};

CQ_SHELL_APP_TEST_MAIN(FirstLoadNotificationsTest)

#include "FirstLoadNotificationsTest.moc"
