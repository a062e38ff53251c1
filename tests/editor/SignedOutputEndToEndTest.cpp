// What the editor showed is what is exported and printed, end to end against the development
// server in process: the author places for the signer a signature, a date left untouched, a text
// and a check box, and sends; the signer, the same program run again with a home and the
// settings of a new user, is welcomed by the author's real name, taken by Start to the first
// field to fill, draws the signature, types a text with non-ASCII characters, ticks the box (a
// double click, as the other fields were filled; the page shows the tick at once) and sends. The author, left
// alone, sees the values come, exports the document from the documents screen and prints it to a file through
// the editor's Print: pdftotext gives the text and the date as the editor shows them (the text, too large for
// its field at its own size, shown whole and smaller on both sides), every field has its ink in its own box
// and none around it on both, and the printed page is at 300 dpi or more. Screenshots:
// signed-output-welcome.png, signed-output-lead-1.png and signed-output-signer.png (the signer's welcome, the
// field Start leads to and the filled page, taken by the signer's process), signed-output-author.png (the
// author's filled page).
#include "App/AppController.h"
#include "Editor/EditorDates.h"
#include "Editor/EditorGeometry.h"
#include "Editor/Printing/PrintPlan.h"
#include "Editor/Steps/ChooseSignerController.h"
#include "Editor/Steps/TLDocumentInfoController.h"
#include "Editor/TLAnnotationItem.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLItemFrame.h"
#include "EditorWindowDriver.h"
#include "PrintTestSupport.h"
#include "SigningFlow.h"
#include "documents/Annotation.h"
#include "documents/CheckboxAnnotation.h"
#include "records/Document.h"
#include "records/Rect.h"
#include "support/DemoModel.h"
#include "support/PageRaster.h"
#include "support/QtWaits.h"
#include "support/RunProgram.h"
#include "support/shell/DemoServerSession.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/MessageBoxWatcher.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <memory>
#include <optional>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace Quick = CQ::Test::Quick;
namespace SigningFlow = CQ::Test::SigningFlow;
using CQ::Test::DemoModel;
using Quick::boundField;
using Quick::centreOf;
using Quick::frameOf;
using Quick::isOpen;
using SigningFlow::read;
using Menu = TLDocumentInfoController;

namespace {

constexpr int BudgetMs = 30000;
constexpr int ServerBudgetMs = 60000;
constexpr int SignerBudgetMs = 240000;

// Set in the signer's process: the fields to fill (signature, date, text, check box, by
// identifier, comma-separated) and the author's name as the welcome must give it.
constexpr const char* FieldsVariable = "CQ_SIGNED_OUTPUT_FIELDS";
constexpr const char* AuthorVariable = "CQ_SIGNED_OUTPUT_AUTHOR";

// The panel's rows of the field kinds.
constexpr int SignatureRow = 0;
constexpr int DateRow = 2;
constexpr int CheckboxRow = 3;
constexpr int TextRow = 4;

// Where the fields go (page fractions): one under the other below the page's own text, in the
// part of the page the open menu leaves in view, far enough apart that each box's ring of
// blank paper is clear of the others.
constexpr CQ::Rect SignatureRect{0.08, 0.34, 0.3, 0.08};
constexpr CQ::Rect DateRect{0.08, 0.46, 0.3, 0.035};
// The text field has the size the editor gives a new one (a fifth of the page's width, a fifth
// of that high), too small for the typed name at the field's 12 points.
constexpr CQ::Rect TextRect{0.08, 0.53, 0.2, 0.2 * 612 / 5 / 792};
constexpr CQ::Rect CheckboxRect{0.08, 0.60, 0.05, 0.04};

// Letter paper without margins at 72 dpi, as the fake print dialog sets the printer up.
const QRectF Paper(0, 0, 612, 792);
// Around a field's box: the first pixels may take the edge's rounding and anti-aliasing; the
// ring past them must stay free of ink.
constexpr int EdgeSlack = 2;
constexpr int RingWidth = 6;
constexpr int LeastInk = 20;

QString typedText()
{
    return QStringLiteral("Zoë Ångström – Łódź");
}

// The frame of `id` is marked as the one to fill and lies wholly inside the document's view.
bool ledTo(QQuickWindow* editor, const QString& id)
{
    TLItemFrame* const frame = frameOf(editor, id);
    QQuickItem* const view = Quick::item(editor, "documentScrollView");
    QQuickItem* const mark = frame ? Quick::item(frame, "signHelpMark") : nullptr;
    if (!frame || !view || !mark || !mark->isVisible())
        return false;
    const QRectF shown = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
    return shown.contains(frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height())));
}

