// The editor's field item and page item over documents made at test time on the development server
// in process: binding by identifier, frame and kernel rectangle, refreshes, owner colours, and the page
// item's registration with the controller.
#include "Editor/EditorGeometry.h"
#include "Editor/TLAnnotationItem.h"
#include "Editor/TLAnnotationListModel.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLPageItem.h"
#include "Editor/TLPageRenderSession.h"
#include "EditorRig.h"
#include "Services/Theme.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "session/TLAuthSession.h"
#include "support/shell/ShellTestApp.h"

#include <functional>
#include <memory>

#include <QObject>
#include <QSignalSpy>
#include <QtTest>

using CQ::Test::EditorRig;
using Owner = CQ::DocumentParticipant::ID;

namespace {

/// A fresh three-page document bound to a controller over a render session of its own.
struct Editor
{
    explicit Editor(EditorRig& rig)
        : document(rig.threePages())
    {
        if (!document)
            return;
        store = document->getContent()->getAnnotationStore();
        controller = std::make_shared<TLDocumentController>(&session, nullptr);
        controller->setDocModel(EditorRig::modelOf(document));
        static_cast<void>(EditorRig::pdfOpened(*controller));
    }

    /// A field of kind 3 on `page`, its text form and its kernel object.
    std::pair<QString, std::shared_ptr<CQ::Annotation>> place(std::uint32_t page, const Owner& owner,
                                                              const CQ::Rect& rect) const
    {
        const CQ::Object::ID id = EditorRig::placeField(*document, 3, page, owner, rect);
        std::shared_ptr<CQ::Annotation> field;
        if (id.isZero() || store->getAnnotation(id, field) != CQ::Result::Ok)
            return {};
        return {QString::fromStdString(id.toString()), field};
    }

    std::shared_ptr<CQ::Document> document;
    std::shared_ptr<CQ::AnnotationStore> store;
    TLPageRenderSession session;
    std::shared_ptr<TLDocumentController> controller;
};

const CQ::Rect Placed{0.1, 0.2, 0.25, 0.05};

} // namespace

class AnnotationItemTest final : public QObject
{
    Q_OBJECT

private:
    CQ::Test::FolderRig<EditorRig> m_rig;

private slots:
    void initTestCase() { QVERIFY2(m_rig.start(), qPrintable(m_rig.error())); }

    void cleanupTestCase() { m_rig.stop(); }

    void frameAndKernelRect_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QSizeF>("pageSize");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<bool>("identifierFirst");

