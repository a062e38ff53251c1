// The whole application against the development server in process: sign-in through the login
// window, the seed document opened in the editor, a text field placed and dragged with the
// mouse, undone and redone from the title bar, the editor closed (saved with a new preview)
// and opened again, and the server holding the moved field after the push.
#include "App/AppController.h"
#include "Editor/EditorGeometry.h"
#include "Editor/TLAnnotationItem.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLItemFrame.h"
#include "Editor/TLPageItem.h"
#include "EditorWindowDriver.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "protocol/ProtoConversions.h"
#include "records/AnnotationData.h"
#include "records/Document.h"
#include "support/QtWaits.h"
#include "support/shell/DemoServerSession.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <cmath>
#include <memory>

#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;
using Quick::frameOf;

namespace {

constexpr int BudgetMs = 30000;
constexpr int DragPoints = 100;

bool sameDouble(double a, double b)
{
    return std::abs(a - b) <= 1e-9;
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

    void cleanupTestCase() { m_signedIn.stop(); }

private:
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
