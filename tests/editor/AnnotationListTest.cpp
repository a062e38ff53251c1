// The rows of one page's fields for the page's QML repeater, over a document made at test time:
// loads on every page-index write, row changes from the controller's events, who owns a row,
// header texts; a model tester watches every change.
#include "Editor/TLAnnotationListModel.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLPageItem.h"
#include "Editor/TLPageRenderSession.h"
#include "EditorRig.h"
#include "Models/DocumentModel.h"
#include "documents/DocumentContent.h"
#include "support/shell/ShellTestApp.h"

#include <memory>

#include <QAbstractItemModelTester>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using CQ::Test::EditorRig;
using Roles = TLAnnotationListModel::Roles;

namespace {

QString textOf(const CQ::Object::ID& id)
{
    return QString::fromStdString(id.toString());
}

QVariant roleOf(const TLAnnotationListModel& list, int row, int role)
{
    return list.data(list.index(row, 0), role);
}

/// The row listing `id`; -1 when none (the store lists a page's fields in no fixed order).
int rowWith(const TLAnnotationListModel& list, const CQ::Object::ID& id)
{
    for (int row = 0; row < list.rowCount(); ++row) {
        if (roleOf(list, row, Roles::AnnotationIdRole).toString() == textOf(id))
            return row;
    }
    return -1;
}

} // namespace

