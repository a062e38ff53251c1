// The field frame's QML (TLFrameItem.qml) and the drawing window (CQPaintWindow.qml) driven by
// mouse events against real fields of a document made at test time: the Quick Test cases are in
// qml/tst_frameitem.qml and qml/tst_paintwindow.qml; this file starts the application, the
// development server and the demo account, and publishes the fields to the cases as "fixture".
#include "Editor/TLDocumentController.h"
#include "Editor/TLPageRenderSession.h"
#include "EditorHost.h"
#include "EditorQuickTest.h"
#include "EditorRig.h"
#include "Models/DocumentModel.h"
#include "Paint/TLPaintView.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "foundation/Result.h"
#include "records/AnnotationData.h"
#include "session/LegalsStorage.h"
#include "support/RecordingListener.h"
#include "support/shell/MessageBoxWatcher.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QImage>
#include <QMessageBox>
#include <QObject>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRectF>
#include <QTemporaryDir>

namespace {

// Where each case starts: the frame (61, 158, 153, 39) on a 612 x 792 page.
constexpr CQ::Rect StartRect{0.1, 0.2, 0.25, 0.05};
// The signature field of the drawing window's cases, below the text field.
constexpr CQ::Rect SignatureRect{0.1, 0.5, 0.3, 0.1};

} // namespace

/// One text field on page 0 of a three-page document, its controller, the count of 84s the
/// document manager broadcasts, and the undo history's depth; a signature field of the signed-in
/// user on the same page, the user's stored signature, and the answer to the next message box.
class FrameFixture final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString error READ error CONSTANT)
    Q_PROPERTY(TLDocumentController* controller READ controller CONSTANT)
    Q_PROPERTY(QString fieldId READ fieldId CONSTANT)
    Q_PROPERTY(double pageWidth READ pageWidth CONSTANT)
    Q_PROPERTY(QString signatureFieldId READ signatureFieldId CONSTANT)

