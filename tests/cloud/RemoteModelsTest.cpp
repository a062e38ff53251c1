// The cloud dialog's models over a small record tree: Qt's model tester through rebuilds, selection and
// removals, and the edge cases of identifiers, selection, roots, missing lists and duplicates.
#include "Cloud/FolderPathModel.h"
#include "Cloud/RemoteDocumentData.h"
#include "Cloud/RemoteDocumentsModel.h"
#include "shell/ShellTestMain.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

/// A listed tree as the dialog's controller builds it: root → {F1 folder, P1 pdf, F2 folder}, F1 → {P2};
/// F2 not listed yet (no children list). The test owns every record, and one outside the tree.
struct Tree
{
    // Declared first because members initialise in declaration order and every make() below pushes
    // into this vector. The records sit behind unique_ptr, so the raw pointers stay valid when the
    // vector grows.
    std::vector<std::unique_ptr<RemoteDocumentData>> records;
    // The order of these initialisers is part of the fixture: a parent must exist before its
    // children, and the root's children get rows 0 (F1), 1 (P1) and 2 (F2), which the tables below
    // use as numbers.
    RemoteDocumentData* root = make(QStringLiteral("root"), true, nullptr);
    RemoteDocumentData* f1 = make(QStringLiteral("F1"), true, root);
    RemoteDocumentData* p1 = make(QStringLiteral("P1"), false, root);
    RemoteDocumentData* f2 = make(QStringLiteral("F2"), true, root);
    RemoteDocumentData* p2 = make(QStringLiteral("P2"), false, f1);
    /// Outside the tree, with P1's identifier.
    RemoteDocumentData* stray = make(QStringLiteral("P1"), false, nullptr);

    // Nothing here calls addChild(), so the tree relies on setParent() to enter the record in its
    // parent's children list. A null parent leaves the record without a parent, as for the root
    // and the stray.
    RemoteDocumentData* make(const QString& id, bool folder, RemoteDocumentData* parent)
    {
        auto record = std::make_unique<RemoteDocumentData>();
        record->setId(id);
        record->setTitle(id + QStringLiteral(" title"));
        record->setIsFolder(folder);
        record->setParent(parent);
        records.push_back(std::move(record));
        return records.back().get();
    }

    /// Every record's children list (its address and the records in it), to see that nothing changed.
    [[nodiscard]] QList<QPair<const void*, QList<RemoteDocumentData*>>> shape() const
    {
        QList<QPair<const void*, QList<RemoteDocumentData*>>> lists;
        for (const auto& record : records) {
            const QList<RemoteDocumentData*>* const children = record->children();
            // The list's address is kept beside its contents so that a null list and an empty one
            // compare as different. An unlisted folder that was given an empty list would
            // therefore show up as a change.
            lists.append({children, children ? *children : QList<RemoteDocumentData*>()});
        }
        return lists;
    }
};

/// Which list a model of the edge-case table shows.
enum class Shown
{
    RootChildren,
    // The only variant whose list is built by the test itself rather than owned by a record, and
    // the only one in which a row is the root.
    RootAndChildren, // a list holding the root itself, then its children
    UnlistedFolder,  // F2's children: null
};

using Steps = std::function<QVariant(Tree&, RemoteDocumentsModel&)>;

// Turns records into identifiers so that a failed comparison prints readable text. A null entry
// becomes "(null)" instead of being dereferenced.
QStringList idsOf(const QList<RemoteDocumentData*>& records)
{
    QStringList ids;
    for (const RemoteDocumentData* record : records)
        ids << (record ? record->id() : QStringLiteral("(null)"));
    return ids;
}

/// The rows of `model` whose "isSelected" role is set, as identifiers.
QStringList selectedByRole(const RemoteDocumentsModel& model)
{
    // Reads through index() and data() as a view would, so it checks the roles separately from the
    // model's own getSelectedDocuments().
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        if (model.data(index, RemoteDocumentsModel::IsSelectedRole).toBool())
            ids << model.data(index, RemoteDocumentsModel::IdRole).toString();
    }
    return ids;
}

