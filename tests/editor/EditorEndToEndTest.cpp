// The whole application against the development server in process: sign-in through the login
// window, the seed document opened in the editor, a text field placed and dragged with the
// mouse, undone and redone from the title bar, the editor closed (saved with a new preview)
// and opened again, and the server holding the moved field after the push; a value typed into
// a field shown on the document's card once the editor closes, the server out of reach.
#include "App/AppController.h"
#include "Editor/EditorGeometry.h"
#include "Editor/TLAnnotationItem.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLItemFrame.h"
#include "Editor/TLPageItem.h"
#include "EditorWindowDriver.h"
#include "Lists/DocumentItemModel.h"
#include "Lists/DocumentsController.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/TextAnnotation.h"
#include "protocol/ProtoConversions.h"
#include "records/AnnotationData.h"
#include "records/Document.h"
#include "records/Rect.h"
#include "session/Session.h"
#include "support/DemoServer.h"
#include "support/QtWaits.h"
#include "support/shell/DemoServerSession.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <cmath>
#include <memory>

#include <QImage>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;
using Quick::boundField;
using Quick::frameOf;

namespace {

constexpr int BudgetMs = 30000;
// From the editor's close to the card showing what was saved: a save with its preview, then the
// card's read; the server plays no part.
constexpr int CardBudgetMs = 20000;
constexpr int DragPoints = 100;
// The field whose value the card shows (page fractions): wide and in view, apart from the seed
// page's text.
constexpr CQ::Rect ValueRect{0.08, 0.50, 0.6, 0.05};

bool sameDouble(double a, double b)
{
    return std::abs(a - b) <= 1e-9;
}

// The cell of the documents screen showing `id`; null when none is shown.
QQuickItem* cellOf(QQuickWindow* main, DocumentItemModel& model, const CQ::Document::ID& id)
{
    return model.contains(id) ? Quick::documentCell(main, model.getDocumentIndex(id)) : nullptr;
}

// The pixels inside `rect` (page fractions) that differ clearly between two pictures of one page.
int changedPixels(const QImage& before, const QImage& after, const CQ::Rect& rect)
{
    if (before.isNull() || before.size() != after.size())
        return -1;
    const QRect box(qRound(rect.x * after.width()), qRound(rect.y * after.height()),
                    qRound(rect.width * after.width()), qRound(rect.height * after.height()));
    int changed = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (after.valid(x, y) && std::abs(qGray(after.pixel(x, y)) - qGray(before.pixel(x, y))) > 32)
                ++changed;
        }
    }
    return changed;
}

} // namespace