// The frame of `id` lies wholly inside the document's view.
bool inView(QQuickWindow* editor, const QString& id)
{
    TLItemFrame* const frame = frameOf(editor, id);
    QQuickItem* const view = Quick::item(editor, "documentScrollView");
    if (!frame || !view)
        return false;
    const QRectF shown = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
    return shown.contains(frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height())));
}

// The window shows a tick inside the frame of check box `id`: dark pixels within its border.
bool tickDrawn(QQuickWindow* editor, const QString& id)
{
    TLItemFrame* const frame = frameOf(editor, id);
    if (!frame)
        return false;
    const QImage shown = editor->grabWindow();
    const QRect box = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()))
                          .toRect()
                          .adjusted(EdgeSlack + 2, EdgeSlack + 2, -EdgeSlack - 2, -EdgeSlack - 2);
    const qreal ratio = shown.devicePixelRatio();
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (qGray(shown.pixel(qRound(x * ratio), qRound(y * ratio))) < 80)
                return true;
        }
    }
    return false;
}

// The dark pixels of `document`'s preview image inside `rect` (page fractions); -1 while its
// preview is not local (its download is then asked for).
int previewInk(const std::shared_ptr<CQ::Document>& document, const CQ::Rect& rect)
{
    std::string path;
    if (!document || document->getPreviewPath(path) != CQ::Result::Ok) {
        if (document)
            (void)document->fetchPreview();
        return -1;
    }
    const QImage image(QString::fromStdString(path));
    if (image.isNull())
        return -1;
    const QRect box(qRound(rect.x * image.width()), qRound(rect.y * image.height()),
                    qRound(rect.width * image.width()), qRound(rect.height * image.height()));
    int dark = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (image.valid(x, y) && qGray(image.pixel(x, y)) < 160)
                ++dark;
        }
    }
    return dark;
}

} // namespace