class AnnotationListTest final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::optional<EditorRig> m_rig;
    std::unique_ptr<TLPageRenderSession> m_session;
    std::unique_ptr<TLDocumentController> m_controller;
    std::shared_ptr<CQ::Document> m_document;

    // A fresh three-page document bound to the controller.
    void bindNewDocument()
    {
        m_document = m_rig->threePages();
        QVERIFY2(m_document, qPrintable(m_rig->error()));
        m_controller->setDocModel(EditorRig::modelOf(m_document));
        QVERIFY(EditorRig::pdfOpened(*m_controller));
    }

    CQ::Object::ID place(int kind, std::uint32_t page, const CQ::DocumentParticipant::ID& owner)
    {
        return EditorRig::placeField(*m_document, kind, page, owner, {0.1, 0.1, 0.2, 0.05});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_rig.emplace(m_folder.path());
        QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
        m_session = std::make_unique<TLPageRenderSession>();
        m_controller = std::make_unique<TLDocumentController>(m_session.get(), nullptr);
    }

    void cleanupTestCase()
    {
        m_controller.reset();
        m_session->shutdown();
        m_session.reset();
        m_rig.reset();
    }

    // The page item's index written again changes nothing on the item; the list's own index
    // written again reloads every row. −1 empties the list and leaves no registration.
    void pageIndexWrites()
    {
        bindNewDocument();
        place(3, 1, EditorRig::me());
        place(5, 1, EditorRig::me());
        TLPageItem item;
        item.setController(m_controller.get());
        item.setPageIndex(1);
        TLAnnotationListModel* list = item.annotationsModel();
        QCOMPARE(list->rowCount(), 2);
        QCOMPARE(m_controller->pageItem(1), &item);

        QSignalSpy itemIndex(&item, &TLPageItem::pageIndexChanged);
        QSignalSpy removed(list, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(list, &QAbstractItemModel::rowsInserted);
        item.setPageIndex(1);
        QCOMPARE(itemIndex.count() + removed.count() + inserted.count(), 0);
        list->setPageIndex(1);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(list->rowCount(), 2);

        item.setPageIndex(-1);
        QCOMPARE(list->rowCount(), 0);
        QVERIFY(!m_controller->pageItem(1));
        QCOMPARE(list->pageIndex(), -1);
    }

    // Roles of each row: the kind's QML file, kind, identifier, flag and whether the owner is the
    // signed-in user by number; an owner given by the same user's e-mail never is. get() maps
    // the role names; checkForMyAnnotations reads the page it is given.
    void rowRoles()
    {
        bindNewDocument();
        const CQ::Object::ID mine = place(5, 0, EditorRig::me());
        const CQ::Object::ID byMail = place(
            3, 2,
            CQ::DocumentParticipant::ID::fromEmail(CQ::Test::DemoServerSession::demoLogin().toStdString()));
        TLAnnotationListModel list;
        list.setController(m_controller.get());
        list.setPageIndex(0);
        QCOMPARE(list.rowCount(), 1);
        QCOMPARE(roleOf(list, 0, Roles::QmlFileRole).toString(), QStringLiteral("TLImageAnnotation.qml"));
        QCOMPARE(roleOf(list, 0, Roles::AnnotationTypeRole).toInt(), 5);
        QCOMPARE(roleOf(list, 0, Roles::AnnotationIdRole).toString(), textOf(mine));
        QCOMPARE(roleOf(list, 0, Roles::IsNeedUpdateRole).toBool(), false);
        QCOMPARE(roleOf(list, 0, Roles::IsMyAnnotationRole).toBool(), true);
        QVERIFY(!roleOf(list, 1, Roles::AnnotationIdRole).isValid());
        QVERIFY(!roleOf(list, 0, Qt::DisplayRole).isValid());
        const QVariantMap row = list.get(0);
        QCOMPARE(row.value(QStringLiteral("annotationId")).toString(), textOf(mine));
        QCOMPARE(row.value(QStringLiteral("annotationType")).toInt(), 5);
        QCOMPARE(row.size(), list.roleNames().size());

        list.setPageIndex(2);
        QCOMPARE(roleOf(list, 0, Roles::AnnotationIdRole).toString(), textOf(byMail));
        QCOMPARE(roleOf(list, 0, Roles::QmlFileRole).toString(), QStringLiteral("TLTextAnnotation.qml"));
        QCOMPARE(roleOf(list, 0, Roles::IsMyAnnotationRole).toBool(), false);
        QVERIFY(list.checkForMyAnnotations(0));
        QVERIFY(!list.checkForMyAnnotations(2));
        QVERIFY(!list.checkForMyAnnotations(7));
    }

    void headers_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("horizontal") << 3 << int(Qt::Horizontal) << 0 << QVariant(QStringLiteral("Column 3"));
        QTest::newRow("vertical") << 3 << int(Qt::Vertical) << 0 << QVariant(QStringLiteral("Row 3"));
        QTest::newRow("other role") << 3 << int(Qt::Horizontal) << 1 << QVariant();
    }

    // Header texts for the display role only.
    void headers()
    {
        QFETCH(int, section);
        QFETCH(int, orientation);
        QFETCH(int, role);
        QFETCH(QVariant, expected);
        TLAnnotationListModel list;
        QCOMPARE(list.headerData(section, Qt::Orientation(orientation), role), expected);
    }

    // Loads, additions, removals and updates under a fatal model tester: one row per field,
    // each update announced for role 260 (twice for two events), unknown and malformed
    // identifiers change nothing, a field already listed is not added again.
    void rowChangesUnderModelTester()
    {
        bindNewDocument();
        const CQ::Object::ID first = place(3, 0, EditorRig::me());
        const CQ::Object::ID second = place(1, 0, EditorRig::me());
        TLAnnotationListModel list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
        list.setController(m_controller.get());
        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        list.setPageIndex(0);
        QCOMPARE(list.rowCount(), 2);

        const CQ::Object::ID third = place(4, 0, EditorRig::me());
        QVERIFY(list.addAnnotation(textOf(third)));
        QVERIFY(!list.addAnnotation(textOf(third)));
        QCOMPARE(list.rowCount(), 3);
        QCOMPARE(roleOf(list, 2, Roles::AnnotationIdRole).toString(), textOf(third));

        const QString malformed[] = {QStringLiteral("xyz"), textOf(first) + QLatin1Char('0'), QString()};
        for (const QString& text : malformed) {
            QVERIFY(!list.addAnnotation(text));
            QVERIFY(!list.markNeedUpdate(text));
            QVERIFY(!list.removeAnnotation(text));
        }
        QVERIFY(!list.addAnnotation(textOf(CQ::Object::ID(1, 2, 3, 4))));
        QCOMPARE(list.rowCount(), 3);
        QCOMPARE(changed.count(), 0);

        const int secondRow = rowWith(list, second);
        QVERIFY(secondRow >= 0);
        QVERIFY(list.markNeedUpdate(textOf(second)));
        QVERIFY(list.markNeedUpdate(textOf(second)));
        QCOMPARE(changed.count(), 2);
        for (const QList<QVariant>& call : changed) {
            QCOMPARE(call.at(0).toModelIndex().row(), secondRow);
            QCOMPARE(call.at(2).value<QVector<int>>(), QVector<int>{Roles::IsNeedUpdateRole});
        }
        QCOMPARE(roleOf(list, secondRow, Roles::IsNeedUpdateRole).toBool(), true);
        QCOMPARE(roleOf(list, rowWith(list, first), Roles::IsNeedUpdateRole).toBool(), false);

        QVERIFY(list.removeAnnotation(textOf(first)));
        QVERIFY(!list.removeAnnotation(textOf(first)));
        QCOMPARE(list.rowCount(), 2);
        QCOMPARE(rowWith(list, first), -1);
        QVERIFY(rowWith(list, second) >= 0);

        list.setPageIndex(0);
        QCOMPARE(list.rowCount(), 3);
        QCOMPARE(roleOf(list, rowWith(list, second), Roles::IsNeedUpdateRole).toBool(), false);
        list.setPageIndex(9);
        QCOMPARE(list.rowCount(), 0);
        QCOMPARE(list.pageIndex(), 9);
    }
};

CQ_SHELL_APP_TEST_MAIN(AnnotationListTest)

#include "AnnotationListTest.moc"
