// The signing flow end to end against the development server in process: the author places a
// signature field for the signer, a date field for themself and a check box for anyone, fills
// the date and sends; the signer, the same program run again with a home of its own, signs with
// sign-help and sends despite the empty check box; the server then holds the document completed,
// and the author's reopened editor shows it signed. Then the same with the author signed out
// while the signer signs: signed in again in the same process, every card is whole.
// Screenshots: signing-author-menu.png (the author's step menu before sending),
// signing-signer-welcome.png (the signer's welcome), signing-signer-started.png (the fields panel
// after Start), signing-signer-signhelp.png (sign-help on the signer's field) and
// signing-signer-page.png (the signer's filled page), the last four taken by the signer's process.
#include "App/AppController.h"
#include "Editor/EditorGeometry.h"
#include "Editor/Steps/ChooseSignerController.h"
#include "Editor/Steps/DocumentInfoController.h"
#include "Editor/Steps/TLDocumentInfoController.h"
#include "Editor/TLAnnotationItem.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLItemFrame.h"
#include "EditorWindowDriver.h"
#include "Lists/DocumentItemModel.h"
#include "Lists/DocumentsController.h"
#include "Models/ContactListModel.h"
#include "Services/ServerProfile.h"
#include "SigningFlow.h"
#include "documents/Annotation.h"
#include "documents/DocumentManager.h"
#include "lists/FixtureDocuments.h"
#include "records/Document.h"
#include "records/Rect.h"
#include "session/Session.h"
#include "support/DemoModel.h"
#include "support/QtWaits.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/MessageBoxWatcher.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <cstdint>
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
// Set in the signer's process when the document is not the seed: the name its card shows.
constexpr const char* NameVariable = "CQ_SIGNING_FLOW_NAME";

