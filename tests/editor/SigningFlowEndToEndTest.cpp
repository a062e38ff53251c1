// The signing flow end to end against the development server in process: the author places a
// signature field for the signer, a date field for themself and a check box for anyone, fills
// the date and sends; the signer, the same program run again with a home of its own, signs with
// sign-help and sends despite the empty check box; the server then holds the document completed,
// and the author's reopened editor shows it signed.
// Screenshots: signing-author-menu.png (the author's step menu before sending),
// signing-signer-welcome.png (the signer's welcome), signing-signer-signhelp.png (sign-help on the
// signer's field) and signing-signer-page.png (the signer's filled page), the last three taken by
// the signer's process.
#include "Editor/EditorGeometry.h"
#include "Editor/Steps/DocumentInfoController.h"
#include "Editor/Steps/TLDocumentInfoController.h"
#include "Editor/TLAnnotationItem.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLItemFrame.h"
#include "EditorWindowDriver.h"
#include "Lists/ChooseSignerController.h"
#include "Lists/ContactListModel.h"
#include "Shell/AppController.h"
#include "Shell/AppServices.h"
#include "Shell/ServerProfile.h"
#include "Shell/SettingsKeys.h"
#include "Shell/TLSettings.h"
#include "SigningFlow.h"
#include "documents/Annotation.h"
#include "records/Document.h"
#include "records/Rect.h"
#include "session/SessionImpl.h"
#include "support/DemoModel.h"
#include "support/QtWaits.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/MessageBoxWatcher.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <functional>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;
using CQ::Test::DemoModel;
using Quick::boundField;
using Quick::centreOf;
using Quick::drawStrokes;
using Quick::frameOf;
using Quick::isOpen;
using Quick::openEdit;
using Menu = TLDocumentInfoController;
namespace SigningFlow = CQ::Test::SigningFlow;
using SigningFlow::cell;
using SigningFlow::read;
using SigningFlow::rowWithEmail;

namespace {

constexpr int BudgetMs = 30000;
constexpr int ServerBudgetMs = 60000;
constexpr int SignerBudgetMs = 240000;

// Set in the signer's process: the document and field it signs.
constexpr const char* DocumentVariable = "CQ_SIGNING_FLOW_DOC";
constexpr const char* FieldVariable = "CQ_SIGNING_FLOW_FIELD";

// Where the fields go (page fractions): apart, in the upper left of the first page (the open
// menu narrows the view).
constexpr CQ::Rect SignatureRect{0.08, 0.34, 0.3, 0.08};
constexpr CQ::Rect DateRect{0.08, 0.46, 0.3, 0.035};
constexpr CQ::Rect CheckmarkRect{0.08, 0.53, 0.05, 0.04};

bool clickSend(QQuickWindow* editor)
{
    return SigningFlow::clickSend(editor, BudgetMs);
}

} // namespace

