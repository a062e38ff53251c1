// A document another account sends reaches the notifications popup and opens
// from it; the signer choice invites by e-mail. The whole application against
// the development server in process, the other account a separate process
// (tests/shell/SecondDevice) with its own data folder and device.
#include "App/AppController.h"
#include "Editor/Steps/ChooseSignerController.h"
#include "Editor/Steps/TLDocumentInfoController.h"
#include "FixtureDocuments.h"
#include "Lists/NotificationsController.h"
#include "Main/MainMenuController.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "records/Document.h"
#include "support/DemoModel.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <algorithm>
#include <memory>
#include <set>

#include <QFile>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;
using CQ::Test::DemoModel;

namespace {

constexpr int BudgetMs = 30000;
// From the other account's send to the button showing new notifications.
constexpr int NoticeBudgetMs = 20000;
// Download and editor, or the invitation reaching the server.
constexpr int LongBudgetMs = 60000;
// SecondDevice signs in, makes its first pass, creates, uploads and sends.
constexpr int SecondDeviceBudgetMs = 150000;

// A QML expression over `item`, as its own bindings read it.
QVariant evaluate(QObject* item, const QString& expression)
{
    QQmlExpression reader(qmlContext(item), item, expression);
    return reader.evaluate();
}

QString iconOf(QObject* button)
{
    return evaluate(button, QStringLiteral("icon.source.toString()")).toString();
}

} // namespace

