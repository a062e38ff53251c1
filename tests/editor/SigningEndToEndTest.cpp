// The whole application against the development server in process, as the seed document's
// author: a signature field drawn with the mouse and kept as the stored signature, a second one
// filled from the store at once, a text, a date and a check box filled through their windows and
// a click; after a reopen all four values show, and the signatures screen shows the stored
// signature.
#include "App/AppController.h"
#include "Editor/EditorDates.h"
#include "Editor/EditorGeometry.h"
#include "Editor/Steps/AnnotationsPanelController.h"
#include "Editor/Steps/TLDocumentInfoController.h"
#include "Editor/TLAnnotationItem.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLItemFrame.h"
#include "Editor/TLPageItem.h"
#include "EditorWindowDriver.h"
#include "ReceivedDocuments.h"
#include "SigningFlow.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/CheckboxAnnotation.h"
#include "documents/DateAnnotation.h"
#include "documents/DocumentContent.h"
#include "documents/SignatureAnnotation.h"
#include "documents/TextAnnotation.h"
#include "documents/TextAttrAnnotation.h"
#include "records/Document.h"
#include "records/Rect.h"
#include "session/LegalsStorage.h"
#include "support/DemoModel.h"
#include "support/QtWaits.h"
#include "support/shell/DemoServerSession.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/MessageBoxWatcher.h"
#include "support/shell/MessageLog.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <ctime>
#include <memory>

#include <QAbstractButton>
#include <QDate>
#include <QFileInfo>
#include <QFont>
#include <QMessageBox>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace Quick = CQ::Test::Quick;
using Quick::boundField;
using Quick::centreOf;
using Quick::drawStrokes;
using Quick::frameOf;
using Quick::isOpen;
using Quick::openEdit;
namespace SigningFlow = CQ::Test::SigningFlow;
using SigningFlow::read;

namespace {

constexpr int BudgetMs = 30000;
constexpr int SignatureLegalsType = 16;

// Where the fields go (page fractions): apart from each other and from the seed page's text, in
// the upper half of the first page, so that all are in view.
constexpr CQ::Rect DrawnRect{0.08, 0.34, 0.3, 0.08};
constexpr CQ::Rect StoredRect{0.5, 0.34, 0.3, 0.08};
constexpr CQ::Rect TextRect{0.08, 0.46, 0.3, 0.035};
constexpr CQ::Rect DateRect{0.5, 0.46, 0.3, 0.035};
constexpr CQ::Rect CheckboxRect{0.08, 0.53, 0.05, 0.04};

// The kernel field behind frame `id`; null when none.
std::shared_ptr<CQ::Annotation> kernelOf(QQuickWindow* editor, const QString& id)
{
    TLAnnotationItem* const field = boundField(frameOf(editor, id));
    return field ? field->annotation() : nullptr;
}

// The QML warnings among the collected messages.
QStringList qmlWarnings(const CQ::Test::MessageLog& log)
{
    QStringList found;
    for (const QString& line : log.lines()) {
        if (line.contains(QLatin1String(".qml:")) || line.contains(QLatin1String("QML ")))
            found.append(line);
    }
    return found;
}

// A local file behind a "file:" URL text.
bool namesFile(const QString& url)
{
    const QString path = QUrl(url).toLocalFile();
    return !path.isEmpty() && QFileInfo::exists(path);
}

// A value of 1000 characters, far too long for the text field's box at any size the editor takes.
QString tooLongValue()
{
    QString value;
    while (value.size() < 1000)
        value += QStringLiteral("The tenant pays the monthly rent on the first day of each month. ");
    value.truncate(1000);
    return value;
}

// The reason the signer's panel gives for a field not complete, once it shows; null when none
// shows within the budget.
QQuickItem* shownIncompleteReason(QQuickItem* panel)
{
    QQuickItem* reason = nullptr;
    const bool shown = Quick::waitFor(
        [&] {
            reason = Quick::item(panel, "annotationIncomplete");
            return reason && reason->isVisible();
        },
        BudgetMs);
    return shown ? reason : nullptr;
}

} // namespace