class EditorEndToEndTest final : public QObject
{
    Q_OBJECT

private slots:
    // The demo account signs in through the login window; the seed document's content is
    // fetched and local.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        const QString error = m_signedIn.start(m_folder.path(), 4 * BudgetMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Open, place a text field through the controller (as the field panel will), drag it
    // 100 points right with the mouse: the kernel moves it once; Undo puts it back, Redo
    // moves it again. Closing saves a new preview (after the window went); reopened, the frame is where it
    // was dragged, and the server holds the field at that rectangle after the push.
    void fieldDraggedUndoneRedoneAndKept()
    {
        const CQ::Object::ID previewBefore = m_signedIn.seedDocument()->getPreviewFileID();
        QQuickWindow* editor = Quick::openEditor(m_signedIn.app(), m_signedIn.seed(), BudgetMs);
        QVERIFY(editor);
        TLDocumentController* const controller = m_signedIn.app().docController();
        QVERIFY(controller);

        const QString id = controller->createAnnotation(TLAnnotationItem::AnnotationText);
        QVERIFY(!id.isEmpty());
        TLItemFrame* frame = nullptr;
        QVERIFY(Quick::waitFor(
            [&] {
                frame = frameOf(editor, id);
                return frame && frame->width() > 0;
            },
            BudgetMs));
        const std::shared_ptr<CQ::Annotation> field = frame->kernel()->annotation();
        QVERIFY(field);
        const CQ::Rect placed = field->getRect();
        const int page = frame->property("pageIndex").toInt();
        const QSizeF pageSize = controller->pageSize(page);
        const qreal startX = frame->x();
        const qreal startY = frame->y();

        // The drag: 100 moves of one point each, in window pixels at the document's scale.
        const double scale = controller->documentScale();
        const QPoint press = frame->mapToScene({frame->width() / 2, frame->height() / 2}).toPoint();
        QTest::mousePress(editor, Qt::LeftButton, {}, press);
        for (int i = 1; i <= DragPoints; ++i)
            QTest::mouseMove(editor, press + QPoint(qRound(i * scale), 0));
        QVERIFY2(field->getRect() == placed, "the kernel was written while moving");
        QTest::mouseRelease(editor, Qt::LeftButton, {}, press + QPoint(qRound(DragPoints * scale), 0));
        QCOMPARE(frame->x(), startX + DragPoints);
        const CQ::Rect moved = field->getRect();
        // The kernel holds the frame's own edges, in page fractions.
        QVERIFY2(sameDouble(moved.x, (startX + DragPoints) / pageSize.width()),
                 qPrintable(QString::number(moved.x)));
        QVERIFY(sameDouble(moved.y, startY / pageSize.height()));

        QQuickItem* const undo = Quick::item(editor, "undoButton");
        QQuickItem* const redo = Quick::item(editor, "redoButton");
        CQ_TRY_VERIFY(undo->isEnabled());
        QVERIFY(Quick::click(undo));
        CQ_TRY_COMPARE(frame->x(), startX);
        QVERIFY(field->getRect() == placed);
        CQ_TRY_VERIFY(redo->isEnabled());
        QVERIFY(Quick::click(redo));
        // Read back from the kernel, the frame is the moved rectangle's truncated points.
        const qreal movedX = EditorGeometry::frameFromKernel(moved, pageSize).x();
        QVERIFY(movedX > startX + DragPoints - 1.5);
        CQ_TRY_COMPARE(frame->x(), movedX);
        QVERIFY(field->getRect() == moved);

        // The keyboard does what the buttons do: Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo.
        for (const QKeySequence& redoKeys :
             {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}) {
            CQ_TRY_VERIFY(undo->isEnabled());
            QTest::keySequence(editor, QKeySequence(Qt::CTRL | Qt::Key_Z));
            CQ_TRY_COMPARE(frame->x(), startX);
            QVERIFY(field->getRect() == placed);
            CQ_TRY_VERIFY(redo->isEnabled());
            QTest::keySequence(editor, redoKeys);
            CQ_TRY_COMPARE(frame->x(), movedX);
            QVERIFY(field->getRect() == moved);
        }

        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs));
        // The save runs after the window closed.
        QVERIFY(Quick::waitFor([&] { return m_signedIn.seedDocument()->getPreviewFileID() != previewBefore; },
                               BudgetMs));

        editor = Quick::openEditor(m_signedIn.app(), m_signedIn.seed(), BudgetMs);
        QVERIFY(editor);
        QVERIFY(Quick::waitFor(
            [&] {
                frame = frameOf(editor, id);
                return frame && frame->width() > 0;
            },
            BudgetMs));
        QCOMPARE(frame->x(), movedX);
        // The first page at the document's scale, after its quick first image.
        QVERIFY(Quick::waitFor(
            [&] {
                const auto* const page = qobject_cast<TLPageItem*>(frame->parentItem()->parentItem());
                return page && page->imageZoom() == m_signedIn.app().docController()->documentScale();
            },
            BudgetMs));
        QVERIFY(Quick::waitFor([&] { return editor->isExposed(); }, 5000));
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("editor-field-moved.png")).isEmpty());

        QVERIFY2(Quick::waitFor([&] { return serverHolds(id, moved); }, BudgetMs),
                 "the server lacks the moved field");
        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs));
    }

    // A field of the author's on page 1 is placed and saved; its empty box is on the seed's card.
    // Then the server is out of this device's reach, so nothing it uploads can come back: a text
    // typed into the field and the editor closed, the card shows the value within seconds, from
    // the preview made here, without a click. The card's picture in the field's box is compared
    // before and after the value was saved.
    void savedValueShowsOnCard()
    {
        AppController& app = m_signedIn.app();
        QQuickWindow* editor = Quick::openEditor(app, m_signedIn.seed(), BudgetMs);
        QVERIFY(editor);
        const QString id = placeField(editor, ValueRect);
        QVERIFY(!id.isEmpty());
        const CQ::Object::ID emptyPreview = m_signedIn.seedDocument()->getPreviewFileID();
        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return app.editorWindow() == nullptr; }, BudgetMs));
        QVERIFY(Quick::waitFor([&] { return m_signedIn.seedDocument()->getPreviewFileID() != emptyPreview; },
                               BudgetMs));

        // The card shows the seed's preview with the empty field.
        QQuickWindow* const main = app.mainWindow();
        DocumentItemModel& model = *app.documentsController()->itemModel();
        const auto cardShowsCurrentPreview = [&] {
            std::string path;
            QQuickItem* const cell = cellOf(main, model, m_signedIn.seed());
            QObject* const image = cell ? Quick::findByName(cell, QStringLiteral("previewImage")) : nullptr;
            return image && m_signedIn.seedDocument()->getPreviewPath(path) == CQ::Result::Ok &&
                   image->property("source").toString() ==
                       QStringLiteral("file://") + QString::fromStdString(path) &&
                   !Quick::shownPreview(main, cell).isNull();
        };
        QVERIFY(Quick::waitFor([&] { return main->isExposed(); }, BudgetMs));
        QVERIFY2(Quick::waitFor(cardShowsCurrentPreview, BudgetMs),
                 "the card does not show the placed field");
        const QImage before = Quick::shownPreview(main, cellOf(main, model, m_signedIn.seed()));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("card-before-value.png")).isEmpty());

        CQ::Test::DemoServer& server = m_signedIn.demo().server();
        const std::string device = CQ::Session::config().deviceID;
        server.cutOff(device, CQ::Test::Outage::Refused);
        const auto reconnect = qScopeGuard([&] { server.reconnect(device); });

        editor = Quick::openEditor(app, m_signedIn.seed(), BudgetMs);
        QVERIFY(editor);
        QVERIFY(Quick::waitFor([&] { return boundField(frameOf(editor, id)) != nullptr; }, BudgetMs));
        QVERIFY(Quick::openEdit(editor, id, "Edit", BudgetMs));
        QObject* const textWindow = Quick::findByName(editor, QStringLiteral("textEditWindow"));
        QVERIFY(Quick::waitFor([&] { return Quick::isOpen(textWindow); }, BudgetMs));
        Quick::typeText(Quick::item(textWindow, "textEditField"), QStringLiteral("WWWW MMMM WWWW"));
        QVERIFY(Quick::click(Quick::item(textWindow, "textEditAccept")));
        QVERIFY(Quick::waitFor([&] { return !Quick::isOpen(textWindow); }, BudgetMs));
        const auto text =
            std::dynamic_pointer_cast<CQ::TextAnnotation>(boundField(frameOf(editor, id))->annotation());
        QVERIFY(text);
        QCOMPARE(QString::fromStdString(text->getText()), QStringLiteral("WWWW MMMM WWWW"));
        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return app.editorWindow() == nullptr; }, BudgetMs));

        int changed = -1;
        const bool shown = Quick::waitFor(
            [&] {
                changed = changedPixels(
                    before, Quick::shownPreview(main, cellOf(main, model, m_signedIn.seed())), ValueRect);
                return changed >= 8;
            },
            CardBudgetMs);
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("card-after-value.png")).isEmpty());
        QVERIFY2(shown, qPrintable(QStringLiteral("the card's field box changed in %1 pixels").arg(changed)));
        QVERIFY(cardShowsCurrentPreview());
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    // A new text field of the user's, moved to `rect` on the current page as a drag would; its
    // identifier, empty on failure.
    QString placeField(QQuickWindow* editor, const CQ::Rect& rect)
    {
        TLDocumentController* const controller = m_signedIn.app().docController();
        const QString id =
            controller ? controller->createAnnotation(TLAnnotationItem::AnnotationText) : QString();
        TLAnnotationItem* field = nullptr;
        if (id.isEmpty() ||
            !Quick::waitFor([&] { return (field = boundField(frameOf(editor, id))) != nullptr; }, BudgetMs))
            return {};
        const QRect wanted = EditorGeometry::frameFromKernel(
            rect, controller->pageSize(frameOf(editor, id)->property("pageIndex").toInt()));
        field->setAnnotationFrame(wanted);
        field->updateKernelRect(wanted);
        return id;
    }

    // The server's copy of the seed document has field `id` at `rect` (read with the
    // document's content key).
    bool serverHolds(const QString& id, const CQ::Rect& rect)
    {
        const auto document = m_signedIn.demo().server().model().document(m_signedIn.seed());
        std::shared_ptr<CQ::DocumentImpl> local;
        if (!document || CQ::DocumentManagerImpl::getInstance()->getDocumentImpl(m_signedIn.seed(), local) !=
                             CQ::Result::Ok)
            return false;
        for (const auto& field : document->message.fields()) {
            if (QString::fromStdString(CQ::idFromProto(field.field_id()).toString()) != id)
                continue;
            std::int32_t page = -1;
            CQ::AnnotationData data;
            return CQ::annotationFromField(field, local->getEncryptionKey(), page, data) &&
                   sameDouble(data.rect.x, rect.x) && sameDouble(data.rect.y, rect.y) &&
                   sameDouble(data.rect.width, rect.width) && sameDouble(data.rect.height, rect.height);
        }
        return false;
    }

    QTemporaryDir m_folder;
    CQ::Test::SignedInApp m_signedIn;
};

CQ_SHELL_APP_TEST_MAIN(EditorEndToEndTest)

#include "EditorEndToEndTest.moc"