class NotificationsEndToEndTest final : public QObject
{
    Q_OBJECT

private slots:
    // The demo account is signed in here and its push stream is open.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(m_files.isValid());
        // The push brings only what is published once this session's stream
        // is open (the subscription follows the first pass).
        const QString error = m_signedIn.start(m_folder.path() + QStringLiteral("/server"), 2 * BudgetMs,
                                               CQ::Test::SignedInApp::Ready::PushStreamOpen);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // The second account sends "Q3" with a field for the user: the button
    // turns to new within the notice budget and the popup reads the shared
    // title; choosing it shows the documents screen, downloads the document
    // and opens it in the editor.
    void sharedDocumentNotifiesAndOpens()
    {
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        QVERIFY(main);
        MainMenuController* const menu = MainMenuController::getInstance().get();
        menu->setSelectedScreenIndex(4);
        QQuickItem* const button = Quick::item(main, "notificationsButton");
        QVERIFY(button);
        QVERIFY2(iconOf(button) == QLatin1String("qrc:/Images/iconNotifications"),
                 qPrintable(iconOf(button)));

        const QString pdf = m_files.filePath(QStringLiteral("Q3.pdf"));
        QVERIFY(QFile::copy(CQ::Test::fixtureDocument("three-pages.pdf"), pdf));
        const QString deviceError = Quick::runSecondDevice(
            QStringLiteral(CQ_SECOND_DEVICE), m_signedIn.demo(), m_folder.path() + QStringLiteral("/second"),
            QStringLiteral("second-signer"),
            {QStringLiteral("send"), QStringLiteral("--pdf"), pdf, QStringLiteral("--to"),
             QString::fromUtf8(DemoModel::DemoLogin)},
            SecondDeviceBudgetMs, QString::fromUtf8(DemoModel::SignerLogin),
            QString::fromUtf8(DemoModel::SignerPassword));
        QVERIFY2(deviceError.isEmpty(), qPrintable(deviceError));

        QVERIFY2(Quick::waitFor(
                     [&] { return iconOf(button) == QLatin1String("qrc:/Images/iconNotificationsNew"); },
                     NoticeBudgetMs),
                 qPrintable(iconOf(button)));
        QVERIFY(Quick::waitFor([&] { return main->isExposed(); }, 5000));
        QVERIFY(Quick::click(button));
        QObject* const popup = Quick::findByName(main, QStringLiteral("notificationsPopup"));
        QVERIFY(popup);
        QVERIFY(Quick::waitForProperty(popup, "opened", true, BudgetMs));
        QQuickItem* entry = nullptr;
        QVERIFY(Quick::waitFor(
            [&] {
                entry = firstEntry(main);
                return entry != nullptr;
            },
            BudgetMs));
        QCOMPARE(Quick::findByName(entry, QStringLiteral("notificationTitle"))->property("text").toString(),
                 QStringLiteral("Second Signer has shared the \"Q3\" document with you."));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("notifications-popup.png")).isEmpty());

        // Taken before the click: the open starts the download at once, and
        // on loopback it may end before the click returns.
        const std::set<CQ::Document::ID> localBefore = localPdfs();
        QSignalSpy asked(NotificationsController::getInstance().get(),
                         &NotificationsController::openDocumentWithId);
        QVERIFY(Quick::click(entry));
        QCOMPARE(menu->selectedScreenIndex(), 0u);
        QCOMPARE(asked.count(), 1);
        const auto q3 = asked.at(0).at(0).value<CQ::Document::ID>();
        // Not on this device before: the open has to download it first.
        QVERIFY(localBefore.count(q3) == 0);
        QVERIFY2(Quick::waitFor([&] { return m_signedIn.app().editorWindow() != nullptr; }, LongBudgetMs),
                 "no editor");
        QQuickWindow* const editor = m_signedIn.app().editorWindow();
        QVERIFY(Quick::waitFor([&] { return editor->isExposed() && editor->title() == QLatin1String("Q3"); },
                               LongBudgetMs));
        QVERIFY(pdfLocal(q3));
        // The user signs Q3 and has filled nothing yet: the welcome window
        // comes first and holds the editor until Start.
        QObject* const welcome = Quick::openWelcome(editor, BudgetMs);
        QVERIFY2(welcome, "no welcome window");
        QVERIFY(Quick::startFromWelcome(editor, welcome, BudgetMs));
        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs));
    }

    // On the seed document (a draft of the user's), the signer choice
    // invites the second account by e-mail; the server then lists that
    // account as a signer of the seed.
    void signerChoiceInvitesByEmail()
    {
        std::shared_ptr<CQ::Document> seed;
        const QString fetchError = m_signedIn.demo().fetchSeed(seed, 3 * BudgetMs);
        QVERIFY2(fetchError.isEmpty(), qPrintable(fetchError));
        const CQ::Document::ID seedId = seed->getID();
        seed.reset();

        m_signedIn.app().onOpenDocument(seedId);
        QVERIFY2(Quick::waitFor([&] { return m_signedIn.app().editorWindow() != nullptr; }, BudgetMs),
                 "no editor");
        ChooseSignerController* const choose = m_signedIn.app().infoController()->chooseSignerController();
        QSignalSpy added(choose, &ChooseSignerController::addParticipantSuccess);
        QSignalSpy refused(choose, &ChooseSignerController::addParticipantError);
        choose->addNewParticipant(QString::fromUtf8(DemoModel::SignerLogin));
        QVERIFY2(Quick::waitFor([&] { return !added.isEmpty() || !refused.isEmpty(); }, BudgetMs),
                 "no answer to the invitation");
        QVERIFY2(refused.isEmpty(), qPrintable(refused.value(0).value(0).toString()));
        QCOMPARE(added.count(), 1);

        QVERIFY(Quick::click(Quick::item(m_signedIn.app().editorWindow(), "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs));
        QVERIFY2(Quick::waitFor([&] { return serverListsSigner(seedId); }, LongBudgetMs),
                 "the server does not list the second account as a signer of the seed document");
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    // The first entry of the popup's list (row 0), once it is laid out.
    static QQuickItem* firstEntry(QQuickWindow* main)
    {
        QQuickItem* first = nullptr;
        for (QObject* object : Quick::findAllByName(main, QStringLiteral("notificationEntry"))) {
            auto* const entry = qobject_cast<QQuickItem*>(object);
            if (entry && entry->isVisible() && entry->width() > 0 && (!first || entry->y() < first->y()))
                first = entry;
        }
        return first;
    }

    static bool pdfLocal(const CQ::Document::ID& id)
    {
        std::shared_ptr<CQ::Document> document;
        return CQ::DocumentManager::getInstance()->getDocument(id, document) == CQ::Result::Ok && document &&
               document->getContent()->isPdfLocal();
    }

    // The documents whose PDF is on this device now.
    static std::set<CQ::Document::ID> localPdfs()
    {
        std::vector<CQ::Object::ID> ids;
        std::set<CQ::Document::ID> local;
        if (CQ::DocumentManager::getInstance()->getDocumentIDs(ids) != CQ::Result::Ok)
            return local;
        for (const CQ::Object::ID& id : ids)
            if (pdfLocal(id))
                local.insert(id);
        return local;
    }

    bool serverListsSigner(const CQ::Document::ID& seedId)
    {
        const auto document = m_signedIn.demo().server().model().document(seedId);
        if (!document)
            return false;
        const auto& participants = document->message.participants();
        return std::any_of(participants.begin(), participants.end(), [](const auto& user) {
            return user.user_id() == DemoModel::SignerUserID && user.role() == 3;
        });
    }

    QTemporaryDir m_folder;
    QTemporaryDir m_files;
    CQ::Test::SignedInApp m_signedIn;
};

CQ_SHELL_APP_TEST_MAIN(NotificationsEndToEndTest)

#include "NotificationsEndToEndTest.moc"