class SigningEndToEndTest final : public QObject
{
    Q_OBJECT

private slots:
    // In a time zone west of UTC, the demo account signs in through the login window; the seed
    // document's content is fetched and local; nothing is stored as the user's signature yet.
    void initTestCase()
    {
        // West of UTC, a day handed between QML and C++ as a local time would come out a day
        // early.
        qputenv("TZ", "America/New_York");
        tzset();
        QVERIFY(m_folder.isValid());
        const QString error = m_signedIn.start(m_folder.path(), 4 * BudgetMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!CQ::LegalsStorage::hasSignature());
    }

    // A signature field's "Add" opens the drawing window; three strokes drawn with the mouse
    // and accepted fill the field, and Yes to the question keeps the drawing as the stored
    // signature, which reaches the server. A second signature field's "Add" then fills it from
    // the store with no window. A text typed, a day picked and a tick clicked reach the kernel.
    // Closed and opened again, the editor shows all four values, and the signatures screen
    // shows the stored signature. No QML warning on the way.
    void fieldsFilledAndKept()
    {
        CQ::Test::MessageLog log;
        QQuickWindow* editor = Quick::openEditor(m_signedIn.app(), m_signedIn.seed(), BudgetMs);
        QVERIFY(editor);

        // The drawn signature.
        const QString drawnId = placeField(editor, TLAnnotationItem::AnnotationSignature, DrawnRect);
        QVERIFY(!drawnId.isEmpty());
        TLAnnotationItem* const drawn = boundField(frameOf(editor, drawnId));
        QVERIFY(drawn && drawn->annotation()->isEmpty());
        QQuickItem* const paintView = Quick::openPaintView(editor, drawnId, BudgetMs);
        QVERIFY(paintView);
        QObject* const paintWindow = Quick::findByName(editor, QStringLiteral("paintWindow"));
        drawStrokes(editor, paintView);
        QVERIFY2(paintView->property("isModify").toBool(), "the strokes did not reach the drawing");

        MessageBoxWatcher boxes;
        boxes.setNextAction([](QMessageBox* box) {
            auto* const yes = box->findChild<QAbstractButton*>(QStringLiteral("saveSignatureYes"));
            if (yes)
                yes->click();
            else
                box->done(0);
        });
        QVERIFY(Quick::click(Quick::item(paintWindow, "paintAcceptButton")));
        QVERIFY2(Quick::waitFor([&] { return boxes.count() == 1; }, BudgetMs),
                 "no question to keep the drawing");
        QVERIFY(Quick::waitFor([&] { return !isOpen(paintWindow); }, BudgetMs));
        QVERIFY(Quick::waitFor([] { return CQ::LegalsStorage::hasSignature(); }, BudgetMs));
        QVERIFY(!drawn->annotation()->isEmpty());
        QVERIFY2(Quick::waitFor([&] { return serverHasSignature(); }, BudgetMs),
                 "the server lacks the stored signature");

        // The second signature fills from the store.
        const QString storedId = placeField(editor, TLAnnotationItem::AnnotationSignature, StoredRect);
        QVERIFY(!storedId.isEmpty());
        TLAnnotationItem* const stored = boundField(frameOf(editor, storedId));
        QVERIFY(stored && stored->annotation()->isEmpty());
        QVERIFY(openEdit(editor, storedId, "Add", BudgetMs));
        QVERIFY(Quick::waitFor([&] { return !stored->annotation()->isEmpty(); }, BudgetMs));
        QVERIFY(!isOpen(paintWindow));
        QVERIFY(namesFile(stored->kernelData()));

        // The text.
        const QString textId = placeField(editor, TLAnnotationItem::AnnotationText, TextRect);
        QVERIFY(!textId.isEmpty());
        QVERIFY(openEdit(editor, textId, "Edit", BudgetMs));
        QObject* const textWindow = Quick::findByName(editor, QStringLiteral("textEditWindow"));
        QVERIFY(Quick::waitFor([&] { return isOpen(textWindow); }, BudgetMs));
        Quick::typeText(Quick::item(textWindow, "textEditField"), QStringLiteral("Hello"));
        QVERIFY(Quick::click(Quick::item(textWindow, "textEditAccept")));
        QVERIFY(Quick::waitFor([&] { return !isOpen(textWindow); }, BudgetMs));
        const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(kernelOf(editor, textId));
        QVERIFY(text);
        QCOMPARE(QString::fromStdString(text->getText()), QStringLiteral("Hello"));
        // Bold from the font menu: the export's family, bold.
        QVERIFY(chooseFont(editor, textId, "fontBoldItem"));
        const auto attributes = std::dynamic_pointer_cast<CQ::TextAttrAnnotation>(kernelOf(editor, textId));
        QVERIFY(attributes);
        QVERIFY(Quick::waitFor([&] { return attributes->getFontName() == "Font1-Bold"; }, BudgetMs));

        // The date: the 15th of the month the window shows.
        const QString dateId = placeField(editor, TLAnnotationItem::AnnotationDate, DateRect);
        QVERIFY(!dateId.isEmpty());
        QVERIFY(openEdit(editor, dateId, "Edit", BudgetMs));
        QObject* const dateWindow = Quick::findByName(editor, QStringLiteral("dateEditWindow"));
        QVERIFY(Quick::waitFor([&] { return isOpen(dateWindow); }, BudgetMs));
        const QDate picked(dateWindow->property("shownYear").toInt(),
                           dateWindow->property("shownMonth").toInt() + 1, 15);
        QCOMPARE(picked.month(), QDate::currentDate().month());
        QVERIFY(Quick::click(Quick::item(dateWindow, "dateDay15")));
        QVERIFY(Quick::waitFor([&] { return !isOpen(dateWindow); }, BudgetMs));
        const auto date = std::dynamic_pointer_cast<CQ::DateAnnotation>(kernelOf(editor, dateId));
        QVERIFY(date);
        QCOMPARE(date->getDate(), EditorDates::startOfDay(picked));

        // The check box: a left click ticks it.
        const QString checkboxId = placeField(editor, TLAnnotationItem::AnnotationCheckbox, CheckboxRect);
        QVERIFY(!checkboxId.isEmpty());
        QTest::mouseClick(editor, Qt::LeftButton, {}, centreOf(frameOf(editor, checkboxId)));
        const auto checkbox = std::dynamic_pointer_cast<CQ::CheckboxAnnotation>(kernelOf(editor, checkboxId));
        QVERIFY(checkbox);
        QCOMPARE(checkbox->getState(), CQ::CheckboxAnnotation::Checked);

        // Closed and opened again.
        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs));
        editor = Quick::openEditor(m_signedIn.app(), m_signedIn.seed(), BudgetMs);
        QVERIFY(editor);
        const auto shown = [&](const QString& id) -> TLAnnotationItem* {
            TLAnnotationItem* field = nullptr;
            return Quick::waitFor([&] { return (field = boundField(frameOf(editor, id))) != nullptr; },
                                  BudgetMs)
                       ? field
                       : nullptr;
        };
        for (const QString& id : {drawnId, storedId}) {
            TLAnnotationItem* const field = shown(id);
            QVERIFY(field);
            QVERIFY2(namesFile(field->kernelData()), qPrintable(field->kernelData()));
            QQuickItem* const image = Quick::item(field, "fieldImage");
            QVERIFY(image);
            CQ_TRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
        }
        TLAnnotationItem* const textField = shown(textId);
        QVERIFY(textField);
        QCOMPARE(textField->kernelData(), QStringLiteral("Hello"));
        QQuickItem* const shownText = Quick::item(textField, "fieldText");
        QCOMPARE(shownText->property("text").toString(), QStringLiteral("Hello"));
        QVERIFY(shownText->property("font").value<QFont>().bold());
        TLAnnotationItem* const dateField = shown(dateId);
        QVERIFY(dateField);
        QCOMPARE(dateField->kernelData(), EditorDates::format(picked));
        QCOMPARE(Quick::item(dateField, "fieldText")->property("text").toString(),
                 EditorDates::format(picked));
        TLAnnotationItem* const checkboxField = shown(checkboxId);
        QVERIFY(checkboxField);
        QCOMPARE(checkboxField->kernelData(), QStringLiteral("Checked"));
        QVERIFY(Quick::item(checkboxField, "checkMark")->isVisible());
        QVERIFY(Quick::waitFor(
            [&] {
                const auto* const page =
                    qobject_cast<TLPageItem*>(frameOf(editor, textId)->parentItem()->parentItem());
                return page && page->imageZoom() == m_signedIn.app().docController()->documentScale();
            },
            BudgetMs));
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("signing-filled-page.png")).isEmpty());
        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs));

        // The signatures screen.
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        QVERIFY(main);
        QVERIFY(Quick::click(Quick::item(main, "menuEntry3")));
        QQuickItem* signatureView = nullptr;
        QVERIFY(Quick::waitFor(
            [&] {
                QQuickItem* const screen = Quick::item(main, "signaturesScreen");
                signatureView = screen ? Quick::item(screen, "signatureView") : nullptr;
                return signatureView != nullptr;
            },
            BudgetMs));
        QQuickItem* const storedView = Quick::item(signatureView, "paintView");
        QVERIFY(storedView);
        QVERIFY(Quick::waitFor([&] { return !storedView->property("isEmpty").toBool(); }, BudgetMs));
        QVERIFY(!storedView->property("source").toUrl().isEmpty());
        QVERIFY(Quick::waitFor([&] { return main->isExposed(); }, BudgetMs));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("signatures-screen.png")).isEmpty());
        const QStringList warnings = qmlWarnings(log);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // Another account sends a document with a text field for the signed-in user, who types a
    // value far too long for the field's box into its window: the field shows its mark, its row
    // in the fields panel says why it is not complete, the progress does not count it, and Send
    // shows the reason instead of sending. Shortened, the row is complete.
    void textTooLongForItsBoxIsNotComplete()
    {
        CQ::Test::ReceivedDocuments received(m_folder.path());
        const auto document = received.send(QStringLiteral("3:0:to"), 4 * BudgetMs);
        QVERIFY2(document, qPrintable(received.error()));
        const auto me = AnnotationsPanelController::signedInUser();
        QVERIFY(me);
        const auto mine = document->getContent()->getAnnotationStore()->getAnnotationIDsForUser(*me);
        QCOMPARE(mine.size(), std::size_t(1));
        const QString textId = QString::fromStdString(mine.front().toString());

        QQuickWindow* const editor = Quick::openEditor(m_signedIn.app(), document->getID(), BudgetMs);
        QVERIFY(editor);
        QObject* const welcome = Quick::openWelcome(editor, BudgetMs);
        QVERIFY(welcome);
        QVERIFY(Quick::startFromWelcome(editor, welcome, BudgetMs));
        QVERIFY(Quick::waitFor([&] { return Quick::shownStepPanel(editor) == "signerAnnotationsPanel"; },
                               BudgetMs));
        QVERIFY(Quick::waitFor([&] { return boundField(frameOf(editor, textId)) != nullptr; }, BudgetMs));
        TLAnnotationItem* const field = boundField(frameOf(editor, textId));

        const QString tooLong = tooLongValue();
        QVERIFY(openEdit(editor, textId, "Edit", BudgetMs));
        QObject* const textWindow = Quick::findByName(editor, QStringLiteral("textEditWindow"));
        QVERIFY(Quick::waitFor([&] { return isOpen(textWindow); }, BudgetMs));
        Quick::typeText(Quick::item(textWindow, "textEditField"), tooLong);
        QVERIFY(Quick::click(Quick::item(textWindow, "textEditAccept")));
        QVERIFY(Quick::waitFor([&] { return !isOpen(textWindow); }, BudgetMs));
        const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(field->annotation());
        QVERIFY(text);
        QCOMPARE(QString::fromStdString(text->getText()), tooLong);
        QVERIFY(field->property("contentOverflows").toBool());

        QQuickItem* const panel = Quick::item(editor, "signerAnnotationsPanel");
        QVERIFY(panel);
        QQuickItem* const reason = shownIncompleteReason(panel);
        QVERIFY2(reason, "the panel's row gives no reason");
        QCOMPARE(read(reason, "text").toString(), QStringLiteral("too long for its box: shorten it"));
        QVERIFY(!Quick::item(panel, "annotationDone")->isVisible());
        QVERIFY(read(Quick::item(panel, "fillProgressText"), "text").toString() !=
                QStringLiteral("All annotations are complete"));
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("signing-text-too-long.png")).isEmpty());

        MessageBoxWatcher boxes;
        QVERIFY(SigningFlow::clickSend(editor, BudgetMs));
        QVERIFY(Quick::waitFor([&] { return boxes.count() == 1; }, BudgetMs));
        QCOMPARE(boxes.lastText(), QString::fromUtf8(TLDocumentInfoController::TooLongAlertText));
        QCOMPARE(m_signedIn.app().editorWindow(), editor);
        QCOMPARE(document->getState(), CQ::Document::StateSigning);

        // Shortened through the same window, the row is complete.
        QVERIFY(openEdit(editor, textId, "Edit", BudgetMs));
        QVERIFY(Quick::waitFor([&] { return isOpen(textWindow); }, BudgetMs));
        QQuickItem* const input = Quick::item(textWindow, "textEditField");
        input->setProperty("text", QString());
        Quick::typeText(input, QStringLiteral("The tenant pays the rent."));
        QVERIFY(Quick::click(Quick::item(textWindow, "textEditAccept")));
        QVERIFY(Quick::waitFor([&] { return !isOpen(textWindow); }, BudgetMs));
        QVERIFY(Quick::waitFor([&] { return !reason->isVisible(); }, BudgetMs));
        QVERIFY(!field->property("contentOverflows").toBool());
        QVERIFY(Quick::waitFor(
            [&] {
                return read(Quick::item(panel, "fillProgressText"), "text").toString() ==
                       QStringLiteral("All annotations are complete");
            },
            BudgetMs));
        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs));
    }

    // A value too long for its box that the document already holds when the editor opens (typed
    // at an earlier opening, or on another device): its row says why as soon as the file has
    // opened, the progress does not count it, and Send shows the reason instead of sending.
    void textTooLongWhenOpenedIsNotComplete()
    {
        CQ::Test::ReceivedDocuments received(m_folder.path());
        const auto document = received.send(QStringLiteral("3:0:to"), 4 * BudgetMs);
        QVERIFY2(document, qPrintable(received.error()));
        const auto me = AnnotationsPanelController::signedInUser();
        QVERIFY(me);
        const auto store = document->getContent()->getAnnotationStore();
        const auto mine = store->getAnnotationIDsForUser(*me);
        QCOMPARE(mine.size(), std::size_t(1));
        std::shared_ptr<CQ::Annotation> stored;
        QCOMPARE(store->getAnnotation(mine.front(), stored), CQ::Result::Ok);
        const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(stored);
        QVERIFY(text);
        QCOMPARE(text->setText(tooLongValue().toStdString()), CQ::Result::Ok);

        QQuickWindow* const editor = Quick::openEditor(m_signedIn.app(), document->getID(), BudgetMs);
        QVERIFY(editor);
        QVERIFY(Quick::waitFor([&] { return Quick::shownStepPanel(editor) == "signerAnnotationsPanel"; },
                               BudgetMs));
        // A welcome window over it, where one shows, is passed by its Start.
        QObject* const welcome = Quick::findByName(editor, QStringLiteral("welcomeWindow"));
        if (welcome && welcome->property("visible").toBool())
            QVERIFY(Quick::startFromWelcome(editor, welcome, BudgetMs));
        QQuickItem* const panel = Quick::item(editor, "signerAnnotationsPanel");
        QVERIFY(panel);
        QQuickItem* const reason = shownIncompleteReason(panel);
        QVERIFY2(reason, "the panel's row gives no reason");
        QCOMPARE(read(reason, "text").toString(), QStringLiteral("too long for its box: shorten it"));
        QVERIFY(read(Quick::item(panel, "fillProgressText"), "text").toString() !=
                QStringLiteral("All annotations are complete"));

        MessageBoxWatcher boxes;
        QVERIFY(SigningFlow::clickSend(editor, BudgetMs));
        QVERIFY(Quick::waitFor([&] { return boxes.count() == 1; }, BudgetMs));
        QCOMPARE(boxes.lastText(), QString::fromUtf8(TLDocumentInfoController::TooLongAlertText));
        QCOMPARE(document->getState(), CQ::Document::StateSigning);
        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs));
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    // A new field of the user's of `type`, moved to `rect` on the current page; the frame shows
    // it there, inside the window. Empty on failure.
    QString placeField(QQuickWindow* editor, TLAnnotationItem::AnnotationTypes type, const CQ::Rect& rect)
    {
        TLDocumentController* const controller = m_signedIn.app().docController();
        const QString id = controller ? controller->createAnnotation(type) : QString();
        TLAnnotationItem* field = nullptr;
        if (id.isEmpty() ||
            !Quick::waitFor([&] { return (field = boundField(frameOf(editor, id))) != nullptr; }, BudgetMs))
            return {};
        TLItemFrame* const frame = frameOf(editor, id);
        const QRect wanted =
            EditorGeometry::frameFromKernel(rect, controller->pageSize(frame->property("pageIndex").toInt()));
        // As a drag would: the frame first, then one kernel write.
        field->setAnnotationFrame(wanted);
        field->updateKernelRect(wanted);
        if (frame->position() != QPointF(wanted.topLeft())) {
            qWarning() << "placeField: the frame stays at" << frame->position() << "not" << wanted;
            return {};
        }
        const QPoint centre = centreOf(frame);
        if (!QRect(QPoint(0, 0), editor->size()).contains(centre)) {
            qWarning() << "placeField: the field is out of view at" << centre;
            return {};
        }
        return id;
    }

    // Right-clicks field `id`, opens the font menu and chooses its entry `name`.
    static bool chooseFont(QQuickWindow* editor, const QString& id, const char* name)
    {
        TLItemFrame* const frame = frameOf(editor, id);
        QObject* const fontMenu = Quick::findByName(editor, QStringLiteral("fontMenu"));
        if (!frame || !fontMenu)
            return false;
        QTest::mouseClick(editor, Qt::RightButton, {}, centreOf(frame));
        // The field menu's entry that opens the font menu.
        QQuickItem* fontEntry = nullptr;
        const bool shown = Quick::waitFor(
            [&] {
                for (QObject* object : Quick::descendants(editor)) {
                    auto* const item = qobject_cast<QQuickItem*>(object);
                    if (item && item->isVisible() && item->property("subMenu").value<QObject*>() == fontMenu)
                        fontEntry = item;
                }
                return fontEntry != nullptr;
            },
            BudgetMs);
        return shown && Quick::clickEntry(fontEntry, BudgetMs) &&
               Quick::clickEntry(Quick::item(fontMenu, name), BudgetMs);
    }

    // The server holds a signature image for the demo account.
    bool serverHasSignature()
    {
        const auto account = m_signedIn.demo().server().model().account(CQ::Test::DemoModel::DemoUserID);
        if (!account)
            return false;
        const auto found = account->legals.find(SignatureLegalsType);
        return found != account->legals.end() && !found->second.isZero();
    }

    QTemporaryDir m_folder;
    CQ::Test::SignedInApp m_signedIn;
};

CQ_SHELL_APP_TEST_MAIN(SigningEndToEndTest)

#include "SigningEndToEndTest.moc"
