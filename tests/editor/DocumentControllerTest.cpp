// The editor's document controller over documents made at test time on the development server in
// process: binding, render requests and the page images, field creation, kernel events through
// the relay, sign-help, undo and redo, saves while another thread changes the document.
#include "Editor/DocumentSaveQueue.h"
#include "Editor/EditorGeometry.h"
#include "Editor/TLAnnotationListModel.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLPageItem.h"
#include "Editor/TLPageRenderSession.h"
#include "EditorRig.h"
#include "Models/DocumentModel.h"
#include "Services/CQDocumentPreviewProviderImpl.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentParticipantManager.h"
#include "documents/TextAnnotation.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "support/QtWaits.h"
#include "support/shell/ShellTestApp.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using CQ::Test::EditorRig;

Q_DECLARE_METATYPE(CQ::Rect)

// Fields by page and top (a page fraction).
using FieldPlaces = QList<QPair<int, double>>;

namespace {

constexpr int RenderWait = 60000;

using Request = std::pair<int, double>;

QString textOf(const CQ::Object::ID& id)
{
    return QString::fromStdString(id.toString());
}

std::shared_ptr<CQ::Annotation> fieldOf(CQ::AnnotationStore& store, const CQ::Object::ID& id)
{
    std::shared_ptr<CQ::Annotation> field;
    return store.getAnnotation(id, field) == CQ::Result::Ok ? field : nullptr;
}

/// Holds the first save it sees until opened; later saves pass. Each save is the document
/// manager's own, with the process's preview provider.
class SaveGate
{
public:
    [[nodiscard]] static DocumentSaveQueue::Saver saverOf(const std::shared_ptr<SaveGate>& gate)
    {
        return [gate](const std::shared_ptr<CQ::Document>& document) {
            gate->pass();
            return CQ::DocumentManager::getInstance()->saveDocument(
                document, *CQDocumentPreviewProviderImpl::getInstance());
        };
    }
    [[nodiscard]] bool waitEntered()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(CQ::Test::scaledMs(RenderWait)),
                                  [this] { return m_entered; });
    }
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

/// Dirty-free signal counting of the list's needs-update announcements.
int needUpdateCount(const QSignalSpy& spy)
{
    int count = 0;
    for (const QList<QVariant>& call : spy) {
        if (call.at(2).value<QVector<int>>().contains(TLAnnotationListModel::IsNeedUpdateRole))
            ++count;
    }
    return count;
}

} // namespace