// The signer's side, in the second process: its own home (made by ShellTestEnvironment), the
// parent's server profile, the settings a new user has.
class SignerSide : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        m_fields = environment.value(QString::fromLatin1(FieldsVariable)).split(QLatin1Char(','));
        QCOMPARE(m_fields.size(), 4);
        for (const QString& id : m_fields)
            QVERIFY(EditorGeometry::fieldId(id));
        m_author = environment.value(QString::fromLatin1(AuthorVariable));
        QVERIFY(!m_author.isEmpty());
        const QString error = SigningFlow::startSigner(m_app, 4 * BudgetMs, false);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Opened from the list with the settings a new user has (sign-help off): the welcome names the
    // author, and its Start takes the signer to their first field to fill, marked and in view;
    // the helper leads no further. The untouched date already holds today. The signer fills the
    // rest as a user does, each with a double click: the signature drawn, the text typed, the
    // check box ticked, which the page shows at once and the document holds; then Send sends.
    void filledByMouseAndKeyboardAndSent()
    {
        const QString signatureId = m_fields[0];
        const QString dateId = m_fields[1];
        const QString textId = m_fields[2];
        const QString checkboxId = m_fields[3];
        QQuickWindow* const editor = SigningFlow::openFromList(
            *m_app, QString::fromUtf8(DemoModel::SeedDocumentName),
            [&](QQuickWindow* shown) { return boundField(frameOf(shown, checkboxId)) != nullptr; },
            ServerBudgetMs);
        QVERIFY(editor);
        QCOMPARE(m_app->infoController()->menuState(), Menu::Signing);
        TLDocumentController* const controller = m_app->docController();
        QVERIFY(!controller->isSignHelpMode());

        QObject* const welcome = Quick::openWelcome(editor, BudgetMs);
        QVERIFY2(welcome, "no welcome window");
        QVERIFY(Quick::waitFor(
            [&] {
                return read(Quick::item(welcome, "welcomeAuthor"), "text").toString() ==
                       QStringLiteral("%1 asks you to sign this document.").arg(m_author);
            },
            BudgetMs));
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("signed-output-welcome.png")).isEmpty());
        QVERIFY(Quick::startFromWelcome(editor, welcome, BudgetMs));
        QVERIFY2(Quick::waitFor([&] { return ledTo(editor, signatureId); }, BudgetMs),
                 "Start did not take the signer to the signature");
        (void)Quick::saveScreenshot(editor, QStringLiteral("signed-output-lead-1.png"));

        // The date nobody touched shows today, and the document holds it.
        TLAnnotationItem* const date = boundField(frameOf(editor, dateId));
        QVERIFY(date);
        const QString today = EditorDates::format(QDate::currentDate());
        QVERIFY(Quick::waitFor([&] { return date->kernelData() == today; }, BudgetMs));
        QCOMPARE(read(Quick::item(date, "fieldText"), "text").toString(), today);
        QVERIFY(!date->annotation()->isEmpty());

        MessageBoxWatcher boxes; // keeping the drawing as the stored signature: no (its default)
        const auto doubleClick = [&](const QString& id) {
            QVERIFY(inView(editor, id));
            QTest::mouseDClick(editor, Qt::LeftButton, {}, centreOf(frameOf(editor, id)));
        };

        // The signature, drawn; the lead ends there.
        doubleClick(signatureId);
        QObject* const paintWindow = Quick::findByName(editor, QStringLiteral("paintWindow"));
        QVERIFY(Quick::waitFor([&] { return isOpen(paintWindow); }, BudgetMs));
        QQuickItem* const paintView = Quick::item(paintWindow, "paintView");
        QVERIFY(Quick::waitFor([&] { return paintView && paintView->width() > 0 && paintView->isVisible(); },
                               BudgetMs));
        Quick::drawStrokes(editor, paintView);
        QVERIFY(Quick::click(Quick::item(paintWindow, "paintAcceptButton")));
        QVERIFY(Quick::waitFor([&] { return !isOpen(paintWindow); }, BudgetMs));
        TLAnnotationItem* const signature = boundField(frameOf(editor, signatureId));
        QVERIFY(signature);
        QVERIFY(Quick::waitFor([&] { return !signature->annotation()->isEmpty(); }, BudgetMs));
        QVERIFY(Quick::waitFor([&] { return controller->nextAnnotationId().isEmpty(); }, BudgetMs));
        for (const QString& id : m_fields)
            QVERIFY(!read(Quick::item(frameOf(editor, id), "signHelpMark"), "visible").toBool());
        QVERIFY(!read(Quick::item(editor, "signHelpHint"), "visible").toBool());

        // The text, typed.
        doubleClick(textId);
        QObject* const textWindow = Quick::findByName(editor, QStringLiteral("textEditWindow"));
        QVERIFY(Quick::waitFor([&] { return isOpen(textWindow); }, BudgetMs));
        Quick::typeText(Quick::item(textWindow, "textEditField"), typedText());
        QVERIFY(Quick::click(Quick::item(textWindow, "textEditAccept")));
        QVERIFY(Quick::waitFor([&] { return !isOpen(textWindow); }, BudgetMs));
        TLAnnotationItem* const text = boundField(frameOf(editor, textId));
        QVERIFY(text);
        QVERIFY(Quick::waitFor([&] { return text->kernelData() == typedText(); }, BudgetMs));
        // Shown whole, made smaller to fit the field, and not marked as cut.
        QCOMPARE(read(Quick::item(text, "fieldText"), "text").toString().simplified(), typedText());
        QVERIFY(!read(Quick::item(frameOf(editor, textId), "overflowMark"), "visible").toBool());

        // The check box, ticked with a double click as every other field was filled: it ticks
        // once, the page draws the tick, the document holds it.
        doubleClick(checkboxId);
        TLAnnotationItem* const checkbox = boundField(frameOf(editor, checkboxId));
        QVERIFY(checkbox);
        QVERIFY(
            Quick::waitFor([&] { return checkbox->kernelData() == QStringLiteral("Checked"); }, BudgetMs));
        const auto box = std::dynamic_pointer_cast<CQ::CheckboxAnnotation>(checkbox->annotation());
        QVERIFY(box);
        QCOMPARE(box->getState(), CQ::CheckboxAnnotation::Checked);
        QVERIFY2(Quick::waitFor([&] { return tickDrawn(editor, checkboxId); }, BudgetMs),
                 "no tick drawn in the check box just ticked");
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("signed-output-signer.png")).isEmpty());

        const int shown = boxes.count();
        QVERIFY(SigningFlow::clickSend(editor, BudgetMs));
        QVERIFY(Quick::waitFor([&] { return m_app->editorWindow() == nullptr; }, BudgetMs));
        QCOMPARE(boxes.count(), shown);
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
    QStringList m_fields;
    QString m_author;
    std::unique_ptr<AppController> m_app;
};