        QTest::newRow("letter page, controller first")
            << 0 << QSizeF(612, 792) << QRect(61, 158, 153, 39) << false;
        QTest::newRow("rotated page, identifier first")
            << 1 << QSizeF(792, 612) << QRect(79, 122, 198, 30) << true;
    }

    void frameAndKernelRect()
    {
        // A field at {0.1, 0.2, 0.25, 0.05} binds (controller and identifier in either order) to its
        // page and the frame of that page's size, each product truncated on its own. Writing the frame
        // back stores its exact fractions as one undo step without a frame signal; writing it again
        // records nothing, so one undo restores the field and a second finds nothing.
        QFETCH(int, page);
        QFETCH(QSizeF, pageSize);
        QFETCH(QRect, frame);
        QFETCH(bool, identifierFirst);

        Editor editor(*m_rig);
        QVERIFY2(editor.document, qPrintable(m_rig->error()));
        const auto [id, field] = editor.place(std::uint32_t(page), EditorRig::me(), Placed);
        QVERIFY(field);

        TLAnnotationItem item;
        QSignalSpy pages(&item, &TLAnnotationItem::pageIndexChanged);
        if (identifierFirst) {
            item.setAnnotationId(id);
            QVERIFY(!item.annotation());
            item.setController(editor.controller.get());
        } else {
            item.setController(editor.controller.get());
            item.setAnnotationId(id);
        }
        QCOMPARE(item.annotation(), field);
        QCOMPARE(item.pageIndex(), page);
        QCOMPARE(pages.count(), 0);
        QCOMPARE(item.annotationFrame(), frame);

        QSignalSpy frames(&item, &TLAnnotationItem::annotationFrameChanged);
        item.updateKernelRect(frame);
        const CQ::Rect stored{frame.x() / pageSize.width(), frame.y() / pageSize.height(),
                              frame.width() / pageSize.width(), frame.height() / pageSize.height()};
        QVERIFY(field->getRect() == stored);
        QCOMPARE(frames.count(), 0);
        QVERIFY(editor.store->canUndo());

        item.updateKernelRect(frame);
        QCOMPARE(editor.store->undo(), CQ::Result::Ok);
        QVERIFY(field->getRect() == Placed);
        QCOMPARE(editor.store->undo(), CQ::Result::NothingToUndo);
        QCOMPARE(frames.count(), 0);
    }

    void refreshTwice()
    {
        // The kernel moves the field twice (as an undo or another device would): each write of true to
        // isNeedUpdate refreshes the frame once and the flag reads false after it; a refresh that finds
        // the same frame emits no frame signal.
        Editor editor(*m_rig);
        QVERIFY2(editor.document, qPrintable(m_rig->error()));
        const auto [id, field] = editor.place(0, EditorRig::me(), Placed);
        QVERIFY(field);
        TLAnnotationItem item;
        item.setController(editor.controller.get());
        item.setAnnotationId(id);
        QVERIFY(item.annotation());

        QSignalSpy flags(&item, &TLAnnotationItem::isNeedUpdateChanged);
        QSignalSpy frames(&item, &TLAnnotationItem::annotationFrameChanged);
        struct Step
        {
            CQ::Rect moveTo; // zero: the kernel unchanged
            QRect frame;
            int frameSignals;
        };
        const Step steps[] = {
            {{0.5, 0.5, 0.1, 0.1}, QRect(306, 396, 61, 79), 1},
            {{}, QRect(306, 396, 61, 79), 1},
            {{0.25, 0.25, 0.2, 0.2}, QRect(153, 198, 122, 158), 2},
        };
        int refreshes = 0;
        for (const Step& step : steps) {
            const QByteArray trace = "refresh " + QByteArray::number(refreshes);
            if (step.moveTo != CQ::Rect{})
                QCOMPARE(field->setRect(step.moveTo), CQ::Result::Ok);
            item.setIsNeedUpdate(true);
            ++refreshes;
            QVERIFY2(!item.isNeedUpdate(), trace.constData());
            QVERIFY2(item.annotationFrame() == step.frame, trace.constData());
            QVERIFY2(frames.count() == step.frameSignals, trace.constData());
            QVERIFY2(flags.count() == refreshes, trace.constData());
            QCOMPARE(flags.last().at(0).toBool(), false);
        }
    }

    void ownerColours_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<bool>("fillable");

        QTest::newRow("the author") << "me" << QColor("#ff009bff") << true;
        QTest::newRow("a signer by its record's colour") << "signer" << QColor(10, 20, 30, 255) << false;
        QTest::newRow("not a participant") << "stranger" << QColor("#686868") << false;
        QTest::newRow("nobody: not filled from the editor") << "none" << QColor("#686868") << false;
    }

    void ownerColours()
    {
        // The owner decides the field's colour: the author's colour for the author, a participant's
        // record colour read by its red, green, blue and alpha members, the public colour for anyone
        // else. Only a field owned by the signed-in user by number may be filled; the author's names
        // come from the account.
        QFETCH(QString, owner);
        QFETCH(QColor, color);
        QFETCH(bool, fillable);

        Editor editor(*m_rig);
        QVERIFY2(editor.document, qPrintable(m_rig->error()));
        QVERIFY(EditorRig::addSigner(*editor.document, "signer@example.test", CQ::Color{10, 20, 30, 255}));
        const QHash<QString, Owner> owners{
            {"me", EditorRig::me()},
            {"signer", Owner::fromEmail("signer@example.test")},
            {"stranger", Owner::fromEmail("stranger@example.test")},
            {"none", Owner::fromUser(0)},
        };
        const auto [id, field] = editor.place(0, owners.value(owner), Placed);
        QVERIFY(field);

        TLAnnotationItem item;
        item.setController(editor.controller.get());
        item.setAnnotationId(id);
        QVERIFY(item.annotation());
        QCOMPARE(item.color(), color);
        QCOMPARE(item.isContentEditable(), fillable);
        QCOMPARE(item.requestEdit(), fillable);
        QVERIFY(item.isEditable());
        QVERIFY(item.isPlaceholder());
        if (owner == "me") {
            const CQ::UserInfo user = CQ::TLAuthSession::userInfo();
            const auto names = EditorGeometry::ownerNames(QString::fromStdString(user.firstName),
                                                          QString::fromStdString(user.lastName),
                                                          QString::fromStdString(user.userName));
            QVERIFY(!names.ownerName.isEmpty());
            QCOMPARE(item.ownerName(), names.ownerName);
            QCOMPARE(item.initials(), names.initials);
        }
    }

    void badIdentifierUnbound()
    {
        // Identifier texts that are not 32 hex digits, or that the store does not know, leave the item
        // unbound with its frame and page as they were (none of them may throw); the real identifier, in
        // either case, binds.
        Editor editor(*m_rig);
        QVERIFY2(editor.document, qPrintable(m_rig->error()));
        const auto [id, field] = editor.place(2, EditorRig::me(), Placed);
        QVERIFY(field);

        struct Case
        {
            const char* name;
            std::function<QString(const QString&)> text;
            bool binds;
        };
        const Case cases[] = {
            {"three letters", [](const QString&) { return QStringLiteral("xyz"); }, false},
            {"33 digits", [](const QString& real) { return real + '0'; }, false},
            {"31 digits", [](const QString& real) { return real.left(31); }, false},
            {"leading space", [](const QString& real) { return ' ' + real.left(31); }, false},
            {"32 non-hex letters", [](const QString&) { return QString(32, 'g'); }, false},
            {"unknown to the store", [](const QString&) { return QString(32, 'a'); }, false},
            {"upper case", [](const QString& real) { return real.toUpper(); }, true},
            {"as the kernel writes it", [](const QString& real) { return real; }, true},
        };
        for (const Case& test : cases) {
            TLAnnotationItem item;
            item.setController(editor.controller.get());
            const QRect before = item.annotationFrame();
            item.setAnnotationId(test.text(id));
            QVERIFY2((item.annotation() == field) == test.binds, test.name);
            QVERIFY2((item.pageIndex() == 2) == test.binds, test.name);
            QVERIFY2((item.annotationFrame() == QRect(61, 158, 153, 39)) == test.binds, test.name);
            if (!test.binds)
                QVERIFY2(item.annotationFrame() == before, test.name);
        }
    }

    void pageItemRegistration()
    {
        // A page item registers under its index once it has both a controller and an index, whichever
        // comes last; it follows index changes, leaves with its controller, fills its list from the
        // document, and keeps a fuzzy-equal zoom without a signal.
        Editor editor(*m_rig);
        QVERIFY2(editor.document, qPrintable(m_rig->error()));
        const auto [id, field] = editor.place(1, EditorRig::me(), Placed);
        QVERIFY(field);
        TLDocumentController* const controller = editor.controller.get();

        auto page = std::make_unique<TLPageItem>();
        QSignalSpy indexes(page.get(), &TLPageItem::pageIndexChanged);
        page->setPageIndex(1);
        QVERIFY(controller->pageItem(1) == nullptr);
        page->setController(controller);
        QCOMPARE(controller->pageItem(1), page.get());
        QCOMPARE(page->annotationsModel()->rowCount(), 1);
        QCOMPARE(page->annotationsModel()
                     ->data(page->annotationsModel()->index(0), TLAnnotationListModel::AnnotationIdRole)
                     .toString(),
                 id);

        page->setPageIndex(2);
        QVERIFY(controller->pageItem(1) == nullptr);
        QCOMPARE(controller->pageItem(2), page.get());
        QCOMPARE(page->annotationsModel()->rowCount(), 0);
        page->setPageIndex(2);
        QCOMPARE(indexes.count(), 2);

        page->setController(nullptr);
        QVERIFY(controller->pageItem(2) == nullptr);
        page->setController(controller);
        QCOMPARE(controller->pageItem(2), page.get());
        page->setPageIndex(-1);
        QVERIFY(controller->pageItem(2) == nullptr);
        page->setPageIndex(1);
        QCOMPARE(controller->pageItem(1), page.get());

        QSignalSpy zooms(page.get(), &TLPageItem::imageZoomChanged);
        page->setImageZoom(0.25);
        page->setImageZoom(0.25 + 1e-15);
        QCOMPARE(zooms.count(), 1);

        page.reset();
        QVERIFY(controller->pageItem(1) == nullptr);
    }
};

CQ_SHELL_APP_TEST_MAIN(AnnotationItemTest)

#include "AnnotationItemTest.moc"