// The row of each recorded dataChanged, in the order of emission. A signal that spans more than
// one cell becomes -1, so the expected lists also demand one signal per row: a single signal for
// rows 0 to 2 gives {-1}, not {0, 1, 2}.
QList<int> rowsOf(const QSignalSpy& dataChanged)
{
    QList<int> rows;
    for (const auto& arguments : dataChanged) {
        const auto first = arguments.at(0).value<QModelIndex>();
        const auto last = arguments.at(1).value<QModelIndex>();
        rows << (first == last ? first.row() : -1);
    }
    return rows;
}

// The tester watches the model's signals and reports a broken model contract as a failure of the
// running test. Callers keep the result in a local declared after the model, so the tester is
// destroyed before the model it points to.
std::unique_ptr<QAbstractItemModelTester> testerOn(QAbstractItemModel* model)
{
    return std::make_unique<QAbstractItemModelTester>(model,
                                                      QAbstractItemModelTester::FailureReportingMode::QtTest);
}

} // namespace

// These stay at global scope, outside the anonymous namespace, because the macro specialises a Qt
// template. They let the data table hold the types in its columns and QFETCH read them back.
Q_DECLARE_METATYPE(Shown)
Q_DECLARE_METATYPE(Steps)

class RemoteModelsTest final : public QObject
{
    Q_OBJECT

private slots:
    void modelTester()
    {
        // Both models under QAbstractItemModelTester while folders are shown, rows selected and lists
        // emptied: a model per folder shows the folder's own list, so emptying it empties the folder.
        Tree tree;
        RemoteDocumentsModel rootModel(nullptr, tree.root->children());
        const auto rootTester = testerOn(&rootModel);
        // Compares pointers, not contents: the model works on the record's own list and makes no
        // copy, which is why emptying the model further down also empties the record.
        QCOMPARE(rootModel.documents(), tree.root->children());
        QCOMPARE(rootModel.documentsCount(), 3U);
        // Selects rows 0, 1 and 2 in turn. Selection is single, so each call replaces the one
        // before and only row 2, F2, remains.
        for (int row = 0; row < 3; ++row)
            rootModel.selectDocument(row);
        QCOMPARE(selectedByRole(rootModel), QStringList{QStringLiteral("F2")});
        rootModel.deselectDocument(2);
        QCOMPARE(selectedByRole(rootModel), QStringList());

        RemoteDocumentsModel folderModel(nullptr, tree.f1->children());
        const auto folderTester = testerOn(&folderModel);
        folderModel.selectDocumentWithId(QStringLiteral("P2"));
        QCOMPARE(folderModel.getFirstSelectedDocumentId(), QStringLiteral("P2"));

        QList<const void*> emptied;
        connect(&rootModel, &RemoteDocumentsModel::documentsListDidChange,
                [&emptied](QList<RemoteDocumentData*>* list) { emptied.push_back(list); });
        // Must only drop the pointers from the list. The records belong to the tree's vector, and
        // F1 is still used after this call.
        rootModel.deleteAllDocuments();
        rootModel.deleteAllDocuments(); // nothing left: no second signal
        QCOMPARE(emptied, QList<const void*>{tree.root->children()});
        QVERIFY(tree.root->children()->isEmpty());
        QCOMPARE(rootModel.rowCount(), 0);
        // F1 has left the root's list, but its own children list is a separate object and still
        // holds P2.
        QCOMPARE(folderModel.rowCount(), 1);
        folderModel.deleteAllDocuments();
        QVERIFY(tree.f1->children()->isEmpty());

        // The breadcrumb of F1: its ancestors (the root), then F1 added; null is refused.
        FolderPathModel path(nullptr, tree.f1->ancestors());
        // The root is still found as F1's ancestor although the root's children were just emptied,
        // so the upward link does not depend on that list.
        const auto pathTester = testerOn(&path);
        // Identifiers are copied at the time of each signal, so later changes to the path cannot
        // alter what was announced.
        QList<QStringList> announced;
        connect(
            &path, &FolderPathModel::foldersListDidChange,
            [&announced](const QList<RemoteDocumentData*>& folders) { announced.push_back(idsOf(folders)); });
        QCOMPARE(path.foldersCount(), 1U);
        path.addFolder(tree.f1);
        path.addFolder(nullptr);
        QCOMPARE(idsOf(path.folders()), (QStringList{QStringLiteral("root"), QStringLiteral("F1")}));
        QCOMPARE(path.folderIdAtIndex(1), QStringLiteral("F1"));
        // The path has two entries, so index 2 is the first one past the end and gives an empty
        // string.
        QCOMPARE(path.folderIdAtIndex(2), QString());
        path.deleteAllFolders();
        path.deleteAllFolders();
        // Five calls, two announcements: adding F1 gives {root, F1} and the first deletion gives
        // an empty list. The refused null and the second deletion announce nothing.
        QCOMPARE(announced,
                 (QList<QStringList>{{QStringLiteral("root"), QStringLiteral("F1")}, QStringList()}));
        QCOMPARE(path.foldersCount(), 0U);
    }