// The signer's side, in the second process: its own home (made by ShellTestEnvironment), the
// parent's server profile, sign-help on.
class SignerSide : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const auto document =
            EditorGeometry::fieldId(environment.value(QString::fromLatin1(DocumentVariable)));
        QVERIFY(document);
        m_document = *document;
        m_field = environment.value(QString::fromLatin1(FieldVariable));
        QVERIFY(EditorGeometry::fieldId(m_field));
        TLSettings::instance().setValue(QString::fromLatin1(SettingsKeys::UserHelper), true);
        // The kernel's session before the application's singletons (AppServices::fromProcess()
        // takes the server profile from the environment): singletons go in the reverse order at
        // exit, and the main menu's controller leaves the session as it goes.
        (void)CQ::SessionImpl::getInstance();
        m_app = std::make_unique<AppController>(AppServices::fromProcess());
        const QString error = Quick::signIn(*m_app, QString::fromUtf8(DemoModel::SignerLogin),
                                            QString::fromUtf8(DemoModel::SignerPassword), 4 * BudgetMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // The document is listed; opened, the menu is in Signing on the fields step (the hint is
    // Send at once: a signer of a document in signing), the welcome window greets, and sign-help
    // points at the signature field. Drawn and accepted, the field is filled; Send warns about
    // the check box nobody filled, and the warning's Yes sends: the editor closes and the finish
    // reaches the server.
    void signsWithSignHelpAndSends()
    {
        // As the user opens it: a double click on its card, which fetches the content first.
        QQuickWindow* const editor = SigningFlow::openFromList(
            *m_app, QString::fromUtf8(DemoModel::SeedDocumentName),
            [&](QQuickWindow* shown) { return boundField(frameOf(shown, m_field)) != nullptr; },
            ServerBudgetMs);
        QVERIFY(editor);
        Menu* const menu = m_app->infoController();
        QVERIFY(menu);
        QCOMPARE(menu->menuState(), Menu::Signing);
        QCOMPARE(menu->openedStep(), Menu::Annotations);
        QCOMPARE(menu->hintStep(), Menu::Send);

        QObject* const welcome = Quick::openWelcome(editor, BudgetMs);
        QVERIFY2(welcome, "no welcome window");
        QVERIFY(Quick::waitFor(
            [&] { return !read(Quick::item(welcome, "welcomeAuthor"), "text").toString().isEmpty(); },
            BudgetMs));
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("signing-signer-welcome.png")).isEmpty());
        QCOMPARE(read(Quick::item(welcome, "welcomeFieldCount"), "text").toString(),
                 QStringLiteral("You have 1 field to fill."));
        QVERIFY(Quick::startFromWelcome(editor, welcome, BudgetMs));

        TLDocumentController* const controller = m_app->docController();
        QVERIFY(Quick::waitFor([&] { return controller->isSignHelpMode(); }, BudgetMs));
        QVERIFY(Quick::waitFor([&] { return controller->nextAnnotationId() == m_field; }, BudgetMs));
        // The view leads to it: its frame is the one marked.
        QVERIFY(Quick::waitFor([&] { return controller->nextAnnotation() == frameOf(editor, m_field); },
                               BudgetMs));
        QVERIFY(Quick::waitFor(
            [&] {
                TLItemFrame* const frame = frameOf(editor, m_field);
                const QRectF shown = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
                return QRectF(0, 0, editor->width(), editor->height()).contains(shown);
            },
            BudgetMs));
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("signing-signer-signhelp.png")).isEmpty());

        QQuickItem* const paintView = Quick::openPaintView(editor, m_field, BudgetMs);
        QVERIFY(paintView);
        QObject* const paintWindow = Quick::findByName(editor, QStringLiteral("paintWindow"));
        drawStrokes(editor, paintView);
        // Whether to keep the drawing as the stored signature: no (the watcher's default).
        MessageBoxWatcher boxes;
        QVERIFY(Quick::click(Quick::item(paintWindow, "paintAcceptButton")));
        QVERIFY(Quick::waitFor([&] { return !isOpen(paintWindow); }, BudgetMs));
        TLAnnotationItem* const field = boundField(frameOf(editor, m_field));
        QVERIFY(field);
        QVERIFY(Quick::waitFor([&] { return !field->annotation()->isEmpty(); }, BudgetMs));
        QCOMPARE(menu->hintStep(), Menu::Send);
        QVERIFY(Quick::waitFor(
            [&] {
                return read(Quick::item(editor, "signHelpHintText"), "text").toString() ==
                       QStringLiteral("All your fields are filled. You can send the document.");
            },
            BudgetMs));
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("signing-signer-page.png")).isEmpty());

        // The check box for anyone is still empty: the warning, whose Yes sends.
        boxes.setNextAction([](QMessageBox* box) {
            auto* const yes = box->findChild<QAbstractButton*>(QStringLiteral("sendWarningYes"));
            if (yes)
                yes->click();
            else
                box->done(0);
        });
        const int shown = boxes.count();
        QVERIFY(clickSend(editor));
        QVERIFY(Quick::waitFor([&] { return boxes.count() == shown + 1; }, BudgetMs));
        QCOMPARE(boxes.lastTitle(), QStringLiteral("Attention!"));
        QCOMPARE(boxes.lastText(), QString::fromLatin1(Menu::IncompleteWarningText));
        QVERIFY(Quick::waitFor([&] { return m_app->editorWindow() == nullptr; }, BudgetMs));
        QVERIFY2(SigningFlow::waitForRelease(ServerBudgetMs),
                 "the author never saw the finish on the server");
    }

    void cleanupTestCase()
    {
        if (m_app)
            m_app->shutdown();
        m_app.reset();
    }

