// The whole application against the development server in process: sign-in
// through the login window, the main window with the demo account's list,
// then the logout through the user menu; two accounts taking turns in one
// run, each seeing its own list, screen and log.
#include "App/AppController.h"
#include "Lists/DocumentItemModel.h"
#include "Lists/DocumentsController.h"
#include "Main/MainMenuController.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentParticipantManager.h"
#include "documents/SignatureAnnotation.h"
#include "lists/FixtureDocuments.h"
#include "records/AnnotationData.h"
#include "records/ContactInfo.h"
#include "session/Contacts.h"
#include "session/Session.h"
#include "support/DemoModel.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/MessageLog.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <QFile>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;

namespace {

constexpr int SignInBudgetMs = 30000;
constexpr const char* SentName = "Sent for signing";
constexpr std::uint32_t SentPages = 3; // three-pages.pdf

// The signed-in user's own changes have reached the server.
bool pushed(int timeoutMs)
{
    return Quick::waitFor([] { return !CQ::Session::pendingEvents(); }, timeoutMs);
}

// What the user does in the application to send: a document from `pdf`
// named `name`, `signer` invited with one signature field on the first
// page, sent; in this process's kernel. Empty on success, else what failed.
QString sendForSigning(const QString& pdf, const QString& name, const QString& signer, CQ::Document::ID& id)
{
    const auto manager = CQ::DocumentManager::getInstance();
    if (manager->createDocument(CQ::PDF{pdf.toStdString(), {}}, SentPages, CQ::Object::ID(), id) !=
        CQ::Result::Ok)
        return QStringLiteral("the document was not created");
    std::shared_ptr<CQ::Document> document;
    if (manager->getDocument(id, document) != CQ::Result::Ok ||
        document->changeName(name.toStdString()) != CQ::Result::Ok)
        return QStringLiteral("the document was not named");
    CQ::ContactInfo contact;
    contact.email = signer.toStdString();
    CQ::DocumentParticipant participant;
    participant.id = CQ::Contacts::getInstance()->saveContact(contact, false);
    participant.role = CQ::DocumentParticipant::RoleSigner;
    if (participant.id.isNone() ||
        document->getParticipantManager()->inviteParticipant(participant) != CQ::Result::Ok)
        return QStringLiteral("the signer was not invited");
    CQ::Object::ID field;
    if (document->getContent()->getAnnotationStore()->createAnnotation(
            CQ::AnnotationData::TypeSignature, 0, participant.id, CQ::Rect{0.1, 0.8, 0.3, 0.08}, field) !=
        CQ::Result::Ok)
        return QStringLiteral("the signature field was not placed");
    if (manager->finishSigningDocument(id) != CQ::Result::Ok)
        return QStringLiteral("the document was not sent");
    return {};
}

// What the signer does in the application: the document's content fetched,
// their signature field filled with an image drawn in `folder`, their turn
// finished; in this process's kernel.
QString signAsSigner(const CQ::Document::ID& id, const QString& signer, const QString& folder, int timeoutMs)
{
    const auto manager = CQ::DocumentManager::getInstance();
    std::shared_ptr<CQ::Document> document;
    if (!Quick::waitFor([&] { return manager->getDocument(id, document) == CQ::Result::Ok; }, timeoutMs))
        return QStringLiteral("the signer has no such document");
    const CQ::Result fetched = document->fetchContent();
    if (fetched != CQ::Result::Ok && fetched != CQ::Result::NoChange)
        return QStringLiteral("fetchContent: %1").arg(static_cast<int>(fetched));
    if (!Quick::waitFor([&] { return document->getContent() && document->getContent()->isPdfLocal(); },
                        timeoutMs))
        return QStringLiteral("the content did not arrive");
    QImage image(240, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawLine(10, 60, 230, 20);
    painter.end();
    const QString signature = folder + QStringLiteral("/signature.png");
    if (!image.save(signature, "PNG"))
        return QStringLiteral("the signature was not drawn");
    std::int64_t user = 0;
    if (CQ::Session::getUserID(user) != CQ::Result::Ok)
        return QStringLiteral("no user");
    const auto mine = {CQ::DocumentParticipant::ID::fromUser(user),
                       CQ::DocumentParticipant::ID::fromEmail(signer.toStdString())};
    const auto store = document->getContent()->getAnnotationStore();
    int filled = 0;
    for (std::uint32_t page = 0; page < SentPages; ++page) {
        std::vector<CQ::Object::ID> fields;
        if (store->getAnnotationIDsOnPage(page, fields) != CQ::Result::Ok)
            return QStringLiteral("the fields cannot be read");
        for (const CQ::Object::ID& fieldID : fields) {
            std::shared_ptr<CQ::Annotation> field;
            if (store->getAnnotation(fieldID, field) != CQ::Result::Ok)
                return QStringLiteral("a field cannot be read");
            const auto owner = field->getOwner();
            const auto image = std::dynamic_pointer_cast<CQ::SignatureAnnotation>(field);
            if (!image || std::find(mine.begin(), mine.end(), owner) == mine.end())
                continue;
            if (image->setImage(signature.toStdString()) != CQ::Result::Ok)
                return QStringLiteral("the signature field was not filled");
            ++filled;
        }
    }
    if (filled == 0)
        return QStringLiteral("no signature field of the signer");
    if (manager->finishSigningDocument(id) != CQ::Result::Ok)
        return QStringLiteral("the signing turn was not finished");
    return {};
}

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

// The state labels of the cards under `root`, in row order.
QStringList documentStates(QObject* root)
{
    QStringList states;
    for (QQuickItem* cell : Quick::documentCells(root)) {
        QObject* const label = Quick::findByName(cell, QStringLiteral("documentState"));
        states << (label ? label->property("text").toString() : QString());
    }
    return states;
}

// "name: state" of every card, for a failure's message.
QString cardsOf(QObject* root)
{
    const QStringList names = Quick::documentNames(root);
    const QStringList states = documentStates(root);
    QStringList cards;
    for (int i = 0; i < names.size(); ++i)
        cards << names.at(i) + QStringLiteral(": ") + states.value(i);
    return cards.join(QStringLiteral(", "));
}

// The main window of `app` shows exactly the cards `want` ("name: state"),
// in this order.
bool showsCards(AppController& app, const QStringList& want, int timeoutMs)
{
    return Quick::waitFor(
        [&] { return app.mainWindow() && cardsOf(app.mainWindow()) == want.join(QStringLiteral(", ")); },
        timeoutMs);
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
        m_started = true;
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

    // The demo account sends a document to the second account, which signs
    // it; the accounts take turns in this one process, each acting in it. Each sign-in opens on
    // the documents screen with no filter, search or selection of the one
    // before, every card shows its name and state, a selected card's menu
    // entries follow its state, and the log holds no closing line while the
    // application runs on. The author's last list is saved as a screenshot.
    void accountsTakeTurnsInOneRun()
    {
        CQ::Test::MessageLog log;
        if (!m_started) {
            const QString error =
                m_signedIn.start(m_folder.path(), SignInBudgetMs, CQ::Test::SignedInApp::Ready::SignedIn);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            m_started = true;
        }
        AppController& app = m_signedIn.app();
        MainMenuController* const menu = MainMenuController::getInstance().get();
        if (app.mainWindow())
            QVERIFY(logOut(app));
        const QString seed = QString::fromUtf8(CQ::Test::DemoModel::SeedDocumentName);
        const QString sent = QString::fromUtf8(SentName);
        const QString signer = QString::fromUtf8(CQ::Test::DemoModel::SignerLogin);
        const QString signerPassword = QString::fromUtf8(CQ::Test::DemoModel::SignerPassword);

        // The author sends.
        QString error = Quick::signInAsDemo(app, SignInBudgetMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(Quick::waitFor([&] { return menu->syncState() == MainMenuController::Sync_Completed; },
                               SignInBudgetMs));
        const QString pdf = m_folder.filePath(sent + QStringLiteral(".pdf"));
        QVERIFY(QFile::copy(CQ::Test::fixtureDocument("three-pages.pdf"), pdf));
        CQ::Document::ID sentID;
        error = sendForSigning(pdf, sent, signer, sentID);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(showsCards(app, {sent + QStringLiteral(": Waiting"), seed + QStringLiteral(": Draft")},
                            SignInBudgetMs),
                 qPrintable(cardsOf(app.mainWindow())));
        checkMenus(app, {QStringLiteral("Waiting"), QStringLiteral("Draft")});
        QVERIFY(pushed(SignInBudgetMs));

        // What the author leaves behind: another screen, a search, a filter
        // and a selection.
        DocumentsController* const documents = app.documentsController();
        documents->itemModel()->selectDocument(0);
        documents->setFilterBySigningState(DocumentsController::WaitingForOthers);
        documents->itemModel()->selectDocument(0);
        menu->setSearchString(QStringLiteral("Sent"));
        menu->setSelectedScreenIndex(1);

        // The signer: their own screen and list, then they sign elsewhere.
        QVERIFY(logOut(app));
        error = Quick::signIn(app, signer, signerPassword, SignInBudgetMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        checkFreshStart(app);
        QVERIFY2(showsCards(app, {sent + QStringLiteral(": Waiting for me")}, SignInBudgetMs),
                 qPrintable(cardsOf(app.mainWindow())));
        checkMenus(app, {QStringLiteral("Waiting for me")});
        error = signAsSigner(sentID, signer, m_folder.path(), SignInBudgetMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(showsCards(app, {sent + QStringLiteral(": Completed")}, SignInBudgetMs),
                 qPrintable(cardsOf(app.mainWindow())));
        QVERIFY(pushed(SignInBudgetMs));
        menu->setSelectedScreenIndex(2);

        // The author again: the completed document is a whole card.
        QVERIFY(logOut(app));
        error = Quick::signInAsDemo(app, SignInBudgetMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        checkFreshStart(app);
        QVERIFY2(showsCards(app, {sent + QStringLiteral(": Completed"), seed + QStringLiteral(": Draft")},
                            SignInBudgetMs),
                 qPrintable(cardsOf(app.mainWindow())));
        checkMenus(app, {QStringLiteral("Completed"), QStringLiteral("Draft")});
        QQuickWindow* const authorMain = app.mainWindow();
        QVERIFY(Quick::waitFor([&] { return authorMain->isExposed(); }, 5000));
        QVERIFY(!Quick::saveScreenshot(authorMain, QStringLiteral("main-window-documents.png")).isEmpty());

        // Sign-ins and logouts are no end of the application.
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(QLatin1String("Application closed correctly!")), qPrintable(line));
    }

    // The application's exit routine, with the author still signed in,
    // ends the kernel's synchronisation as a logout does: the event pump
    // takes no work and runs no thread, and no pass starts. (Checked before
    // the development server goes: its test wiring resets the pump.)
    void cleanupTestCase()
    {
        if (m_started) {
            m_signedIn.app().shutdown();
            const auto pump = CQ::ProtoEventer::getInstance();
            QVERIFY(pump->isClosed());
            QCOMPARE(pump->flags() & CQ::ProtoEventer::ThreadMask, 0);
            QCOMPARE(pump->outgoingTaskCount() + pump->incomingTaskCount(), 0);
            QCOMPARE(CQ::Session::startSync(), CQ::Result::Busy);
        }
        m_signedIn.stop();
    }

private:
    // The user menu's logout, confirmed: true once the login window is back
    // and the session signed out.
    bool logOut(AppController& app)
    {
        QQuickWindow* const main = app.mainWindow();
        if (!Quick::waitFor([&] { return main->isExposed(); }, SignInBudgetMs) ||
            !Quick::click(Quick::item(main, "userButton")))
            return false;
        QObject* const userMenu = Quick::findByName(main, QStringLiteral("userMenu"));
        if (!userMenu || !Quick::waitForProperty(userMenu, "opened", true, 5000) ||
            !Quick::click(Quick::item(userMenu, "logoutItem")))
            return false;
        QObject* const question = Quick::findByName(main, QStringLiteral("logoutDialog"));
        if (!question || !Quick::waitForProperty(question, "opened", true, 5000) ||
            !Quick::click(buttonByText(question->property("footer").value<QQuickItem*>(), "Yes")))
            return false;
        return Quick::waitFor([&] { return app.loginWindow() != nullptr && app.mainWindow() == nullptr; },
                              SignInBudgetMs) &&
               Quick::waitFor([&] { return CQ::Session::state() == 0; }, SignInBudgetMs);
    }

    // A sign-in starts on the documents screen, all documents, no search and
    // nothing selected.
    void checkFreshStart(AppController& app)
    {
        MainMenuController* const menu = MainMenuController::getInstance().get();
        QCOMPARE(menu->selectedScreenIndex(), 0u);
        QCOMPARE(menu->searchString(), QString());
        DocumentsController* const documents = app.documentsController();
        QCOMPARE(documents->documentsType(), static_cast<int>(DocumentsController::Documents));
        QCOMPARE(documents->filterBySigningState(), DocumentsController::AllDocuments);
        QCOMPARE(documents->itemModel()->selectedItemsCount(), 0);
        QObject* const form = Quick::findByName(app.mainWindow(), QStringLiteral("documentsView"));
        QVERIFY(form != nullptr);
    }

    // Each card selected alone: open is offered, export only for what may be
    // exported (not a document in signing), copy always; `states` per row.
    void checkMenus(AppController& app, const QStringList& states)
    {
        DocumentItemModel* const model = app.documentsController()->itemModel();
        QCOMPARE(model->rowCount(), states.size());
        for (int row = 0; row < states.size(); ++row) {
            model->deselectAllDocuments();
            model->selectDocument(row);
            const QModelIndex index = model->index(row, 0);
            const bool exportable = !states.at(row).startsWith(QLatin1String("Waiting"));
            QVERIFY(Quick::waitFor(
                [&] {
                    return model->data(index, DocumentItemModel::OpenEnabledRole).toBool() &&
                           model->data(index, DocumentItemModel::CopyEnabledRole).toBool() &&
                           model->data(index, DocumentItemModel::ExportEnabledRole).toBool() == exportable;
                },
                SignInBudgetMs));
            QVERIFY(!model->data(index, DocumentItemModel::NameRole).toString().isEmpty());
            QVERIFY(model->data(index, DocumentItemModel::CreationDateRole).toDateTime().isValid());
        }
        model->deselectAllDocuments();
    }

    bool m_started = false;
    QTemporaryDir m_folder;
    CQ::Test::SignedInApp m_signedIn;
};

CQ_SHELL_APP_TEST_MAIN(EndToEndTest)

#include "EndToEndTest.moc"