// The document the author sends while signed out for the signer's turn, and its fixture.
constexpr const char* AwayName = "Signed while away";
constexpr const char* AwayPdf = "three-pages.pdf";
constexpr std::uint32_t AwayPages = 3;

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
        m_name = environment.value(QString::fromLatin1(NameVariable),
                                   QString::fromUtf8(DemoModel::SeedDocumentName));
        QVERIFY(EditorGeometry::fieldId(m_field));
        const QString error = SigningFlow::startSigner(m_app, 4 * BudgetMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // The document is listed; opened, the menu is in Signing on the fields step (the hint is
    // Send at once: a signer of a document in signing), the welcome window greets, and after its
    // Start the fields panel shows and sign-help points at the signature field. Drawn and accepted, the field
    // is filled; Send warns about the check box nobody filled, and the warning's Yes sends: the editor closes
    // and the finish reaches the server.
    void signsWithSignHelpAndSends()
    {
        // As the user opens it: a double click on its card, which fetches the content first.
        QQuickWindow* const editor = SigningFlow::openFromList(
            *m_app, m_name,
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
        // The fields step is open with its panel: the signer's own fields.
        QVERIFY2(Quick::waitFor([&] { return Quick::shownStepPanel(editor) == "signerAnnotationsPanel"; },
                                BudgetMs),
                 qPrintable(Quick::shownStepPanel(editor)));
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("signing-signer-started.png")).isEmpty());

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
        // The helper's hint sits above the pages, covering nothing of them (the document's title).
        QQuickItem* const hint = Quick::item(editor, "signHelpHint");
        QQuickItem* const pages = Quick::item(editor, "documentScrollView");
        QVERIFY(hint && pages && hint->isVisible());
        const QRectF hintShown = hint->mapRectToScene(QRectF(0, 0, hint->width(), hint->height()));
        const QRectF pagesShown = pages->mapRectToScene(QRectF(0, 0, pages->width(), pages->height()));
        QVERIFY2(!hintShown.intersects(pagesShown), "the sign-help hint covers the pages");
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
    QString m_name;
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

        QString signatureId;
        QString dateId;
        placeFields(editor, signatureId, dateId);
        QVERIFY(!QTest::currentTestFailed());

        // Sent with the author's own date empty: the error, and nothing sent.
        MessageBoxWatcher boxes;
        QVERIFY(clickSend(editor));
        QVERIFY(Quick::waitFor([&] { return boxes.count() == 1; }, BudgetMs));
        QCOMPARE(boxes.lastTitle(), QStringLiteral("Attention!"));
        QCOMPARE(boxes.lastText(), QString::fromLatin1(Menu::FillAllText));
        QCOMPARE(menu->menuState(), Menu::Prepeared);
        QVERIFY(app.editorWindow() != nullptr);

        // The date filled.
        QVERIFY(fillDate(editor, dateId));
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
        const CQ::Document::ID& seed = m_signedIn.seed();
        QVERIFY2(Quick::waitFor([&] { return serverHolds(seed, SigningFlow::InSigning); }, ServerBudgetMs),
                 qPrintable(m_lastSeen));

        // The signer's process.
        const QString signerError = runSigner(seed, QString(), signatureId,
                                              [&] { return serverHolds(seed, SigningFlow::Completed); });
        QVERIFY2(signerError.isEmpty(), qPrintable(signerError));
        QVERIFY2(serverHolds(seed, SigningFlow::Completed), qPrintable(m_lastSeen));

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

    // As users go about it: the author sends a draft of their own from the editor and logs out;
    // the signer signs and sends meanwhile; the author signs in again in the same process. The
    // completed document's card shows its name, date, state and preview, and a selected card's
    // menu entries are enabled; the other cards are as whole as before.
    void authorSignedOutWhileSignerSignsSeesWholeCards()
    {
        AppController& app = m_signedIn.app();
        const QString name = QString::fromLatin1(AwayName);
        const QString pdf = m_folder.filePath(QStringLiteral("away.pdf"));
        QVERIFY(QFile::copy(CQ::Test::fixtureDocument(AwayPdf), pdf));
        CQ::Document::ID id;
        {
            const auto manager = CQ::DocumentManager::getInstance();
            QCOMPARE(manager->createDocument(CQ::PDF{pdf.toStdString(), {}}, AwayPages, CQ::Object::ID(), id),
                     CQ::Result::Ok);
            std::shared_ptr<CQ::Document> document;
            QCOMPARE(manager->getDocument(id, document), CQ::Result::Ok);
            QCOMPARE(document->changeName(AwayName), CQ::Result::Ok);
        }

        // Prepared and sent from the editor.
        QQuickWindow* const editor = Quick::openEditor(app, id, BudgetMs);
        QVERIFY(editor);
        QString signatureId;
        QString dateId;
        placeFields(editor, signatureId, dateId);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(fillDate(editor, dateId));
        QVERIFY(clickSend(editor));
        QVERIFY(Quick::waitFor([&] { return app.editorWindow() == nullptr; }, BudgetMs));
        QVERIFY2(Quick::waitFor([&] { return serverHolds(id, SigningFlow::InSigning); }, ServerBudgetMs),
                 qPrintable(m_lastSeen));
        QVERIFY(Quick::waitFor([] { return !CQ::Session::pendingEvents(); }, ServerBudgetMs));

        // Its card says so, with its preview; what every card shows.
        const QString waiting = name + QStringLiteral(": Waiting");
        QVERIFY2(Quick::waitFor([&] { return cardsOf(app.mainWindow()).contains(waiting); }, BudgetMs),
                 qPrintable(cardsOf(app.mainWindow()).join(QStringLiteral(", "))));
        QStringList want = cardsOf(app.mainWindow());
        want.replaceInStrings(waiting, name + QStringLiteral(": Completed"));
        want.sort();

        // Logged out while the signer signs and sends.
        QVERIFY(SigningFlow::logOut(app, BudgetMs));
        const QString signerError =
            runSigner(id, name, signatureId, [&] { return serverHolds(id, SigningFlow::Completed); });
        QVERIFY2(signerError.isEmpty(), qPrintable(signerError));

        // Signed in again: every card as whole as before once the finish has been pulled, the
        // sent one completed.
        const QString error = Quick::signInAsDemo(app, 4 * BudgetMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const auto sortedCards = [&] {
            QStringList cards = cardsOf(app.mainWindow());
            cards.sort();
            return cards;
        };
        QVERIFY2(Quick::waitFor([&] { return sortedCards() == want; }, ServerBudgetMs),
                 qPrintable(sortedCards().join(QStringLiteral(", ")) + QStringLiteral(" instead of ") +
                            want.join(QStringLiteral(", "))));
        DocumentItemModel* const model = app.documentsController()->itemModel();
        QCOMPARE(model->rowCount(), want.size());
        for (int row = 0; row < model->rowCount(); ++row) {
            model->deselectAllDocuments();
            model->selectDocument(row);
            const QModelIndex index = model->index(row, 0);
            const QString card = model->data(index, DocumentItemModel::NameRole).toString();
            QVERIFY2(Quick::waitFor(
                         [&] {
                             return model->data(index, DocumentItemModel::OpenEnabledRole).toBool() &&
                                    model->data(index, DocumentItemModel::CopyEnabledRole).toBool() &&
                                    model->data(index, DocumentItemModel::ExportEnabledRole).toBool();
                         },
                         BudgetMs),
                     qPrintable(card));
        }
        model->deselectAllDocuments();
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    // Adds the signer on the participants step, then places from the fields panel (each placement
    // asks who signs) a signature field for them, a date field for the author and a check box for
    // anyone; the signature's and the date's identifiers.
    void placeFields(QQuickWindow* editor, QString& signatureId, QString& dateId)
    {
        AppController& app = m_signedIn.app();
        Menu* const menu = app.infoController();
        QVERIFY(menu);
        // The participants step.
        QVERIFY(SigningFlow::addOnlySigner(editor, QString::fromUtf8(DemoModel::SignerLogin), BudgetMs));

        // The fields step: a signature for the signer, a date for the author, a check box for
        // anyone.
        QVERIFY(Quick::click(Quick::item(editor, "stepAnnotations")));
        QCOMPARE(menu->openedStep(), Menu::Annotations);
        QQuickItem* const palette = Quick::item(editor, "annotationsPanelList");
        QVERIFY(palette);
        QVERIFY(Quick::waitFor([&] { return read(palette, "count").toInt() == 5; }, BudgetMs));
        signatureId = placeFor(editor, palette, 0, [](const QAbstractItemModel* rows) {
            return rowWithEmail(rows, QString::fromUtf8(DemoModel::SignerLogin));
        });
        QVERIFY(!signatureId.isEmpty());
        QVERIFY(SigningFlow::moveField(editor, app.docController(), signatureId, SignatureRect, BudgetMs));
        dateId = placeFor(editor, palette, 2,
                          [](const QAbstractItemModel*) { return ChooseSignerController::MeRow; });
        QVERIFY(!dateId.isEmpty());
        QVERIFY(SigningFlow::moveField(editor, app.docController(), dateId, DateRect, BudgetMs));
        const QString checkmarkId = placeFor(
            editor, palette, 3, [](const QAbstractItemModel*) { return ChooseSignerController::AnyoneRow; });
        QVERIFY(!checkmarkId.isEmpty());
        QVERIFY(SigningFlow::moveField(editor, app.docController(), checkmarkId, CheckmarkRect, BudgetMs));
    }

    // Fills the date field `dateId` from its edit window; true once it holds a date.
    static bool fillDate(QQuickWindow* editor, const QString& dateId)
    {
        if (!openEdit(editor, dateId, "Edit", BudgetMs))
            return false;
        QObject* const dateWindow = Quick::findByName(editor, QStringLiteral("dateEditWindow"));
        return Quick::waitFor([&] { return isOpen(dateWindow); }, BudgetMs) &&
               Quick::click(Quick::item(dateWindow, "dateDay15")) &&
               Quick::waitFor([&] { return !isOpen(dateWindow); }, BudgetMs) &&
               !boundField(frameOf(editor, dateId))->annotation()->isEmpty();
    }

    // "name: date: state" of every card under the main window of `app`, in row order; an empty
    // text shows as "?".
    static QStringList cardsOf(QQuickWindow* main)
    {
        QStringList cards;
        if (!main)
            return cards;
        const auto text = [](QQuickItem* cell, const char* label) {
            QObject* const item = Quick::findByName(cell, QString::fromLatin1(label));
            const QString shown = item ? item->property("text").toString() : QString();
            return shown.isEmpty() ? QStringLiteral("?") : shown;
        };
        for (QQuickItem* const cell : Quick::documentCells(main)) {
            QObject* const preview = Quick::findByName(cell, QStringLiteral("previewImage"));
            const bool placeholder =
                !preview || preview->property("source").toString().startsWith(QLatin1String("qrc:"));
            cards << text(cell, "documentName") + QStringLiteral(": ") + text(cell, "documentState") +
                         (text(cell, "documentDate") == QStringLiteral("?") ? QStringLiteral(" (no date?)")
                                                                            : QString()) +
                         (placeholder ? QStringLiteral(" (no preview?)") : QString());
        }
        return cards;
    }

    // Places a field of the panel's row `row` for whom `signerRow` picks; its identifier.
    QString placeFor(QQuickWindow* editor, QQuickItem* palette, int row,
                     const std::function<int(const QAbstractItemModel*)>& signerRow)
    {
        return SigningFlow::placeFor(m_signedIn.app(), editor, palette, row, signerRow, BudgetMs);
    }

    // Runs the signer's process on field `fieldId` of `document` (its card named `name`, the
    // seed's when empty) until `finished` holds; empty when it ended well.
    QString runSigner(const CQ::Document::ID& document, const QString& name, const QString& fieldId,
                      const std::function<bool()>& finished)
    {
        std::vector<std::pair<QString, QString>> variables{
            {QString::fromLatin1(DocumentVariable), QString::fromStdString(document.toString())},
            {QString::fromLatin1(FieldVariable), fieldId}};
        if (!name.isEmpty())
            variables.emplace_back(QString::fromLatin1(NameVariable), name);
        return SigningFlow::runSigner(m_signedIn, variables, finished, SignerBudgetMs);
    }

    bool serverHolds(const CQ::Document::ID& document, int state)
    {
        return SigningFlow::serverHolds(m_signedIn, document, state, &m_lastSeen);
    }

    QTemporaryDir m_folder;
    CQ::Test::SignedInApp m_signedIn;
    QString m_lastSeen;
};

CQ_SIGNING_FLOW_TEST_MAIN(SignerSide, SigningFlowEndToEndTest)

#include "SigningFlowEndToEndTest.moc"
