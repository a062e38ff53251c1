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

namespace {

constexpr int BudgetMs = 30000;
constexpr int ServerBudgetMs = 60000;
constexpr int SignerBudgetMs = 240000;

// Set in the signer's process: the program runs the signer's side, on the document and field
// the other two name.
constexpr const char* SignerVariable = "CQ_SIGNING_FLOW_SIGNER";
constexpr const char* DocumentVariable = "CQ_SIGNING_FLOW_DOC";
constexpr const char* FieldVariable = "CQ_SIGNING_FLOW_FIELD";
// A file the author's process makes once the server holds the signer's finish: the signer's
// process keeps its session until then, as its queued changes leave only while it runs.
constexpr const char* ReleaseVariable = "CQ_SIGNING_FLOW_RELEASE";

// The server's field kinds and document states.
constexpr int ServerSignatureKind = 9;
constexpr int InSigning = 1;
constexpr int Completed = 2;

// Where the fields go (page fractions): apart, in the upper left of the first page (the open
// menu narrows the view).
constexpr CQ::Rect SignatureRect{0.08, 0.34, 0.3, 0.08};
constexpr CQ::Rect DateRect{0.08, 0.46, 0.3, 0.035};
constexpr CQ::Rect CheckmarkRect{0.08, 0.53, 0.05, 0.04};

QVariant read(QObject* object, const char* name)
{
    return object ? object->property(name) : QVariant();
}

// The value of `role` (by its QML name) in row `row` of `model`.
QVariant cell(const QAbstractItemModel* model, int row, const QByteArray& role)
{
    return model ? model->data(model->index(row, 0), model->roleNames().key(role, -1)) : QVariant();
}

// The row of `model` whose e-mail is `email`; -1 when none.
int rowWithEmail(const QAbstractItemModel* model, const QString& email)
{
    for (int row = 0; model && row < model->rowCount(); ++row) {
        if (cell(model, row, "email").toString() == email)
            return row;
    }
    return -1;
}

// Clicks row `row` of the list view `list` (scrolled into view first).
bool clickRow(QQuickItem* list, int row)
{
    if (!list)
        return false;
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
    return Quick::click(item);
}

// Moves field `id` to `rect` on its page, as a drag would: the frame first, then one kernel
// write. False when the frame is not there or out of view.
bool moveField(QQuickWindow* editor, TLDocumentController* controller, const QString& id,
               const CQ::Rect& rect)
{
    TLAnnotationItem* field = nullptr;
    if (!Quick::waitFor([&] { return (field = boundField(frameOf(editor, id))) != nullptr; }, BudgetMs))
        return false;
    TLItemFrame* const frame = frameOf(editor, id);
    const QRect wanted =
        EditorGeometry::frameFromKernel(rect, controller->pageSize(frame->property("pageIndex").toInt()));
    field->setAnnotationFrame(wanted);
    field->updateKernelRect(wanted);
    return frame->position() == QPointF(wanted.topLeft()) &&
           QRect(QPoint(0, 0), editor->size()).contains(centreOf(frame));
}

// Clicks the send button once it shows "Send".
bool clickSend(QQuickWindow* editor)
{
    QQuickItem* const button = Quick::item(editor, "sendButton");
    return button &&
           Quick::waitFor([&] { return button->isVisible() && read(button, "text").toString() == "Send"; },
                          BudgetMs) &&
           Quick::click(button);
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
        QQuickWindow* const main = m_app->mainWindow();
        QQuickItem* card = nullptr;
        QVERIFY(Quick::waitFor(
            [&] {
                const QStringList names = Quick::documentNames(main);
                const int row = names.indexOf(QString::fromUtf8(DemoModel::SeedDocumentName));
                card = row >= 0 ? Quick::documentCells(main)[static_cast<std::size_t>(row)] : nullptr;
                return card != nullptr;
            },
            ServerBudgetMs));
        QTest::mouseDClick(main, Qt::LeftButton, {},
                           card->mapToScene(QPointF(card->width() / 2, card->height() / 3)).toPoint());
        QQuickWindow* editor = nullptr;
        QVERIFY(Quick::waitFor(
            [&] {
                editor = m_app->editorWindow();
                return editor && editor->isExposed() && boundField(frameOf(editor, m_field)) != nullptr;
            },
            ServerBudgetMs));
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
        const QString release =
            QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(ReleaseVariable));
        QVERIFY2(Quick::waitFor([&] { return QFileInfo::exists(release); }, ServerBudgetMs),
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
        QVERIFY(moveField(editor, app.docController(), signatureId, SignatureRect));
        const QString dateId = placeFor(
            editor, palette, 2, [](const QAbstractItemModel*) { return ChooseSignerController::MeRow; });
        QVERIFY(!dateId.isEmpty());
        QVERIFY(moveField(editor, app.docController(), dateId, DateRect));
        const QString checkmarkId = placeFor(
            editor, palette, 3, [](const QAbstractItemModel*) { return ChooseSignerController::AnyoneRow; });
        QVERIFY(!checkmarkId.isEmpty());
        QVERIFY(moveField(editor, app.docController(), checkmarkId, CheckmarkRect));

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
        QVERIFY2(Quick::waitFor([&] { return serverHolds(InSigning); }, ServerBudgetMs),
                 qPrintable(m_lastSeen));

        // The signer's process.
        const QString signerError = runSigner(signatureId, [&] { return serverHolds(Completed); });
        QVERIFY2(signerError.isEmpty(), qPrintable(signerError));
        QVERIFY2(serverHolds(Completed), qPrintable(m_lastSeen));

        // The author, once the change has been pulled.
        QVERIFY(Quick::waitFor([&] { return m_signedIn.seedDocument()->getState() == Completed; },
                               ServerBudgetMs));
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
    // Clicks the panel's row `row` (a field kind) and, in the signer dialog it opens, the row
    // `signerRow` picks from the dialog's rows (-1 while it is not there). The new field's
    // identifier; empty on failure.
    QString placeFor(QQuickWindow* editor, QQuickItem* palette, int row,
                     const std::function<int(const QAbstractItemModel*)>& signerRow)
    {
        QObject* const dialog = Quick::findByName(editor, QStringLiteral("chooseSignerDialog"));
        ChooseSignerController* const chooser = m_signedIn.app().infoController()->chooseSignerController();
        if (!dialog || !clickRow(palette, row) || !Quick::waitFor([&] { return isOpen(dialog); }, BudgetMs))
            return {};
        const QString id = chooser->annotationId();
        QQuickItem* const list = Quick::item(dialog, "signerList");
        int choice = -1;
        if (!Quick::waitFor(
                [&] {
                    choice = signerRow(chooser->contactsModel());
                    return !chooser->loading() &&
                           read(list, "count").toInt() > ChooseSignerController::AnyoneRow && choice >= 0;
                },
                BudgetMs) ||
            !clickRow(list, choice) || !Quick::waitFor([&] { return !isOpen(dialog); }, BudgetMs))
            return {};
        return id;
    }

    // Runs this program as the signer, with a home of its own, on the seed document and its
    // field `fieldId`; empty when it passed, else its output.
    // Runs the signer's process on `fieldId` until `finished` holds (then releases it) or it
    // ends by itself. Empty when it ended well.
    QString runSigner(const QString& fieldId, const std::function<bool()>& finished)
    {
        QTemporaryDir releaseFolder;
        if (!releaseFolder.isValid())
            return releaseFolder.errorString();
        const QString release = releaseFolder.filePath(QStringLiteral("release"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Not isolated: ShellTestEnvironment gives the signer a home and XDG folders of its own.
        environment.remove(QStringLiteral("CQ_ISOLATED_HOME"));
        environment.insert(QString::fromLatin1(ServerProfile::EnvironmentVariable),
                           m_signedIn.demo().profilePath());
        environment.insert(QString::fromLatin1(SignerVariable), QStringLiteral("1"));
        environment.insert(QString::fromLatin1(DocumentVariable),
                           QString::fromStdString(m_signedIn.seed().toString()));
        environment.insert(QString::fromLatin1(FieldVariable), fieldId);
        environment.insert(QString::fromLatin1(ReleaseVariable), release);
        QProcess signer;
        signer.setProcessEnvironment(environment);
        signer.setProcessChannelMode(QProcess::MergedChannels);
        signer.start(QCoreApplication::applicationFilePath(), QStringList{});
        if (!signer.waitForStarted(CQ::Test::waitMs()))
            return signer.errorString();
        // This loop keeps serving: the server's peers answer from their own threads, and the
        // author's session takes the signer's changes in.
        const auto running = [&] { return signer.state() != QProcess::NotRunning; };
        if (Quick::waitFor([&] { return !running() || finished(); }, SignerBudgetMs) && running()) {
            QFile released(release);
            if (!released.open(QIODevice::WriteOnly))
                return released.errorString();
        }
        const bool ended = Quick::waitFor([&] { return !running(); }, SignerBudgetMs);
        if (!ended) {
            signer.kill();
            signer.waitForFinished(CQ::Test::waitMs());
        }
        if (ended && signer.exitStatus() == QProcess::NormalExit && signer.exitCode() == 0)
            return {};
        // Its failures and warnings, without its debug lines.
        QStringList failures;
        const QStringList lines = QString::fromLocal8Bit(signer.readAll()).split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith(QLatin1String("FAIL!")) || lines[i].startsWith(QLatin1String("QWARN")) ||
                lines[i].startsWith(QLatin1String("   ")) || lines[i].contains(QLatin1String("Sanitizer")))
                failures.append(lines[i]);
        }
        return QStringLiteral("the signer's side failed (%1):\n%2")
            .arg(ended ? QStringLiteral("exit code %1").arg(signer.exitCode()) : QStringLiteral("timed out"))
            .arg(failures.join(QLatin1Char('\n')).left(4000));
    }

    // The server's seed document is in `state`, the signer is one of its signers and a
    // signature field is theirs. m_lastSeen says what it held last.
    bool serverHolds(int state)
    {
        const auto document = m_signedIn.demo().server().model().document(m_signedIn.seed());
        if (!document)
            return false;
        bool signer = false;
        for (const auto& user : document->message.participants())
            signer = signer || (user.user_id() == DemoModel::SignerUserID && user.role() == 3);
        bool signerField = false;
        for (const auto& field : document->message.fields()) {
            signerField = signerField || (field.field_type() == ServerSignatureKind &&
                                          field.assigned_user_id() == DemoModel::SignerUserID);
        }
        m_lastSeen = QStringLiteral("state %1, signer %2, signer's signature field %3")
                         .arg(document->message.state())
                         .arg(signer)
                         .arg(signerField);
        return document->message.state() == state && signer && signerField;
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
    if (QProcessEnvironment::systemEnvironment().contains(QString::fromLatin1(SignerVariable))) {
        SignerSide signer;
        return QTest::qExec(&signer, argc, argv);
    }
    SigningFlowEndToEndTest author;
    return QTest::qExec(&author, argc, argv);
}

#include "SigningFlowEndToEndTest.moc"