    void edgeCases_data()
    {
        // Each row below streams its values in exactly this column order. "prepare" sets up a
        // selection before the spies exist, so its signals are not counted; the columns after
        // "steps" describe only what "steps" causes.
        QTest::addColumn<Shown>("shown");
        QTest::addColumn<Steps>("prepare");
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QList<int>>("changedRows");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QList<bool>>("isRoot");

        const Steps none = [](Tree&, RemoteDocumentsModel&) { return QVariant(); };
        const auto select = [](int row) {
            return Steps([row](Tree&, RemoteDocumentsModel& model) {
                model.selectDocument(row);
                return QVariant();
            });
        };
        // The "isRoot" answers for the root's three children, none of which is the root.
        const QList<bool> entries{false, false, false};

        // The lookup answers 100500 for an identifier it cannot find, and selectDocument()
        // receives that as a row. It clears the selection first, announcing rows 0, 1 and 2
        // although only row 1 was selected, and then rejects the index, so nothing is selected at
        // the end.
        QTest::newRow("unknown id: 100500, the selection only cleared")
            << Shown::RootChildren << select(1) << Steps([](Tree&, RemoteDocumentsModel& model) {
                   model.selectDocumentWithId(QStringLiteral("nope"));
                   return QVariant(model.indexOfDocumentWithId(QStringLiteral("nope")));
               })
            << QVariant(100500U)
            << QStringList{QStringLiteral("selectDocument"), QStringLiteral("Invalid index 100500!")}
            << QList<int>{0, 1, 2} << QStringList() << entries;
        // The expected rows {0, 1, 2, 2} are the clearing pass over all three rows followed by the
        // announcement of the newly selected row 2.
        QTest::newRow("second selection clears the first")
            << Shown::RootChildren << select(0) << select(2) << QVariant()
            << QStringList{QStringLiteral("selectDocument")} << QList<int>{0, 1, 2, 2}
            << QStringList{QStringLiteral("F2")} << entries;
        QTest::newRow("isRoot only for the root")
            << Shown::RootAndChildren << none << none << QVariant() << QStringList() << QList<int>()
            << QStringList() << QList<bool>{true, false, false, false};
        // With a null list the model counts 0 rows, deleting emits nothing, and row 0 is already
        // out of range for selectDocument().
        QTest::newRow("null children: no rows, the folder stays unlisted")
            << Shown::UnlistedFolder << none << Steps([](Tree&, RemoteDocumentsModel& model) {
                   model.deleteAllDocuments();
                   model.selectDocument(0);
                   return QVariant(model.documentsCount());
               })
            << QVariant(0U)
            << QStringList{QStringLiteral("selectDocument"), QStringLiteral("Invalid index 0!")}
            << QList<int>() << QStringList() << QList<bool>();
        // The stray is a different object with P1's identifier, so duplicates are recognised by
        // identifier and not by address. The second addChild() runs only if the first returned
        // false, so an answer of false proves that both calls were refused.
        QTest::newRow("duplicate addChild changes nothing")
            << Shown::RootChildren << select(1) << Steps([](Tree& tree, RemoteDocumentsModel&) {
                   return QVariant(tree.root->addChild(tree.stray) || tree.root->addChild(nullptr));
               })
            << QVariant(false) << QStringList() << QList<int>() << QStringList{QStringLiteral("P1")}
            << entries;
        // Deselecting P1 announces row 1. Row 3 is one past the end: the call logs its name but
        // announces nothing, and asking about row -1 answers false.
        QTest::newRow("nothing selected")
            << Shown::RootChildren << select(1) << Steps([](Tree&, RemoteDocumentsModel& model) {
                   model.deselectDocumentWithId(QStringLiteral("P1"));
                   model.deselectDocument(3);
                   return QVariant(model.isDocumentSelected(-1));
               })
            << QVariant(false)
            << QStringList{QStringLiteral("deselectDocument"), QStringLiteral("deselectDocument")}
            << QList<int>{1} << QStringList() << entries;
    }