class DocumentControllerTest final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::optional<EditorRig> m_rig;

    // A session, a controller over it and a three-page document bound to it; destroyed in the
    // reverse order (the controller listens to the session).
    struct Bound
    {
        TLPageRenderSession session;
        std::shared_ptr<CQ::Document> document;
        std::shared_ptr<DocumentModel> model;
        std::shared_ptr<CQ::AnnotationStore> store;
        std::unique_ptr<TLDocumentController> controller;

        ~Bound()
        {
            controller.reset();
            session.shutdown();
        }
    };

    std::unique_ptr<Bound> bind(std::shared_ptr<CQ::Document> document)
    {
        auto bound = std::make_unique<Bound>();
        bound->document = std::move(document);
        if (!bound->document)
            return nullptr;
        bound->model = EditorRig::modelOf(bound->document);
        bound->store = bound->document->getContent()->getAnnotationStore();
        bound->controller = std::make_unique<TLDocumentController>(&bound->session, nullptr);
        bound->controller->setDocModel(bound->model);
        if (!EditorRig::pdfOpened(*bound->controller))
            return nullptr;
        return bound;
    }

    // A page item of the controller's for `page` (its list loads the page's fields).
    static std::unique_ptr<TLPageItem> pageItem(TLDocumentController& controller, int page)
    {
        auto item = std::make_unique<TLPageItem>();
        item->setController(&controller);
        item->setPageIndex(page);
        return item;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<DocumentModel*>();
        QVERIFY(m_folder.isValid());
        m_rig.emplace(m_folder.path());
        QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
    }

    void cleanupTestCase() { m_rig.reset(); }

    // The rig's own promises: a three-page document of the user's, a field placed with its owner
    // and rectangle and nothing left to undo, a signer invited with the colour given.
    void rigMakesDocumentsAndFields()
    {
        const auto document = m_rig->threePages();
        QVERIFY2(document, qPrintable(m_rig->error()));
        QCOMPARE(document->getAuthor().id, EditorRig::me());
        const auto store = document->getContent()->getAnnotationStore();
        std::vector<CQ::Object::ID> onLast;
        QCOMPARE(store->getAnnotationIDsOnPage(2, onLast), CQ::Result::Ok);
        QCOMPARE(store->getAnnotationIDsOnPage(3, onLast), CQ::Result::Invalid);

        const CQ::Rect rect{0.1, 0.2, 0.25, 0.05};
        const CQ::Object::ID id = EditorRig::placeField(*document, 3, 2, EditorRig::me(), rect);
        QVERIFY(!id.isZero());
        const auto field = fieldOf(*store, id);
        QVERIFY(field);
        QCOMPARE(field->getRect(), rect);
        QCOMPARE(field->getOwner(), EditorRig::me());
        QVERIFY(!store->canUndo());

        QVERIFY(EditorRig::addSigner(*document, "signer@example.test", CQ::Color{10, 20, 30, 255}));
        CQ::DocumentParticipant signer;
        QCOMPARE(document->getParticipantManager()->getParticipantInfo(
                     CQ::DocumentParticipant::ID::fromEmail("signer@example.test"), signer),
                 CQ::Result::Ok);
        QCOMPARE(signer.role, CQ::DocumentParticipant::RoleSigner);
        QCOMPARE(signer.color, (CQ::Color{10, 20, 30, 255}));
    }

    // Binding a document opens its PDF (the width is the widest page: the rotated one lies
    // 792 wide), reads editability and authorship; the same model again changes nothing; a
    // model without a document unbinds.
    void bindsTheDocument()
    {
        TLPageRenderSession session;
        TLDocumentController controller(&session, nullptr);
        QSignalSpy models(&controller, &TLDocumentController::docModelChanged);
        const auto model = EditorRig::modelOf(m_rig->threePages());
        QVERIFY(model->document());
        controller.setDocModel(model);
        QVERIFY(controller.isPDFOpening());
        QVERIFY(EditorRig::pdfOpened(controller));
        QVERIFY(controller.isEditable());
        QVERIFY(controller.isAuthor());
        QCOMPARE(controller.documentWidth(), 792.0);
        QCOMPARE(controller.pageSize(0), QSizeF(612, 792));
        controller.setDocModel(model);
        QCOMPARE(models.count(), 1);

        controller.setDocModel(std::make_shared<DocumentModel>(std::shared_ptr<CQ::Document>()));
        QCOMPARE(models.count(), 2);
        QVERIFY(!controller.isPDFValid());
        QVERIFY(!controller.isAuthor());
        QVERIFY(!controller.annotationStore());
        session.shutdown();
    }

    // A page activated before its item has an image asks for 0.25; once the item shows that
    // image, at the view's scale. An image of a visible page at another zoom asks again, later
    // and on this thread (nothing during the delivery itself).
    void activationZooms()
    {
        auto bound = bind(m_rig->threePages());
        QVERIFY(bound);
        TLDocumentController& controller = *bound->controller;
        std::vector<Request> requests;
        controller.setRequestObserver([&](int page, double zoom) { requests.emplace_back(page, zoom); });

        controller.setPageActivationIndex(2);
        QCOMPARE(requests, (std::vector<Request>{{2, 0.25}}));
        const auto item = pageItem(controller, 2);
        CQ_TRY_COMPARE_WITH_TIMEOUT(item->imageZoom(), 0.25, RenderWait);
        QVERIFY(!item->image().isNull());
        QCOMPARE(requests.size(), std::size_t(1)); // not visible: no second request

        controller.setDocumentScale(1.5);
        controller.setPageActivationIndex(2);
        QCOMPARE(requests.back(), (Request{2, 1.5}));

        requests.clear();
        item->setIsVisible(true);
        controller.onImageReady(2, 0.25, QImage(10, 10, QImage::Format_RGBA8888));
        QVERIFY(requests.empty());
        CQ_TRY_COMPARE(requests, (std::vector<Request>{{2, 1.5}}));
    }

    // A scale fuzzy-equal to the current one emits nothing and keeps the session's recorded
    // zooms; another scale emits once and clears them.
    void equalScaleKeepsZooms()
    {
        auto bound = bind(m_rig->threePages());
        QVERIFY(bound);
        TLDocumentController& controller = *bound->controller;
        QSignalSpy scales(&controller, &TLDocumentController::documentScaleChanged);
        bound->session.requestPage(0, 1.0);
        QCOMPARE(bound->session.recordedZoom(0), 1.0);

        controller.setDocumentScale(1.0 + 1e-13);
        QCOMPARE(scales.count(), 0);
        QCOMPARE(bound->session.recordedZoom(0), 1.0);
        controller.setDocumentScale(1.25);
        QCOMPARE(scales.count(), 1);
        QCOMPARE(bound->session.recordedZoom(0), 0.0);
    }

    // A page image stays in the cache after its item goes: the next item of that page gets it
    // at once, the very same pixel buffer, with its zoom.
    void cachedImageOnRegister()
    {
        auto bound = bind(m_rig->threePages());
        QVERIFY(bound);
        TLDocumentController& controller = *bound->controller;
        auto first = pageItem(controller, 0);
        controller.setPageActivationIndex(0);
        CQ_TRY_VERIFY_WITH_TIMEOUT(!first->image().isNull(), RenderWait);
        const uchar* pixels = first->image().constBits();
        first.reset();
        QVERIFY(!controller.pageItem(0));

        const auto second = pageItem(controller, 0);
        QCOMPARE(second->imageZoom(), 0.25);
        QCOMPARE(second->image().constBits(), pixels);
        QCOMPARE(second->image().format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(controller.imageCache().count(), 1);
    }

    // A page item tells the controller its page is ready once its changes settle: several close
    // together make one pageReady with its index; a refreshed row and a new image are changes.
    void pageReadyOncePerSettledChange()
    {
        auto bound = bind(m_rig->threePages());
        QVERIFY(bound);
        const CQ::Object::ID field = EditorRig::placeField(*bound->document, CQ::AnnotationData::TypeText, 1,
                                                           EditorRig::me(), {0.1, 0.1, 0.2, 0.05});
        const auto item = pageItem(*bound->controller, 1);
        QSignalSpy ready(bound->controller.get(), &TLDocumentController::pageReady);

        item->announceReady();
        item->setImage(QImage(4, 4, QImage::Format_ARGB32_Premultiplied));
        item->announceReady();
        QVERIFY(ready.wait());
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ready.takeFirst().at(0).toInt(), 1);

        QVERIFY(item->annotationUpdated(QString::fromStdString(field.toString())));
        QVERIFY(ready.wait());
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ready.takeFirst().at(0).toInt(), 1);
    }

    void creationSizes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("withItem");
        QTest::addColumn<QRectF>("viewport");
        QTest::addColumn<QPointF>("centre");
        const struct
        {
            const char* name;
            int type;
            double width;
            double height;
        } kinds[] = {
            {"text", 3, 122.4, 24.48},
            {"date", 4, 91.8, 45.9},
            {"checkbox", 5, 21.42, 21.42},
            {"signature", 1, 79.56, 59.67},
        };
        const struct
        {
            const char* name;
            bool withItem;
            QRectF viewport;
            QPointF centre;
        } places[] = {
            {"no item, upper half viewport", false, QRectF(0, 0, 612, 396), {306, 396}},
            {"item, whole page", true, QRectF(0, 0, 612, 792), {306, 396}},
            {"item, upper half", true, QRectF(0, 0, 612, 396), {306, 198}},
        };
        for (const auto& kind : kinds) {
            for (const auto& place : places) {
                QTest::addRow("%s, %s", kind.name, place.name)
                    << kind.type << kind.width << kind.height << place.withItem << place.viewport
                    << place.centre;
            }
        }
    }

    // A new field is the user's, of the kind's size, centred in the visible part of the current
    // page: without a page item the whole page whatever the viewport, with one the viewport
    // less its scroll point; the page's list gets its row.
    void creationSizes()
    {
        QFETCH(int, type);
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(bool, withItem);
        QFETCH(QRectF, viewport);
        QFETCH(QPointF, centre);
        auto bound = bind(m_rig->threePages());
        QVERIFY(bound);
        TLDocumentController& controller = *bound->controller;
        std::unique_ptr<TLPageItem> item;
        if (withItem)
            item = pageItem(controller, 0);
        controller.setViewportRect(viewport);
        QSignalSpy changes(&controller, &TLDocumentController::annotationChanged);

        QString id;
        QCOMPARE(controller.createAnnotation(static_cast<TLAnnotationItem::AnnotationTypes>(type), id),
                 CQ::Result::Ok);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toUInt(), 83u);
        QCOMPARE(changes.at(0).at(1).toString(), id);
        const auto field = fieldOf(*bound->store, CQ::Object::ID::fromString(id.toStdString()));
        QVERIFY(field);
        QCOMPARE(field->getType(), type);
        QCOMPARE(field->getOwner(), EditorRig::me());
        const CQ::Rect r = field->getRect();
        QVERIFY(qAbs(r.width * 612 - width) < 1e-3);
        QVERIFY(qAbs(r.height * 792 - height) < 1e-3);
        QVERIFY(qAbs((r.x + r.width / 2) * 612 - centre.x()) < 1e-3);
        QVERIFY(qAbs((r.y + r.height / 2) * 792 - centre.y()) < 1e-3);
        if (type == 3 && centre == QPointF(306, 396)) {
            QCOMPARE(qRound(r.x * 1e5), 40000);
            QCOMPARE(qRound(r.y * 1e5), 48455);
            QCOMPARE(qRound(r.width * 1e5), 20000);
            QCOMPARE(qRound(r.height * 1e5), 3091);
        }
        if (item) {
            QCOMPARE(item->annotationsModel()->rowCount(), 1);
            QCOMPARE(item->annotationsModel()->get(0).value(QStringLiteral("annotationId")).toString(), id);
        }
    }

    // Fields of one kind placed one after another in one view, the page already holding a field
    // where the first would land: none overlaps another, and each lies in the visible part.
    void creationNeverCoversAField()
    {
        auto bound = bind(m_rig->threePages());
        QVERIFY(bound);
        TLDocumentController& controller = *bound->controller;
        const QRectF visible(0, 0, 612, 396);
        const CQ::Rect centred = EditorGeometry::newFieldRect(1, {612, 792}, visible);
        (void)EditorRig::placeField(*bound->document, 1, 0, EditorRig::me(), centred);
        const auto item = pageItem(controller, 0);
        controller.setViewportRect(visible);

        std::vector<QRectF> placed{
            {centred.x * 612, centred.y * 792, centred.width * 612, centred.height * 792}};
        for (int n = 0; n < 3; ++n) {
            QString id;
            QCOMPARE(controller.createAnnotation(TLAnnotationItem::AnnotationSignature, id), CQ::Result::Ok);
            const auto field = fieldOf(*bound->store, CQ::Object::ID::fromString(id.toStdString()));
            QVERIFY(field);
            const CQ::Rect r = field->getRect();
            const QRectF rect(r.x * 612, r.y * 792, r.width * 612, r.height * 792);
            QVERIFY(visible.adjusted(-1e-3, -1e-3, 1e-3, 1e-3).contains(rect));
            for (const QRectF& other : placed) {
                const QRectF common = rect.intersected(other);
                QVERIFY2(common.width() <= 0.5 || common.height() <= 0.5, qPrintable(QString::number(n)));
            }
            placed.push_back(rect);
        }
        QCOMPARE(item->annotationsModel()->rowCount(), 4);
    }

    void relayDecisions_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("otherDocument");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<int>("expected");
        const int annotation = int(TLDocumentController::Relay::Annotation);
        const int ignore = int(TLDocumentController::Relay::Ignore);
        const int close = int(TLDocumentController::Relay::Close);
        QTest::newRow("added") << int{CQ::EventKind::FieldAdded} << false << false << annotation;
        QTest::newRow("changed") << int{CQ::EventKind::FieldChanged} << false << false << annotation;
        QTest::newRow("removed") << int{CQ::EventKind::FieldRemoved} << false << false << annotation;
        QTest::newRow("own change (flag set)") << int{CQ::EventKind::FieldChanged} << false << true << ignore;
        QTest::newRow("another document's field")
            << int{CQ::EventKind::FieldChanged} << true << false << ignore;
        QTest::newRow("other field kind")
            << int{CQ::EventKind::FieldImageUploadFailed} << false << false << ignore;
        QTest::newRow("document removed") << int{CQ::EventKind::DocumentRemoved} << false << false << close;
        QTest::newRow("another document removed")
            << int{CQ::EventKind::DocumentRemoved} << true << false << ignore;
    }

    // The decision on each kernel event: only the bound document's field events with the flag
    // clear, and only its own removal.
    void relayDecisions()
    {
        QFETCH(int, kind);
        QFETCH(bool, otherDocument);
        QFETCH(bool, flag);
        QFETCH(int, expected);
        const CQ::Document::ID bound(1, 2, 3, 4);
        const CQ::Document::ID document = otherDocument ? CQ::Document::ID(5, 6, 7, 8) : bound;
        const auto me = EditorRig::me();
        std::unique_ptr<CQ::Event> event;
        if (kind == CQ::EventKind::DocumentRemoved)
            event = std::make_unique<CQ::DocumentRemoveEventImpl>(CQ::Event::Info{0, kind}, document, "name",
                                                                  me, CQ::ContactInfo{});
        else
            event = std::make_unique<CQ::DocumentAnnotationEventImpl>(CQ::Event::Info{0, kind}, document,
                                                                      CQ::Object::ID(9, 9, 9, 9), me, flag);
        QCOMPARE(int(TLDocumentController::relayDecision(*event, bound)), expected);
    }

    // Live: the user's own move (flag set) is not relayed, its undo is, through the relay to the
    // page's row (one needs-update announcement). A DocumentRemoved of the bound document closes the window,
    // one of another document does not.
    void relayedEvents()
    {
        auto bound = bind(m_rig->threePages());
        QVERIFY(bound);
        TLDocumentController& controller = *bound->controller;
        const CQ::Object::ID id =
            EditorRig::placeField(*bound->document, 3, 0, EditorRig::me(), {0.1, 0.1, 0.2, 0.05});
        const auto item = pageItem(controller, 0);
        QCOMPARE(item->annotationsModel()->rowCount(), 1);
        QSignalSpy rows(item->annotationsModel(), &QAbstractItemModel::dataChanged);

        QCOMPARE(fieldOf(*bound->store, id)->setRect({0.3, 0.3, 0.2, 0.05}), CQ::Result::Ok);
        QCOMPARE(bound->store->undo(), CQ::Result::Ok);
        CQ_TRY_COMPARE(needUpdateCount(rows), 1);
        QCoreApplication::processEvents();
        QCOMPARE(needUpdateCount(rows), 1);

        QSignalSpy closed(&controller, &TLDocumentController::closedWindow);
        const auto me = EditorRig::me();
        controller.onKernelEvent(CQ::DocumentRemoveEventImpl({0, CQ::EventKind::DocumentRemoved},
                                                             CQ::Document::ID(5, 6, 7, 8), "x", me, {}));
        QCOMPARE(closed.count(), 0);
        controller.onKernelEvent(CQ::DocumentRemoveEventImpl({0, CQ::EventKind::DocumentRemoved},
                                                             bound->document->getID(), "x", me, {}));
        QCOMPARE(closed.count(), 1);
    }

    // A destroyed page item is gone from the registry: an image and a relayed field change for
    // its page reach no item (the sanitizers watch), while the same for a live page arrives. The
    // image is kept for the page's thumbnail.
    void destroyedItemTouchesNothing()
    {
        auto bound = bind(m_rig->threePages());
        QVERIFY(bound);
        TLDocumentController& controller = *bound->controller;
        const CQ::Object::ID onFirst =
            EditorRig::placeField(*bound->document, 3, 0, EditorRig::me(), {0.1, 0.1, 0.2, 0.05});
        const CQ::Object::ID onSecond =
            EditorRig::placeField(*bound->document, 3, 1, EditorRig::me(), {0.1, 0.1, 0.2, 0.05});
        const auto live = pageItem(controller, 0);
        auto doomed = pageItem(controller, 1);
        QCOMPARE(controller.pageItem(1), doomed.get());
        doomed.reset();
        QVERIFY(!controller.pageItem(1));

        QSignalSpy images(&controller, &TLDocumentController::imageChanged);
        QSignalSpy undos(&controller, &TLDocumentController::canUndoChanged);
        controller.onImageReady(1, 0.25, QImage(10, 10, QImage::Format_RGBA8888));
        QCOMPARE(images.count(), 1);
        QVERIFY(controller.pageThumbnail(1, 5).isValid());

        // Undone in reverse: the second page's change is relayed first, the live page's last.
        QSignalSpy rows(live->annotationsModel(), &QAbstractItemModel::dataChanged);
        QCOMPARE(fieldOf(*bound->store, onFirst)->setRect({0.3, 0.3, 0.2, 0.05}), CQ::Result::Ok);
        QCOMPARE(fieldOf(*bound->store, onSecond)->setRect({0.3, 0.3, 0.2, 0.05}), CQ::Result::Ok);
        QCOMPARE(bound->store->undo(), CQ::Result::Ok);
        QCOMPARE(bound->store->undo(), CQ::Result::Ok);
        CQ_TRY_COMPARE(needUpdateCount(rows), 1);
        QCOMPARE(undos.count(), 1);
        QCOMPARE(images.count(), 1);
    }

    void signHelpOrder_data()
    {
        // Empty text fields of the user, placed in this order: page and top each.
        QTest::addColumn<FieldPlaces>("fields");
        // The order sign-help leads through them, by place in `fields`.
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("one page, higher first") << FieldPlaces{{0, 0.6}, {0, 0.2}} << QList<int>{1, 0};
        QTest::newRow("earlier page first, whatever its top")
            << FieldPlaces{{1, 0.1}, {0, 0.8}} << QList<int>{1, 0};
        QTest::newRow("three pages placed last to first")
            << FieldPlaces{{2, 0.1}, {1, 0.5}, {0, 0.9}, {1, 0.2}} << QList<int>{2, 3, 1, 0};
    }

    // Sign-help leads to the user's empty fields page by page, top to bottom within a page, the
    // next one after each fill; once all are filled, to none.
    void signHelpOrder()
    {
        QFETCH(FieldPlaces, fields);
        QFETCH(QList<int>, order);
        auto bound = bind(m_rig->threePages());
        QVERIFY(bound);
        TLDocumentController& controller = *bound->controller;
        std::vector<CQ::Object::ID> ids;
        for (const auto& [page, top] : fields) {
            ids.push_back(EditorRig::placeField(*bound->document, 3, static_cast<std::uint32_t>(page),
                                                EditorRig::me(), {0.1, top, 0.2, 0.05}));
        }
        const auto item = pageItem(controller, 0);

        controller.setIsSignHelpMode(true);
        for (int step = 0; step < order.size(); ++step) {
            const CQ::Object::ID& next = ids[static_cast<std::size_t>(order[step])];
            QCOMPARE(controller.nextAnnotationId(), textOf(next));
            const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(fieldOf(*bound->store, next));
            QVERIFY(text);
            QCOMPARE(text->setText("x"), CQ::Result::Ok);
            controller.onAnnotationChanged(CQ::EventKind::FieldChanged, textOf(next), false, -1);
        }
        QCOMPARE(controller.nextAnnotationId(), QString());
    }

    // A document opened again after an editor changed it has nothing to undo or redo.
    void openedDocumentHasNothingToUndo()
    {
        const auto document = m_rig->threePages();
        QVERIFY(document);
        const auto store = document->getContent()->getAnnotationStore();
        const CQ::Object::ID id =
            EditorRig::placeField(*document, 3, 0, EditorRig::me(), {0.1, 0.1, 0.2, 0.05});
        QCOMPARE(fieldOf(*store, id)->setRect({0.3, 0.3, 0.2, 0.05}), CQ::Result::Ok);
        QVERIFY(store->canUndo());
        auto bound = bind(document);
        QVERIFY(bound);
        QVERIFY(!bound->model->canUndo());
        QVERIFY(!bound->model->canRedo());
    }

    // A step the user makes while the PDF is still opening (held on the render thread) stays
    // undoable once the open has ended.
    void stepWhileOpeningStaysUndoable()
    {
        const auto document = m_rig->threePages();
        QVERIFY(document);
        const auto store = document->getContent()->getAnnotationStore();
        const CQ::Object::ID id =
            EditorRig::placeField(*document, 3, 0, EditorRig::me(), {0.1, 0.1, 0.2, 0.05});
        std::mutex mutex;
        std::condition_variable changed;
        bool opening = false;
        bool released = false;
        TLPageRenderSession session;
        session.setRenderHook([&](int page, double) {
            if (page >= 0)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            opening = true;
            changed.notify_all();
            changed.wait_for(lock, CQ::Test::scaled(std::chrono::seconds(30)), [&] { return released; });
        });
        const auto release = [&] {
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        };
        auto controller = std::make_unique<TLDocumentController>(&session, nullptr);
        controller->setDocModel(EditorRig::modelOf(document));
        {
            std::unique_lock<std::mutex> lock(mutex);
            QVERIFY(
                changed.wait_for(lock, CQ::Test::scaled(std::chrono::seconds(30)), [&] { return opening; }));
        }
        QVERIFY(controller->isPDFOpening());
        const bool moved = fieldOf(*store, id)->setRect({0.3, 0.3, 0.2, 0.05}) == CQ::Result::Ok;
        release();
        QVERIFY(moved);
        QVERIFY(EditorRig::pdfOpened(*controller));
        QVERIFY(store->canUndo());
        controller->onUndoClicked();
        QCOMPARE(fieldOf(*store, id)->getRect().x, 0.1);
        controller.reset();
        session.shutdown();
    }

    // Undo and redo signal only when the store did something.
    void undoSignalsOnlyOnOk()
    {
        auto bound = bind(m_rig->threePages());
        QVERIFY(bound);
        TLDocumentController& controller = *bound->controller;
        const CQ::Object::ID id =
            EditorRig::placeField(*bound->document, 3, 0, EditorRig::me(), {0.1, 0.1, 0.2, 0.05});
        QSignalSpy undos(&controller, &TLDocumentController::canUndoChanged);
        QSignalSpy redos(&controller, &TLDocumentController::canRedoChanged);
        controller.onUndoClicked();
        controller.onRedoClicked();
        QCOMPARE(undos.count() + redos.count(), 0);

        QCOMPARE(fieldOf(*bound->store, id)->setRect({0.3, 0.3, 0.2, 0.05}), CQ::Result::Ok);
        controller.onUndoClicked();
        QCOMPARE(fieldOf(*bound->store, id)->getRect().x, 0.1);
        QCOMPARE(undos.count(), 1);
        QCOMPARE(redos.count(), 1);
        controller.onRedoClicked();
        QCOMPARE(fieldOf(*bound->store, id)->getRect().x, 0.3);
        QCOMPARE(undos.count(), 2);
        QCOMPARE(redos.count(), 2);
    }

    // 200 saves on this thread, each after a change, while another thread moves and undoes a
    // field (every undo broadcasts a FieldChanged the relay posts here): all finish.
    // Saves queued while one runs: in request order, a waiting save of the same document superseded
    // by the newer request (its callback never answered), each running whole; then the queue is idle.
    void queuedSavesKeepOrderAndSupersede()
    {
        const auto first = m_rig->threePages();
        const auto second = m_rig->threePages();
        QVERIFY(first && second);
        const CQ::Object::ID firstBefore = first->getPreviewFileID();
        const CQ::Object::ID secondBefore = second->getPreviewFileID();
        auto gate = std::make_shared<SaveGate>();
        DocumentSaveQueue queue(SaveGate::saverOf(gate));
        QStringList answered;
        const auto record = [&answered](const char* name) {
            return [&answered, name](CQ::Result result) {
                answered << QString::fromLatin1(name) + (result == CQ::Result::Ok ? "" : " failed");
            };
        };

        QVERIFY(queue.save(first, this, record("first")));
        QVERIFY(gate->waitEntered());
        QVERIFY(queue.save(second, this, record("second, superseded")));
        QVERIFY(queue.save(first, this, record("first again")));
        QVERIFY(queue.save(second, this, record("second")));
        QCOMPARE(queue.pending(), 3);
        QVERIFY(!queue.save(nullptr, this, record("none")));
        gate->open();

        CQ_TRY_COMPARE(answered.size(), 3);
        QCOMPARE(answered, QStringList({"first", "second", "first again"}));
        QCOMPARE(queue.pending(), 0);
        QVERIFY(first->getPreviewFileID() != firstBefore);
        QVERIFY(second->getPreviewFileID() != secondBefore);
        // After the shutdown nothing more is taken.
        queue.shutdown();
        QVERIFY(!queue.save(first, this, record("late")));
        QCoreApplication::processEvents();
        QCOMPARE(answered.size(), 3);
    }

    // A removed document gets nothing written by a save that waited: cancel() drops a waiting one,
    // and one that reaches the kernel after the removal makes no preview.
    void removedDocumentIsNotSaved()
    {
        const auto holding = m_rig->threePages();
        const auto cancelled = m_rig->threePages();
        const auto removed = m_rig->threePages();
        QVERIFY(holding && cancelled && removed);
        const CQ::Object::ID cancelledPreview = cancelled->getPreviewFileID();
        const CQ::Object::ID removedPreview = removed->getPreviewFileID();
        auto gate = std::make_shared<SaveGate>();
        DocumentSaveQueue queue(SaveGate::saverOf(gate));
        QStringList answered;
        QVERIFY(queue.save(holding, this, [&](CQ::Result) { answered << "holding"; }));
        QVERIFY(gate->waitEntered());
        QVERIFY(queue.save(cancelled, this, [&](CQ::Result) { answered << "cancelled"; }));
        QVERIFY(queue.save(removed, this, [&](CQ::Result result) {
            answered << (result == CQ::Result::Ok ? "removed, saved" : "removed, refused");
        }));
        queue.cancel(cancelled->getID());
        QCOMPARE(queue.pending(), 2);
        QCOMPARE(CQ::DocumentManager::getInstance()->removeOneDocument(removed->getID()), CQ::Result::Ok);
        gate->open();

        CQ_TRY_COMPARE(answered.size(), 2);
        queue.waitForAll();
        QCoreApplication::processEvents();
        QCOMPARE(answered, QStringList({"holding", "removed, refused"}));
        QCOMPARE(cancelled->getPreviewFileID(), cancelledPreview);
        QCOMPARE(removed->getPreviewFileID(), removedPreview);
    }

    // The editor closed right after its save: the save still lands, and its answer reaches no
    // destroyed controller.
    void saveOutlivesTheEditor()
    {
        auto bound = bind(m_rig->threePages());
        QVERIFY(bound);
        const auto document = bound->document;
        const CQ::Object::ID before = document->getPreviewFileID();
        (void)EditorRig::placeField(*document, 3, 0, EditorRig::me(), {0.1, 0.1, 0.2, 0.05});
        bound->controller->save();
        bound.reset();
        DocumentSaveQueue::instance().waitForAll();
        QCoreApplication::processEvents();
        QVERIFY(document->getPreviewFileID() != before);
    }

    void savesWhileBroadcasting()
    {
        auto bound = bind(m_rig->threePages());
        QVERIFY(bound);
        TLDocumentController& controller = *bound->controller;
        const CQ::Object::ID moved =
            EditorRig::placeField(*bound->document, 3, 0, EditorRig::me(), {0.1, 0.1, 0.2, 0.05});
        const CQ::Object::ID changed =
            EditorRig::placeField(*bound->document, 3, 1, EditorRig::me(), {0.1, 0.1, 0.2, 0.05});
        const auto item = pageItem(controller, 0);
        const auto movedField = fieldOf(*bound->store, moved);
        const auto changedField = fieldOf(*bound->store, changed);
        const auto store = bound->store;

        // One move and its undo per save, started as the save starts, so that the broadcasts
        // meet the saves without starving them of the history lock.
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
        int saves = -1;
        std::atomic<int> broadcasts{0};
        std::thread mover([&] {
            int seen = -1;
            for (;;) {
                {
                    std::unique_lock lock(mutex);
                    wake.wait(lock, [&] { return stop || saves != seen; });
                    if (stop)
                        return;
                    seen = saves;
                }
                (void)movedField->setRect({0.2, 0.2, 0.2, 0.05});
                if (store->undo() == CQ::Result::Ok)
                    ++broadcasts;
            }
        });
        // A fixed number of saves, however long they take: a deadlock never ends and is caught by
        // the test's own time-out.
        QSignalSpy saved(&controller, &TLDocumentController::saved);
        int done = 0;
        for (; done < 200; ++done) {
            (void)changedField->setRect({0.1, 0.1 + (done % 2) * 0.1, 0.2, 0.05});
            {
                const std::lock_guard lock(mutex);
                saves = done;
            }
            wake.notify_one();
            controller.save();
            // Each save runs whole before the next move: saves never pile up into one.
            QVERIFY(CQ::Test::waitForSignal(saved, RenderWait));
        }
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_one();
        mover.join();
        QVERIFY(broadcasts.load() > 0);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Runs last: signed out, creating a field answers 9 and places nothing.
    void zzNoUserCreatesNothing()
    {
        auto bound = bind(m_rig->threePages());
        QVERIFY(bound);
        QVERIFY(m_rig->logout());
        std::vector<CQ::Object::ID> before;
        (void)bound->store->getAnnotationIDsOnPage(0, before);
        QString id = QStringLiteral("unchanged");
        QCOMPARE(bound->controller->createAnnotation(TLAnnotationItem::AnnotationText, id),
                 CQ::Result::Rejected);
        QVERIFY(id.isEmpty());
        std::vector<CQ::Object::ID> after;
        (void)bound->store->getAnnotationIDsOnPage(0, after);
        QCOMPARE(after.size(), before.size());
    }
};

CQ_SHELL_APP_TEST_MAIN(DocumentControllerTest)

#include "DocumentControllerTest.moc"