private:
    CQ::Document::ID m_document;
    QString m_field;
    std::unique_ptr<AppController> m_app;
};

class SigningFlowEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    // The demo account signs in; the seed document (a draft of its own) is local.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        const QString error = m_signedIn.start(m_folder.path(), 4 * BudgetMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // The author adds the signer and places from the fields panel (each placement asks who
    // signs) a signature field for them, a date field for themself and a check box for anyone.
    // Send with the date empty shows the error and sends nothing; with the date filled it sends:
    // the menu goes to Signing and the server holds the document in signing with the signer's
    // field. The signer's process signs and sends: the server holds it completed. Once the
    // change has reached the author, the reopened editor is in Signed on Finish, and the
    // information panel shows the signer as signed.
    void authorSendsSignerSignsAuthorSeesSigned()
    {
        AppController& app = m_signedIn.app();
        QQuickWindow* editor = Quick::openEditor(app, m_signedIn.seed(), BudgetMs);
        QVERIFY(editor);
        Menu* const menu = app.infoController();
        QVERIFY(menu);
        QCOMPARE(menu->menuState(), Menu::Prepeared);

        // The participants step.
        QVERIFY(Quick::click(Quick::item(editor, "stepParticipants")));
        QQuickItem* const signers = Quick::item(editor, "signersList");
        QVERIFY(signers);
        Quick::typeText(Quick::item(editor, "signerEmailField"), QString::fromUtf8(DemoModel::SignerLogin));
        QTest::keyClick(editor, Qt::Key_Return);
        QVERIFY(Quick::waitFor([&] { return read(signers, "count").toInt() == 1; }, BudgetMs));

        // The fields step: a signature for the signer, a date for the author, a check box for
        // anyone.
        QVERIFY(Quick::click(Quick::item(editor, "stepAnnotations")));
        QCOMPARE(menu->openedStep(), Menu::Annotations);
        QQuickItem* const palette = Quick::item(editor, "annotationsPanelList");
        QVERIFY(palette);
        QVERIFY(Quick::waitFor([&] { return read(palette, "count").toInt() == 5; }, BudgetMs));
        const QString signatureId = placeFor(editor, palette, 0, [](const QAbstractItemModel* rows) {
            return rowWithEmail(rows, QString::fromUtf8(DemoModel::SignerLogin));
        });
        QVERIFY(!signatureId.isEmpty());
        QVERIFY(SigningFlow::moveField(editor, app.docController(), signatureId, SignatureRect, BudgetMs));
        const QString dateId = placeFor(
            editor, palette, 2, [](const QAbstractItemModel*) { return ChooseSignerController::MeRow; });
        QVERIFY(!dateId.isEmpty());
        QVERIFY(SigningFlow::moveField(editor, app.docController(), dateId, DateRect, BudgetMs));
        const QString checkmarkId = placeFor(
            editor, palette, 3, [](const QAbstractItemModel*) { return ChooseSignerController::AnyoneRow; });
        QVERIFY(!checkmarkId.isEmpty());
        QVERIFY(SigningFlow::moveField(editor, app.docController(), checkmarkId, CheckmarkRect, BudgetMs));

        // Sent with the author's own date empty: the error, and nothing sent.
        MessageBoxWatcher boxes;
        QVERIFY(clickSend(editor));
        QVERIFY(Quick::waitFor([&] { return boxes.count() == 1; }, BudgetMs));
        QCOMPARE(boxes.lastTitle(), QStringLiteral("Attention!"));
        QCOMPARE(boxes.lastText(), QString::fromLatin1(Menu::FillAllText));
        QCOMPARE(menu->menuState(), Menu::Prepeared);
        QVERIFY(app.editorWindow() != nullptr);

        // The date filled.
        QVERIFY(openEdit(editor, dateId, "Edit", BudgetMs));
        QObject* const dateWindow = Quick::findByName(editor, QStringLiteral("dateEditWindow"));
        QVERIFY(Quick::waitFor([&] { return isOpen(dateWindow); }, BudgetMs));
        QVERIFY(Quick::click(Quick::item(dateWindow, "dateDay15")));
        QVERIFY(Quick::waitFor([&] { return !isOpen(dateWindow); }, BudgetMs));
        QVERIFY(!boundField(frameOf(editor, dateId))->annotation()->isEmpty());
        QCOMPARE(menu->hintStep(), Menu::Send);
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("signing-author-menu.png")).isEmpty());

        // Send: the menu moves on before the editor closes.
        std::optional<Menu::TLDocumentInfoMenuState> stateAtSend;
        const QMetaObject::Connection watch = connect(
            menu, &Menu::menuStateChanged, this, [&stateAtSend, menu] { stateAtSend = menu->menuState(); });
        QVERIFY(clickSend(editor));
        QVERIFY(Quick::waitFor([&] { return app.editorWindow() == nullptr; }, BudgetMs));
        disconnect(watch);
        QVERIFY(stateAtSend.has_value());
        QCOMPARE(*stateAtSend, Menu::Signing);
        QVERIFY2(Quick::waitFor([&] { return serverHolds(SigningFlow::InSigning); }, ServerBudgetMs),
                 qPrintable(m_lastSeen));

        // The signer's process.
        const QString signerError =
            runSigner(signatureId, [&] { return serverHolds(SigningFlow::Completed); });
        QVERIFY2(signerError.isEmpty(), qPrintable(signerError));
        QVERIFY2(serverHolds(SigningFlow::Completed), qPrintable(m_lastSeen));

        // The author, once the change has been pulled.
        QVERIFY(Quick::waitFor(
            [&] { return m_signedIn.seedDocument()->getState() == SigningFlow::Completed; }, ServerBudgetMs));
        editor = Quick::openEditor(app, m_signedIn.seed(), BudgetMs);
        QVERIFY(editor);
        Menu* const reopened = app.infoController();
        QCOMPARE(reopened->menuState(), Menu::Signed);
        QCOMPARE(reopened->hintStep(), Menu::Finish);
        QVERIFY(!Quick::item(editor, "stepAnnotations")->isVisible());
        QVERIFY(Quick::click(Quick::item(editor, "stepFinish")));
        QQuickItem* infoSigners = nullptr;
        QVERIFY(Quick::waitFor(
            [&] {
                infoSigners = Quick::item(editor, "infoSignersList");
                return infoSigners && read(infoSigners, "count").toInt() == 1;
            },
            BudgetMs));
        const QAbstractItemModel* const rows = reopened->documentInfoController()->signersModel();
        QCOMPARE(cell(rows, 0, "email").toString(), QString::fromUtf8(DemoModel::SignerLogin));
        QCOMPARE(cell(rows, 0, "status").toInt(), 4);
        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return app.editorWindow() == nullptr; }, BudgetMs));
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    // Places a field of the panel's row `row` for whom `signerRow` picks; its identifier.
    QString placeFor(QQuickWindow* editor, QQuickItem* palette, int row,
                     const std::function<int(const QAbstractItemModel*)>& signerRow)
    {
        return SigningFlow::placeFor(m_signedIn.app(), editor, palette, row, signerRow, BudgetMs);
    }

    // Runs the signer's process on `fieldId` until `finished` holds; empty when it ended well.
    QString runSigner(const QString& fieldId, const std::function<bool()>& finished)
    {
        return SigningFlow::runSigner(
            m_signedIn,
            {{QString::fromLatin1(DocumentVariable), QString::fromStdString(m_signedIn.seed().toString())},
             {QString::fromLatin1(FieldVariable), fieldId}},
            finished, SignerBudgetMs);
    }

    bool serverHolds(int state)
    {
        return SigningFlow::serverHolds(m_signedIn, m_signedIn.seed(), state, &m_lastSeen);
    }

    QTemporaryDir m_folder;
    CQ::Test::SignedInApp m_signedIn;
    QString m_lastSeen;
};

int main(int argc, char** argv)
{
    CQ::Test::ShellTestEnvironment environment;
    Shell::setApplicationIdentity();
    QApplication application(argc, argv);
    Shell::prepareApplication();
    if (QProcessEnvironment::systemEnvironment().contains(QString::fromLatin1(SigningFlow::SignerVariable))) {
        SignerSide signer;
        return QTest::qExec(&signer, argc, argv);
    }
    SigningFlowEndToEndTest author;
    return QTest::qExec(&author, argc, argv);
}

#include "SigningFlowEndToEndTest.moc"