public:
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] TLDocumentController* controller() const { return m_controller.get(); }
    [[nodiscard]] QString fieldId() const { return m_fieldId; }
    [[nodiscard]] double pageWidth() const { return m_pageWidth; }
    [[nodiscard]] QString signatureFieldId() const { return m_signatureFieldId; }

    /// Whether the signed-in user has a stored signature.
    Q_INVOKABLE bool hasSignature() const { return CQ::LegalsStorage::hasSignature(); }
    /// Removes the stored signature; true when none is left.
    Q_INVOKABLE bool removeSignature() const
    {
        return CQ::LegalsStorage::removeSignature() == CQ::Result::Ok && !CQ::LegalsStorage::hasSignature();
    }
    /// Whether the signature field holds an image in the kernel.
    Q_INVOKABLE bool signatureFieldFilled() const { return m_signature && !m_signature->isEmpty(); }
    /// The next message box is answered with its button named "saveSignatureYes" (ended with no
    /// button when it has none).
    Q_INVOKABLE void answerNextBoxYes()
    {
        m_boxes.setNextAction([](QMessageBox* box) {
            if (auto* yes = box->findChild<QAbstractButton*>(QStringLiteral("saveSignatureYes")))
                yes->click();
            else
                box->done(0);
        });
    }
    /// Message boxes shown so far.
    Q_INVOKABLE int boxCount() const { return m_boxes.count(); }
    /// Whether the drawing surface `view` (a TLPaintView) paints anything visible at its item
    /// point (x, y).
    Q_INVOKABLE bool inkAt(QObject* view, int x, int y) const
    {
        auto* const paint = qobject_cast<TLPaintView*>(view);
        if (!paint || paint->width() < 1 || paint->height() < 1)
            return false;
        QImage image(static_cast<int>(paint->width()), static_cast<int>(paint->height()),
                     QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint->paint(&painter);
        painter.end();
        return image.valid(x, y) && qAlpha(image.pixel(x, y)) > 0;
    }

    /// FieldChanged events broadcast since the last reset().
    Q_INVOKABLE int fieldChangedEvents() const
    {
        const auto kinds = m_events->received();
        return static_cast<int>(std::count(kinds.begin(), kinds.end(), CQ::EventKind::FieldChanged));
    }

    /// Undoes until nothing is left, counting, then redoes as many: the steps recorded.
    Q_INVOKABLE int stepsToUndo()
    {
        const auto store = m_controller->annotationStore();
        int steps = 0;
        while (steps < 1000 && store->undo() == CQ::Result::Ok)
            ++steps;
        for (int i = 0; i < steps; ++i)
            (void)store->redo();
        return steps;
    }

    /// The field's kernel rectangle (page fractions).
    Q_INVOKABLE QRectF kernelRect() const
    {
        const CQ::Rect r = m_field->getRect();
        return {r.x, r.y, r.width, r.height};
    }

    /// The field back at the start rectangle, editable, with an empty history and no FieldChanged counted.
    Q_INVOKABLE void reset()
    {
        (void)m_field->setRect(StartRect);
        m_controller->annotationStore()->clear();
        m_events->clear();
    }

public slots:
    // Quick Test's hooks (called by name).
    void applicationAvailable()
    {
        if (!CQ::Test::startRig(m_folder, m_rig, m_error))
            return;
        m_document = m_rig->threePages();
        if (!m_document) {
            m_error = m_rig->error();
            return;
        }
        const CQ::Object::ID id = CQ::Test::EditorRig::placeField(*m_document, CQ::AnnotationData::TypeText,
                                                                  0, CQ::Test::EditorRig::me(), StartRect);
        m_controller = std::make_shared<TLDocumentController>(&m_session, nullptr);
        m_controller->setDocModel(CQ::Test::EditorRig::modelOf(m_document));
        static_cast<void>(CQ::Test::EditorRig::pdfOpened(*m_controller));
        const auto store = m_controller->annotationStore();
        if (!store || store->getAnnotation(id, m_field) != CQ::Result::Ok) {
            m_error = QStringLiteral("the field was not placed");
            return;
        }
        m_fieldId = QString::fromStdString(id.toString());
        m_pageWidth = m_controller->pageSize(0).width();
        m_events =
            std::make_shared<CQ::Test::RecordingListener>(std::vector<int>{CQ::EventKind::FieldChanged});
        if (CQ::DocumentManager::getInstance()->addListener(m_events) != CQ::Result::Ok)
            m_error = QStringLiteral("no listener on the document manager");
        m_host = std::make_unique<EditorHost>(m_controller.get());

        const CQ::Object::ID signatureId = CQ::Test::EditorRig::placeField(
            *m_document, CQ::AnnotationData::TypeSignature, 0, CQ::Test::EditorRig::me(), SignatureRect);
        std::shared_ptr<CQ::Annotation> signature;
        if (signatureId.isZero() || store->getAnnotation(signatureId, signature) != CQ::Result::Ok) {
            m_error = QStringLiteral("the signature field was not placed");
            return;
        }
        m_signature = signature;
        m_signatureFieldId = QString::fromStdString(signatureId.toString());
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        CQ::Test::QmlWarningCheck::watch(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), this);
        engine->rootContext()->setContextProperty(QStringLiteral("appController"), m_host.get());
    }

    void cleanupTestCase()
    {
        if (m_events)
            (void)CQ::DocumentManager::getInstance()->removeListener(m_events);
        m_host.reset();
        m_controller.reset();
        m_session.shutdown();
        m_field.reset();
        m_signature.reset();
        m_document.reset();
        m_rig.reset();
    }

private:
    QTemporaryDir m_folder;
    std::optional<CQ::Test::EditorRig> m_rig;
    TLPageRenderSession m_session;
    std::shared_ptr<CQ::Document> m_document;
    std::shared_ptr<CQ::Annotation> m_field;
    std::shared_ptr<CQ::Annotation> m_signature;
    MessageBoxWatcher m_boxes;
    std::shared_ptr<TLDocumentController> m_controller;
    std::unique_ptr<EditorHost> m_host;
    std::shared_ptr<CQ::Test::RecordingListener> m_events =
        std::make_shared<CQ::Test::RecordingListener>(std::vector<int>{});
    QString m_fieldId;
    QString m_signatureFieldId;
    double m_pageWidth = 0.0;
    QString m_error;
};

int main(int argc, char** argv)
{
    return CQ::Test::runEditorQuickTests<FrameFixture>(argc, argv, "FrameItemQml", QUICK_TEST_SOURCE_DIR);
}

#include "FrameItemQmlMain.moc"