class SignedOutputEndToEndTest : public QObject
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

    // The author places and sends, the signer's process signs; the author's editor then shows
    // every value, and the export and the printed file hold them where the editor shows them.
    void exportAndPrintHoldWhatWasSigned()
    {
        AppController& app = m_signedIn.app();
        QQuickWindow* editor = Quick::openEditor(app, m_signedIn.seed(), BudgetMs);
        QVERIFY(editor);

        // The signer, then the four fields for them from the fields panel.
        QVERIFY(SigningFlow::addOnlySigner(editor, QString::fromUtf8(DemoModel::SignerLogin), BudgetMs));
        QVERIFY(Quick::click(Quick::item(editor, "stepAnnotations")));
        QQuickItem* const palette = Quick::item(editor, "annotationsPanelList");
        QVERIFY(palette);
        QVERIFY(Quick::waitFor([&] { return read(palette, "count").toInt() == 5; }, BudgetMs));
        QStringList ids;
        for (const auto& [row, rect] : {std::pair{SignatureRow, SignatureRect}, std::pair{DateRow, DateRect},
                                        std::pair{TextRow, TextRect}, std::pair{CheckboxRow, CheckboxRect}}) {
            const QString id = SigningFlow::placeFor(
                app, editor, palette, row,
                [](const QAbstractItemModel* rows) {
                    return SigningFlow::rowWithEmail(rows, QString::fromUtf8(DemoModel::SignerLogin));
                },
                BudgetMs);
            QVERIFY2(!id.isEmpty(), qPrintable(QStringLiteral("row %1 not placed").arg(row)));
            QVERIFY(SigningFlow::moveField(editor, app.docController(), id, rect, BudgetMs));
            ids << id;
        }
        // The author's editor shows the signer's date empty: it is theirs to date.
        QVERIFY(boundField(frameOf(editor, ids[1]))->annotation()->isEmpty());
        QVERIFY(SigningFlow::clickSend(editor, BudgetMs));
        QVERIFY(Quick::waitFor([&] { return app.editorWindow() == nullptr; }, BudgetMs));
        QVERIFY2(Quick::waitFor([&] { return serverHolds(SigningFlow::InSigning); }, ServerBudgetMs),
                 qPrintable(m_lastSeen));

        // The signer's process, told the author's name as the server's account has it.
        const auto author = m_signedIn.demo().server().model().account(DemoModel::DemoUserID);
        QVERIFY(author);
        const QString authorName = QString::fromStdString(author->firstName + " " + author->lastName);
        const QDate signedOn = QDate::currentDate();
        const QString signerError = SigningFlow::runSigner(
            m_signedIn,
            {{QString::fromLatin1(FieldsVariable), ids.join(QLatin1Char(','))},
             {QString::fromLatin1(AuthorVariable), authorName}},
            [&] { return serverHolds(SigningFlow::Completed); }, SignerBudgetMs);
        QVERIFY2(signerError.isEmpty(), qPrintable(signerError));
        // Past midnight while the signer worked, the date is the later day's.
        const QStringList days{EditorDates::format(signedOn), EditorDates::format(QDate::currentDate())};

        // The author, left alone (no Sync, no restart): the values come by themselves, and the
        // editor shows every one. The signer's values of fields this device placed wait for this
        // device's own changes of those fields to come back, which the program reads by itself.
        QVERIFY(Quick::waitFor(
            [&] { return m_signedIn.seedDocument()->getState() == SigningFlow::Completed; }, ServerBudgetMs));
        // The document's preview (the Completed card's picture) follows: the signer's signature is in it.
        int previewed = -1;
        QVERIFY2(Quick::waitFor(
                     [&] { return (previewed = previewInk(m_signedIn.seedDocument(), SignatureRect)) >= 5; },
                     ServerBudgetMs),
                 qPrintable(QStringLiteral("%1 dark pixels in the preview's signature box").arg(previewed)));
        editor = Quick::openEditor(app, m_signedIn.seed(), BudgetMs);
        QVERIFY(editor);
        TLDocumentController* const controller = app.docController();
        QString shownDate;
        QString seen;
        QVERIFY2(
            Quick::waitFor(
                [&] {
                    TLAnnotationItem* const signature = boundField(frameOf(editor, ids[0]));
                    TLAnnotationItem* const date = boundField(frameOf(editor, ids[1]));
                    TLAnnotationItem* const text = boundField(frameOf(editor, ids[2]));
                    TLAnnotationItem* const checkbox = boundField(frameOf(editor, ids[3]));
                    if (!signature || !date || !text || !checkbox)
                        return false;
                    shownDate = read(Quick::item(date, "fieldText"), "text").toString();
                    const QString shownText = read(Quick::item(text, "fieldText"), "text").toString();
                    seen = QStringLiteral("signature %1, date \"%2\", text \"%3\", check box %4")
                               .arg(signature->annotation()->isEmpty() ? "empty" : "filled", shownDate,
                                    shownText, checkbox->kernelData());
                    return !signature->annotation()->isEmpty() && days.contains(shownDate) &&
                           shownText.simplified() == typedText() &&
                           !read(Quick::item(frameOf(editor, ids[2]), "overflowMark"), "visible").toBool() &&
                           checkbox->kernelData() == QStringLiteral("Checked") &&
                           read(Quick::item(checkbox, "checkMark"), "visible").toBool();
                },
                ServerBudgetMs),
            qPrintable(seen));
        // The tick is drawn in the check box's frame, as the window shows it.
        QVERIFY2(Quick::waitFor([&] { return tickDrawn(editor, ids[3]); }, BudgetMs),
                 "no tick drawn in the ticked check box");
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("signed-output-author.png")).isEmpty());

        // Printed to a file from the title bar.
        auto dialog = std::make_shared<CQ::Test::FakePrintDialog>();
        controller->setPrintServices(
            CQ::Test::printToFile(dialog, QDir(m_folder.path()).filePath(QStringLiteral("print"))));
        const QSizeF pageSize = controller->pageSize(0);
        QVERIFY(!pageSize.isEmpty());
        const QString printed = QDir(m_folder.path()).filePath(QStringLiteral("printed.pdf"));
        dialog->enqueue(CQ::Test::FakePrintDialog::accept(printed));
        MessageBoxWatcher boxes; // the print's end is told in a box, ended at once here
        QVERIFY(CQ::Test::printFromTitleBar(editor, *controller, {}, BudgetMs));
        QVERIFY(Quick::waitFor([&] { return boxes.count() == 1; }, BudgetMs));
        QVERIFY2(boxes.lastText().endsWith(QStringLiteral(" was printed to ") + printed + QLatin1Char('.')),
                 qPrintable(boxes.lastText()));
        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return app.editorWindow() == nullptr; }, BudgetMs));

        // Exported from the documents screen's menu into a folder the dialog answers.
        const QString exported = exportSeed();
        QVERIFY(!exported.isEmpty());

        // The export's text: the typed text and the date exactly as the editor showed them.
        const QString text = pdfText(exported);
        QVERIFY2(text.simplified().contains(typedText()), qPrintable(text));
        QVERIFY2(text.contains(shownDate), qPrintable(text));

        // Each field's ink inside its box and none around it: the export at one pixel a point,
        // the print as the page is scaled to the paper.
        const double printScale = PrintPlan::scale(pageSize, Paper);
        QVERIFY(printScale > 0);
        const CQ::Rect rects[] = {SignatureRect, DateRect, TextRect, CheckboxRect};
        for (const auto& [file, scale] : {std::pair{exported, 1.0}, std::pair{printed, printScale}}) {
            const std::optional<CQ::Test::PageRaster> raster = CQ::Test::printedRaster(file, 1);
            QVERIFY2(raster, qPrintable(file));
            for (int field = 0; field < 4; ++field) {
                const QRect frame = EditorGeometry::frameFromKernel(rects[field], pageSize);
                const QRect box(qRound(frame.x() * scale), qRound(frame.y() * scale),
                                qRound(frame.width() * scale), qRound(frame.height() * scale));
                const QRect inner = box.adjusted(-EdgeSlack, -EdgeSlack, EdgeSlack, EdgeSlack);
                const QRect outer = inner.adjusted(-RingWidth, -RingWidth, RingWidth, RingWidth);
                const int ink = CQ::Test::inkPixels(*raster, inner);
                const QString where = QStringLiteral("%1, field %2: %3 inked pixels in its box, %4 around it")
                                          .arg(QFileInfo(file).fileName())
                                          .arg(field)
                                          .arg(ink)
                                          .arg(CQ::Test::inkPixelsBetween(*raster, outer, inner));
                QVERIFY2(ink >= LeastInk, qPrintable(where));
                QVERIFY2(CQ::Test::inkPixelsBetween(*raster, outer, inner) == 0, qPrintable(where));
            }
        }
        const QString coarse = CQ::Test::imagesBelowPpi(printed, 300);
        QVERIFY2(coarse.isEmpty(), qPrintable(coarse));
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    bool serverHolds(int state)
    {
        return SigningFlow::serverHolds(m_signedIn, m_signedIn.seed(), state, &m_lastSeen);
    }

    // Exports the seed through the documents screen's menu and its folder dialog; the
    // exported file's path, empty when it did not come.
    QString exportSeed()
    {
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        const QString name = QString::fromUtf8(DemoModel::SeedDocumentName);
        // The card as the user sees it before using its menu: the document's, saying it is completed.
        QQuickItem* cell = nullptr;
        QString state;
        if (!Quick::waitFor(
                [&] {
                    const int row = Quick::documentNames(main).indexOf(name);
                    cell = row >= 0 ? Quick::documentCells(main)[static_cast<std::size_t>(row)] : nullptr;
                    state = cell ? read(Quick::item(cell, "documentState"), "text").toString() : QString();
                    return state == QStringLiteral("Completed");
                },
                BudgetMs)) {
            qWarning("export: no completed card named %s (its state \"%s\") among: %s", qPrintable(name),
                     qPrintable(state), qPrintable(Quick::documentNames(main).join(QStringLiteral(", "))));
            return {};
        }
        QObject* const menu = Quick::openCellMenu(main, cell, BudgetMs);
        QObject* const folderDialog = Quick::findByName(main, QStringLiteral("exportFolderDialog"));
        if (!menu || !folderDialog) {
            qWarning("export: %s", !menu ? "the card's menu did not open" : "no folder dialog");
            return {};
        }
        QQuickItem* const entry = Quick::item(menu, "menuExport");
        if (!Quick::click(entry) ||
            !Quick::waitFor([&] { return folderDialog->property("visible").toBool(); }, BudgetMs)) {
            qWarning("export: the menu's Export (%s) did not open the folder dialog",
                     !entry                ? "missing"
                     : !entry->isVisible() ? "hidden"
                     : !entry->isEnabled() ? "disabled"
                                           : "clicked");
            return {};
        }
        const QDir exports(QDir(m_folder.path()).filePath(QStringLiteral("exports")));
        if (!exports.mkpath(QStringLiteral(".")) ||
            !folderDialog->setProperty("folder", QUrl::fromLocalFile(exports.path())) ||
            !QMetaObject::invokeMethod(folderDialog, "accept")) {
            qWarning("export: the folder dialog took no folder");
            return {};
        }
        const QString path = exports.filePath(name + QStringLiteral(".pdf"));
        if (!Quick::waitFor([&] { return QFileInfo(path).size() > 0; }, ServerBudgetMs)) {
            qWarning("export: no file came at %s", qPrintable(path));
            return {};
        }
        return path;
    }

    // pdftotext's UTF-8 text of the PDF at `path`; empty when it failed.
    QString pdfText(const QString& path)
    {
        const QString textFile = path + QStringLiteral(".txt");
        const auto run = CQ::Test::runProgram(
            {CQ::Test::pdftotextProgram(), "-enc", "UTF-8", path.toStdString(), textFile.toStdString()});
        QFile file(textFile);
        if (!run || run->exitCode != 0 || !file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    QTemporaryDir m_folder;
    CQ::Test::SignedInApp m_signedIn;
    QString m_lastSeen;
};

CQ_SIGNING_FLOW_TEST_MAIN(SignerSide, SignedOutputEndToEndTest)

#include "SignedOutputEndToEndTest.moc"