    void edgeCases()
    {
        // One row per edge case: the steps' answer and debug lines, the rows announced by dataChanged in
        // order, the selection read back three ways, each row's "isRoot"; the tree's lists and the rows
        // never change.
        QFETCH(Shown, shown);
        QFETCH(Steps, prepare);
        QFETCH(Steps, steps);
        QFETCH(QVariant, answer);
        QFETCH(QStringList, messages);
        QFETCH(QList<int>, changedRows);
        QFETCH(QStringList, selected);
        QFETCH(QList<bool>, isRoot);

        Tree tree;
        // A copy of the root's children with the root in front, so this four-row list is not part
        // of the tree. It must outlive the model, which keeps the pointer.
        QList<RemoteDocumentData*> rootAndChildren =
            QList<RemoteDocumentData*>{tree.root} + *tree.root->children();
        QList<RemoteDocumentData*>* const list = shown == Shown::RootChildren      ? tree.root->children()
                                                 : shown == Shown::RootAndChildren ? &rootAndChildren
                                                                                   : tree.f2->children();
        RemoteDocumentsModel model(nullptr, list);
        const auto tester = testerOn(&model);
        // Runs before the snapshots and spies below, so the prepared selection counts as the
        // starting state.
        prepare(tree, model);

        const auto shapeBefore = tree.shape();
        const QStringList rowsBefore = idsOf(*model.documents());
        QSignalSpy dataChanged(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy structure(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelAboutToBeReset);
        // Registered before the steps run, because a message is matched as it is logged. A listed
        // message that never arrives fails the test.
        for (const QString& message : messages)
            QTest::ignoreMessage(QtDebugMsg, message.toUtf8().constData());
        QCOMPARE(steps(tree, model), answer);

        QCOMPARE(rowsOf(dataChanged), changedRows);
        QCOMPARE(selectedByRole(model), selected);
        QCOMPARE(idsOf(model.getSelectedDocuments()), selected);
        // value(0) on an empty list gives an empty string, so this also checks that the model
        // answers an empty identifier when nothing is selected.
        QCOMPARE(model.getFirstSelectedDocumentId(), selected.value(0));
        QList<bool> roots;
        for (int row = 0; row < model.rowCount(); ++row)
            roots << model.data(model.index(row, 0), RemoteDocumentsModel::IsRootRole).toBool();
        QCOMPARE(roots, isRoot);
        QCOMPARE(idsOf(*model.documents()), rowsBefore);
        // Catches a change to any record's list, including the stray's and the replacement of a
        // null list by an empty one.
        QVERIFY(tree.shape() == shapeBefore);
        QCOMPARE(structure.count(), 0);
        QCOMPARE(reset.count(), 0);
        // Applies to the unlisted folder only: its own list is still null, yet documents() returns
        // a usable list, which the comparison of rows above dereferences.
        QVERIFY(shown != Shown::UnlistedFolder || (tree.f2->children() == nullptr && model.documents()));
    }

    void roles()
    {
        // The roles' numbers and names, each role's value from the record, and invalid answers for rows
        // outside the list (an index kept across the removal) and roles outside the table.
        RemoteDocumentData parent;
        // Every value is distinguishable from a default where it can be: selected and downloading
        // are true, and progress is 0.25. The parent is given so that "isRoot" comes out false.
        RemoteDocumentData record(QStringLiteral("Lease.pdf"), QStringLiteral("qrc:/icon.svg"),
                                  QStringLiteral("id-7"), QStringLiteral("/tmp/lease.pdf"), true, false,
                                  0.25F, true, &parent, nullptr);
        QList<RemoteDocumentData*> list{&record};
        RemoteDocumentsModel model(nullptr, &list);

        // The numbers are written out instead of the enum names, so a reordered or inserted role
        // fails here. 257 is Qt::UserRole + 1.
        const QHash<int, QByteArray> names{{257, "title"},
                                           {258, "iconSource"},
                                           {259, "id"},
                                           {260, "pathToFileOnHDD"},
                                           {261, "isSelected"},
                                           {262, "isFolder"},
                                           {263, "downloadProgress"},
                                           {264, "isInDownloadingState"},
                                           {265, "isRoot"}};
        QCOMPARE(model.roleNames(), names);
        const QModelIndex row = model.index(0, 0);
        // In role order, so that role - 257 is the position: role 260 reads entry 3, the path.
        const QVariantList values{QStringLiteral("Lease.pdf"),
                                  QStringLiteral("qrc:/icon.svg"),
                                  QStringLiteral("id-7"),
                                  QStringLiteral("/tmp/lease.pdf"),
                                  true,
                                  false,
                                  0.25F,
                                  true,
                                  false};
        for (int role = 257; role <= 265; ++role)
            QVERIFY2(model.data(row, role) == values.at(role - 257), names.value(role).constData());
        // 256 and 266 are the numbers directly below and above the role table.
        QVERIFY(!model.data(row, 256).isValid());
        QVERIFY(!model.data(row, 266).isValid());
        QVERIFY(!model.index(-1, 0).isValid());
        QVERIFY(!model.index(1, 0).isValid());
        QVERIFY(!model.index(0, 1).isValid());
        // The list is flat: a row has no child indexes, and as a parent it reports no rows or
        // columns.
        QVERIFY(!model.index(0, 0, row).isValid());
        QCOMPARE(model.rowCount(row), 0);
        QCOMPARE(model.columnCount(row), 0);

        FolderPathModel path(nullptr, {&record});
        // The breadcrumb has its own numbering: 258 is the identifier here but the icon in the
        // documents model.
        QCOMPARE(path.roleNames(), (QHash<int, QByteArray>{{257, "title"}, {258, "id"}}));
        const QModelIndex folder = path.index(0, 0);
        QCOMPARE(path.data(folder, 257), QVariant(QStringLiteral("Lease.pdf")));
        QCOMPARE(path.data(folder, 258), QVariant(QStringLiteral("id-7")));
        QVERIFY(!path.data(folder, 259).isValid());

        // The record lives on the stack, so both calls must forget it without deleting it. "row"
        // and "folder" are deliberately kept and now point past the end, and data() has to check
        // the row against the current list before reading.
        model.deleteAllDocuments();
        path.deleteAllFolders();
        for (int role = 257; role <= 265; ++role)
            QVERIFY(!model.data(row, role).isValid());
        QVERIFY(!path.data(folder, 257).isValid());
        QCOMPARE(model.documentIdAtIndex(0), QString());
        QVERIFY(!model.isFolderAtIndex(0));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so moc's output is included after it, where the
// full definition is visible.
CQ_SHELL_TEST_MAIN(RemoteModelsTest)
#include "RemoteModelsTest.moc"
