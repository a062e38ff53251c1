// The document list model over a table source and the list's worker thread:
// role values from the row cache, refreshes, selection and its questions,
// bounds and large selections.
#include "Lists/DocumentItemModel.h"

#include "../shell/ShellTestMain.h"
#include "Lists/DocumentListWorker.h"
#include "Lists/KernelDocumentRowSource.h"
#include "lists/TableRowSource.h"
#include "support/QtWaits.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(DocumentRow)

namespace {

CQ::Document::ID id(std::uint32_t n)
{
    return CQ::Document::ID(n, 0, 0, 7);
}

DocumentRow row(std::uint32_t n, const QString& name, CQ::Document::State state = CQ::Document::StateDraft)
{
    DocumentRow result;
    result.id = id(n);
    result.valid = true;
    result.name = name;
    result.state = state;
    return result;
}

DocumentRow unreadable(std::uint32_t n)
{
    DocumentRow result;
    result.id = id(n);
    return result;
}

// Rows 0 .. count-1, named "r<n>", local where `local` says.
std::vector<DocumentRow> numbered(int count, const QList<int>& local = {})
{
    std::vector<DocumentRow> rows;
    for (int n = 0; n < count; ++n) {
        rows.push_back(row(static_cast<std::uint32_t>(n + 1), QStringLiteral("r%1").arg(n)));
        rows.back().local = local.contains(n);
    }
    return rows;
}

// Puts a new copy of `bytes` at `path` the way the file store does (a file
// of its own renamed over the name, so never the old inode) and answers the
// version the kernel's row source would name.
std::int64_t writeCopy(const QString& path, const QByteArray& bytes)
{
    const QString fresh = path + QStringLiteral(".copy");
    QFile file(fresh);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 0;
    file.close();
    std::error_code error;
    std::filesystem::rename(fresh.toStdString(), path.toStdString(), error);
    return error ? 0 : KernelDocumentRowSource::previewVersion(path);
}

DocumentRow withPreview(const QString& path, std::int64_t version)
{
    DocumentRow result = row(1, QStringLiteral("A"));
    result.previewPath = path;
    result.previewVersion = version;
    return result;
}

// What the preview changes into while the list holds the old path.
enum class PreviewChange
{
    Replaced,  // another file under another name; the old one deleted
    MadeAgain, // a new copy under the same name
    Removed,   // deleted, and the source finds no preview
};

// How the list learns of it.
enum class PreviewNews
{
    Refresh,   // the screen's row list set again
    Announced, // the kernel's preview event (an update of role 262)
    Nothing,
};

} // namespace

Q_DECLARE_METATYPE(PreviewChange)
Q_DECLARE_METATYPE(PreviewNews)

class DocumentItemModelTest final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DocumentListWorker> m_worker;
    std::shared_ptr<CQ::Test::TableRowSource> m_table;
    std::unique_ptr<DocumentItemModel> m_model;
    std::unique_ptr<QAbstractItemModelTester> m_tester;

    DocumentItemModel& model() { return *m_model; }

    // The table's rows become the model's rows (nothing read yet).
    void load(const std::vector<DocumentRow>& rows)
    {
        m_table->setRows(rows);
        QList<CQ::Document::ID> ids;
        for (const DocumentRow& one : rows)
            ids.append(one.id);
        model().setData(ids);
    }

    // Until the worker has nothing left and every result it posted is
    // applied: a round in which no job ran after the events were processed.
    [[nodiscard]] bool settled()
    {
        for (int round = 0; round < 100; ++round) {
            if (!m_worker->waitIdle(CQ::Test::waitMs()))
                return false;
            const auto jobs = m_worker->readBatchesRun() + m_worker->queriesRun();
            QCoreApplication::processEvents();
            if (!m_worker->waitIdle(CQ::Test::waitMs()))
                return false;
            if (m_worker->readBatchesRun() + m_worker->queriesRun() == jobs)
                return true;
        }
        return false;
    }

    // Every row read (touched through data()) and applied.
    [[nodiscard]] bool readAll()
    {
        for (int r = 0; r < model().rowCount(); ++r)
            (void)value(r, DocumentItemModel::NameRole);
        return settled();
    }

    QVariant value(int r, int role) { return model().data(model().index(r, 0), role); }

    QList<CQ::Document::ID> ids(std::initializer_list<std::uint32_t> numbers)
    {
        QList<CQ::Document::ID> result;
        for (std::uint32_t n : numbers)
            result.append(id(n));
        return result;
    }

private slots:
    void init()
    {
        m_worker = std::make_unique<DocumentListWorker>();
        m_table = std::make_shared<CQ::Test::TableRowSource>();
        m_model = std::make_unique<DocumentItemModel>();
        m_model->attach(m_worker.get(), m_table);
        m_tester = std::make_unique<QAbstractItemModelTester>(
            m_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        m_table->release();
        m_worker->stop();
        // The tester walks every announced range itself: detached, so the
        // times below are the model's.
        m_tester.reset();
        m_model.reset();
        m_worker.reset();
    }

    void roles_data()
    {
        QTest::addColumn<DocumentRow>("facts");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("before");
        QTest::addColumn<QVariant>("after");

        DocumentRow a = row(1, QStringLiteral("A"));
        a.creationTime = 86400;
        a.progress = 0.5;
        a.local = true;
        a.previewPath = QStringLiteral("/tmp/preview.png");
        a.hasErrors = true;
        a.transferFailure = QStringLiteral("Transfer failed: the file server's certificate is not trusted.");
        QTest::newRow("role 256") << a << 256 << QVariant() << QVariant();
        QTest::newRow("role 278") << a << 278 << QVariant() << QVariant();
        QTest::newRow("name") << a << 257 << QVariant(QString()) << QVariant(QStringLiteral("A"));
        QTest::newRow("creation date")
            << a << 258 << QVariant(QDateTime()) << QVariant(QDateTime::fromSecsSinceEpoch(86400));
        QTest::newRow("preview") << a << 262 << QVariant(QString())
                                 << QVariant(QStringLiteral("/tmp/preview.png"));
        QTest::newRow("progress") << a << 264 << QVariant(0.0) << QVariant(0.5);
        QTest::newRow("downloaded") << a << 267 << QVariant(false) << QVariant(true);
        QTest::newRow("transfer failure") << a << 277 << QVariant(QString()) << QVariant(a.transferFailure);
        QTest::newRow("unreadable name") << unreadable(1) << 257 << QVariant(QString()) << QVariant();
        QTest::newRow("unreadable selected") << unreadable(1) << 265 << QVariant(false) << QVariant();
    }

    // A row answers the empty value of each role's type until its read
    // lands on the GUI thread, then its value after one dataChanged for all
    // roles; roles outside 257..277 and rows whose document cannot be got
    // answer invalid values.
    void roles()
    {
        QFETCH(DocumentRow, facts);
        QFETCH(int, role);
        QFETCH(QVariant, before);
        QFETCH(QVariant, after);
        load({facts});
        QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);

        const QVariant first = value(0, role);
        QCOMPARE(first.userType(), before.userType());
        QCOMPARE(first, before);
        (void)value(0, DocumentItemModel::NameRole);
        QVERIFY(settled());

        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>());
        const QVariant second = value(0, role);
        QCOMPARE(second.userType(), after.userType());
        QCOMPARE(second, after);
        QCOMPARE(m_table->reads(), 1);
    }

    void textAndIcon_data()
    {
        QTest::addColumn<uint>("state");
        QTest::addColumn<bool>("waitingForMe");
        QTest::addColumn<bool>("hasErrors");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");

        QTest::newRow("draft") << 0u << false << false << "Draft"
                               << "Draft";
        QTest::newRow("signing, mine to sign") << 1u << true << false << "Waiting for me"
                                               << "Waiting";
        QTest::newRow("signing, another's turn") << 1u << false << false << "Waiting"
                                                 << "Waiting";
        QTest::newRow("completed") << 2u << false << false << "Completed"
                                   << "Completed";
        QTest::newRow("archived") << 3u << false << false << "Archived"
                                  << "Archive";
        QTest::newRow("deleted word") << 4u << false << false << "Unknown"
                                      << "Draft";
        QTest::newRow("template") << 5u << false << false << "Template"
                                  << "Draft";
        QTest::newRow("folder word") << 64u << false << false << "Unknown"
                                     << "Draft";
        QTest::newRow("pending") << 128u << false << false << "Sending"
                                 << "Processing";
        QTest::newRow("pending signing") << 129u << true << false << "Sending"
                                         << "Waiting";
        QTest::newRow("draft with errors") << 0u << false << true << "Draft"
                                           << "Failed";
        QTest::newRow("completed with errors") << 2u << false << true << "Completed"
                                               << "Failed";
    }

    // The state text and status icon of a row, read through data() once the
    // row's read has landed.
    void textAndIcon()
    {
        QFETCH(uint, state);
        QFETCH(bool, waitingForMe);
        QFETCH(bool, hasErrors);
        QFETCH(QString, text);
        QFETCH(QString, icon);
        DocumentRow facts = row(1, QStringLiteral("A"), state);
        facts.waitingForMe = waitingForMe;
        facts.hasErrors = hasErrors;
        load({facts});
        QVERIFY(readAll());

        QCOMPARE(value(0, DocumentItemModel::StateRole).toString(), text);
        QCOMPARE(value(0, DocumentItemModel::StateSourceRole).toString(),
                 QStringLiteral("/Images/statusIcon") + icon);
    }

    void selectionQuestions_data()
    {
        QTest::addColumn<QVector<DocumentRow>>("selected");
        QTest::addColumn<QVector<int>>("enabled");

        using M = DocumentItemModel;
        auto facts = [](std::uint32_t n, CQ::Document::State state, bool mine, bool archivable) {
            DocumentRow result = row(n, QStringLiteral("d%1").arg(n), state);
            result.authorIsMe = mine;
            result.canArchive = archivable;
            return result;
        };
        const QVector<int> always{M::CopyEnabledRole, M::TemplateEnabledRole, M::UseEnabledRole};
        QTest::newRow("nothing selected")
            << QVector<DocumentRow>{}
            << always + QVector<int>{M::ArchiveEnabledRole, M::ExportEnabledRole, M::DeleteEnabledRole};
        QTest::newRow("one template") << QVector<DocumentRow>{facts(1, 5, true, false)}
                                      << always + QVector<int>{M::OpenEnabledRole, M::RenameEnabledRole};
        QTest::newRow("signing, another's")
            << QVector<DocumentRow>{facts(1, 1, false, true)}
            << always + QVector<int>{M::OpenEnabledRole, M::ArchiveEnabledRole};
        QTest::newRow("signing, mine")
            << QVector<DocumentRow>{facts(1, 1, true, true)}
            << always + QVector<int>{M::OpenEnabledRole, M::ArchiveEnabledRole, M::DeleteEnabledRole};
        QTest::newRow("one draft") << QVector<DocumentRow>{facts(1, 0, true, true)}
                                   << always + QVector<int>{M::OpenEnabledRole, M::RenameEnabledRole,
                                                            M::ArchiveEnabledRole, M::ExportEnabledRole,
                                                            M::DeleteEnabledRole};
        QTest::newRow("two drafts, one not archivable")
            << QVector<DocumentRow>{facts(1, 0, true, true), facts(2, 0, true, false)}
            << always + QVector<int>{M::ExportEnabledRole, M::DeleteEnabledRole};
        QTest::newRow("completed another's and archived")
            << QVector<DocumentRow>{facts(1, 2, false, true), facts(2, 3, true, true)}
            << always + QVector<int>{M::ArchiveEnabledRole, M::ExportEnabledRole};
        QTest::newRow("a draft and an unreadable row")
            << QVector<DocumentRow>{facts(1, 0, true, true), unreadable(2)}
            << always + QVector<int>{M::ArchiveEnabledRole, M::ExportEnabledRole, M::DeleteEnabledRole};
    }

    // Roles 268 to 276 describe the selection, the same on every row. The
    // rows are selected before any read: the first question offers nothing
    // that needs their facts (a menu opened then would offer Delete for a
    // template) and queues their reads, the answer after the reads uses their
    // facts, and rows whose document cannot be got stay skipped.
    void selectionQuestions()
    {
        QFETCH(QVector<DocumentRow>, selected);
        QFETCH(QVector<int>, enabled);
        std::vector<DocumentRow> rows(selected.begin(), selected.end());
        rows.push_back(row(99, QStringLiteral("not selected"), 3));
        load(rows);
        for (int r = 0; r < selected.size(); ++r)
            model().selectDocument(r);

        const int unselected = static_cast<int>(rows.size()) - 1;
        for (const int role : {DocumentItemModel::RenameEnabledRole, DocumentItemModel::ArchiveEnabledRole,
                               DocumentItemModel::ExportEnabledRole, DocumentItemModel::DeleteEnabledRole}) {
            const bool unknown = !selected.isEmpty();
            QVERIFY2(value(unselected, role).toBool() == (!unknown && enabled.contains(role)),
                     qPrintable(QStringLiteral("role %1 before the reads").arg(role)));
        }
        QVERIFY(settled());
        for (int role = DocumentItemModel::OpenEnabledRole; role <= DocumentItemModel::UseEnabledRole;
             ++role) {
            for (int r = 0; r < model().rowCount(); ++r) {
                const QVariant answer = value(r, role);
                const DocumentRow* facts = model().cachedRow(model().getDocumentId(r));
                QVERIFY(facts);
                // An unreadable row answers nothing, not even the selection's questions.
                const bool expected = facts->valid && enabled.contains(role);
                QVERIFY2(answer.isValid() == facts->valid && answer.toBool() == expected,
                         qPrintable(QStringLiteral("role %1, row %2").arg(role).arg(r)));
            }
        }
    }

    // Refreshes keep showing the old values while the re-read is out: a
    // hundred updates of one row make one more read, not a hundred, and one
    // dataChanged for the role asked once the new values are in; a new row
    // list keeps the values of the rows that stay until they are re-read;
    // a change after a read took its facts is read again.
    void refreshKeepsOldValues()
    {
        load({row(1, QStringLiteral("A")), row(2, QStringLiteral("Z"))});
        QVERIFY(readAll());
        const int readsBefore = m_table->reads();
        QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);

        m_table->hold();
        m_table->setRow(row(1, QStringLiteral("B")));
        for (int i = 0; i < 100; ++i) {
            model().updateDocument(id(1), {DocumentItemModel::NameRole});
            QCOMPARE(value(0, DocumentItemModel::NameRole).toString(), QStringLiteral("A"));
        }
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), 0);

        m_table->release();
        QVERIFY(settled());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{DocumentItemModel::NameRole});
        QCOMPARE(value(0, DocumentItemModel::NameRole).toString(), QStringLiteral("B"));
        QVERIFY2(m_table->reads() - readsBefore <= 2,
                 qPrintable(QString::number(m_table->reads() - readsBefore)));

        m_table->hold();
        m_table->setRow(row(2, QStringLiteral("Y")));
        model().setData(ids({2, 1}));
        QCOMPARE(value(0, DocumentItemModel::NameRole).toString(), QStringLiteral("Z"));
        QCOMPARE(value(1, DocumentItemModel::NameRole).toString(), QStringLiteral("B"));
        m_table->release();
        QVERIFY(settled());
        QCOMPARE(value(0, DocumentItemModel::NameRole).toString(), QStringLiteral("Y"));

        // The row changes again after a read took its facts but before its
        // answer is applied: the refresh is read once more.
        changed.clear();
        model().updateDocument(id(2), {DocumentItemModel::NameRole});
        QVERIFY(m_worker->waitIdle(CQ::Test::waitMs()));
        m_table->setRow(row(2, QStringLiteral("X")));
        model().updateDocument(id(2), {DocumentItemModel::NameRole});
        QVERIFY(settled());
        QCOMPARE(value(0, DocumentItemModel::NameRole).toString(), QStringLiteral("X"));
        QCOMPARE(changed.size(), 1);
    }

    void previewCopyGone_data()
    {
        QTest::addColumn<PreviewChange>("change");
        QTest::addColumn<PreviewNews>("news");
        QTest::newRow("replaced, then a refresh") << PreviewChange::Replaced << PreviewNews::Refresh;
        QTest::newRow("replaced, announced") << PreviewChange::Replaced << PreviewNews::Announced;
        QTest::newRow("made again, announced") << PreviewChange::MadeAgain << PreviewNews::Announced;
        QTest::newRow("made again, unannounced") << PreviewChange::MadeAgain << PreviewNews::Nothing;
        QTest::newRow("removed, unannounced") << PreviewChange::Removed << PreviewNews::Nothing;
    }

    // A row read with its preview's copy; the copy goes (a save replaced the
    // preview, or it was fetched again) while the re-read, if any, is still
    // out. The old path is not answered once its copy has gone (a view
    // could not open it); the row is re-read even when nothing announced
    // the change, and answers the preview as the source now finds it.
    void previewCopyGone()
    {
        QFETCH(PreviewChange, change);
        QFETCH(PreviewNews, news);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString old = folder.filePath(QStringLiteral("0000a"));
        const std::int64_t first = writeCopy(old, "first");
        QVERIFY(first != 0);
        load({withPreview(old, first)});
        QVERIFY(readAll());
        QCOMPARE(value(0, DocumentItemModel::PreviewRole).toString(), old);
        const int readsBefore = m_table->reads();

        m_table->hold();
        QString now;
        switch (change) {
        case PreviewChange::Replaced: {
            now = folder.filePath(QStringLiteral("0000b"));
            const std::int64_t version = writeCopy(now, "second");
            QVERIFY(version != 0);
            QVERIFY(QFile::remove(old));
            m_table->setRow(withPreview(now, version));
            break;
        }
        case PreviewChange::MadeAgain: {
            now = old;
            const std::int64_t version = writeCopy(old, "first");
            QVERIFY(version != 0 && version != first);
            m_table->setRow(withPreview(old, version));
            break;
        }
        case PreviewChange::Removed:
            QVERIFY(QFile::remove(old));
            m_table->setRow(withPreview(QString(), 0));
            break;
        }
        if (news == PreviewNews::Refresh)
            model().setData(ids({1}));
        else if (news == PreviewNews::Announced)
            model().updateDocument(id(1), {DocumentItemModel::PreviewRole});
        QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
        QCOMPARE(value(0, DocumentItemModel::PreviewRole).toString(), QString());
        QCOMPARE(value(0, DocumentItemModel::NameRole).toString(), QStringLiteral("A"));

        m_table->release();
        QVERIFY(settled());
        QCOMPARE(value(0, DocumentItemModel::PreviewRole).toString(), now);
        QCOMPARE(m_table->reads(), readsBefore + 1);
        QVERIFY(!changed.isEmpty());
        const auto roles = changed.last().at(2).value<QVector<int>>();
        QVERIFY(roles.isEmpty() || roles.contains(DocumentItemModel::PreviewRole));
    }

    // A row shows its preview; the copy is made again under the same name
    // and the kernel announces the preview. The path is the same, so the
    // announcement first answers no preview and then the path: a view that
    // could not open the old copy loads the path again.
    void previewMadeAgainShownAgain()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("0000a"));
        const std::int64_t first = writeCopy(path, "first");
        QVERIFY(first != 0);
        load({withPreview(path, first)});
        QVERIFY(readAll());

        QStringList answered;
        connect(&model(), &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex&, const QModelIndex&, const QVector<int>& roles) {
                    if (roles.isEmpty() || roles.contains(DocumentItemModel::PreviewRole))
                        answered << value(0, DocumentItemModel::PreviewRole).toString();
                });
        const std::int64_t second = writeCopy(path, "first");
        QVERIFY(second != 0 && second != first);
        m_table->setRow(withPreview(path, second));
        model().updateDocument(id(1), {DocumentItemModel::PreviewRole});
        QVERIFY(settled());
        QCOMPARE(answered, (QStringList{QString(), path}));
        QCOMPARE(value(0, DocumentItemModel::PreviewRole).toString(), path);
    }

    // A shift selection from row 2 to row 5 checking the content keeps only
    // the rows read as local, leaves the anchor at 2 and emits the count
    // once.
    void shiftWithCheckContent()
    {
        load(numbered(8, {2, 4, 5}));
        QVERIFY(readAll());
        model().selectDocument(2);
        QSignalSpy counts(&model(), &DocumentItemModel::selectedDocumentsCountChanged);

        model().selectDocumentWithShift(5, true);
        QCOMPARE(model().getSelectedDocuments(), ids({3, 5, 6}));
        QCOMPARE(model().anchorRow(), 2);
        QCOMPARE(counts.size(), 1);
        QCOMPARE(counts.at(0).at(0).toInt(), 3);
        for (int r = 0; r < model().rowCount(); ++r)
            QCOMPARE(value(r, DocumentItemModel::SelectedRole).toBool(), r == 2 || r == 4 || r == 5);
    }

    void shiftRange_data()
    {
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");

        QTest::newRow("forward") << 2 << 5 << 8 << 2 << 5;
        QTest::newRow("backward") << 5 << 2 << 8 << 2 << 5;
        QTest::newRow("no anchor") << -1 << 3 << 5 << 0 << 3;
        QTest::newRow("anchor past the rows") << 8 << 2 << 5 << 2 << 4;
        QTest::newRow("index past the rows") << 1 << 9 << 5 << 1 << 4;
        QTest::newRow("no rows") << 3 << 1 << 0 << 0 << -1;
    }

    // The range of a shift selection is clamped to the rows.
    void shiftRange()
    {
        QFETCH(int, anchor);
        QFETCH(int, index);
        QFETCH(int, rows);
        QFETCH(int, first);
        QFETCH(int, last);
        QCOMPARE(DocumentItemModel::shiftRange(anchor, index, rows), std::make_pair(first, last));
    }

    // The list shrank below the anchor since it was set: a shift selection
    // runs to the last row instead.
    void shiftFromAnchorPastRows()
    {
        load(numbered(10));
        model().selectDocument(8);
        model().setData(ids({1, 2, 3, 4, 5}));
        model().selectDocumentWithShift(2);
        QCOMPARE(model().getSelectedDocuments(), ids({3, 4, 5}));
        QCOMPARE(model().anchorRow(), 8);
    }

    // Indexes outside the rows: no identifier, no selection change, no
    // signal; moving a row onto its own place or past the end changes
    // nothing; a real move keeps the rows and the selection.
    void bounds()
    {
        load(numbered(4));
        model().selectDocument(1);
        QSignalSpy counts(&model(), &DocumentItemModel::selectedDocumentsCountChanged);
        QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
        QSignalSpy moved(&model(), &QAbstractItemModel::rowsMoved);
        QSignalSpy inserted(&model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);

        for (int outside : {-1, 4, 100}) {
            QCOMPARE(model().getDocumentId(outside), CQ::Document::ID());
            QVERIFY(!model().isDocumentSelected(outside));
            model().selectDocument(outside);
            model().deselectDocument(outside);
        }
        model().addDocumentId(id(2), 1);
        model().addDocumentId(id(2), 4);
        QCOMPARE(model().getDocumentIndex(id(77)), 4);
        QCOMPARE(counts.size() + changed.size() + moved.size() + inserted.size() + resets.size(), 0);
        QCOMPARE(model().getSelectedDocuments(), ids({2}));
        QCOMPARE(model().anchorRow(), 1);

        model().addDocumentId(id(1), 2);
        QCOMPARE(moved.size(), 1);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(model().getDocumentId(2), id(1));
        QCOMPARE(model().getDocumentIndex(id(2)), 0);
        QVERIFY(model().isDocumentSelected(0));
        model().addDocumentId(id(77), 1);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(model().getDocumentIndex(id(77)), 1);
        QCOMPARE(model().count(), 5);
    }

    // Selecting 10,000 rows with shift and clearing them again each
    // announce the count and the changed rows once.
    void tenThousand()
    {
        constexpr int Rows = 10000;
        QList<CQ::Document::ID> all;
        for (int n = 1; n <= Rows; ++n)
            all.append(id(static_cast<std::uint32_t>(n)));
        model().setData(all);
        model().selectDocument(0);
        QSignalSpy counts(&model(), &DocumentItemModel::selectedDocumentsCountChanged);
        QSignalSpy changes(&model(), &QAbstractItemModel::dataChanged);
        // The tester walks every announced range itself: detached.
        m_tester.reset();

        // One announcement each, not one per row (what the time of a pass
        // per row is: bench/document_list_bench).
        model().selectDocumentWithShift(Rows - 1);
        QCOMPARE(model().selectedItemsCount(), Rows);
        QCOMPARE(counts.size(), 1);
        QCOMPARE(changes.size(), 1);

        model().deselectAllDocuments();
        QCOMPARE(model().selectedItemsCount(), 0);
        QCOMPARE(counts.size(), 2);
        QCOMPARE(changes.size(), 2);
    }

    // Nobody is signed in any more: rows, cached values and selection go,
    // and a read still out when that happened is dropped when it lands.
    void unreadableRowReadAgainOnRefresh()
    {
        // A row read while its document could not be got (between two
        // sessions) shows again once the list is queried anew, selection
        // questions included.
        m_table->setRows({});
        model().setData(ids({1}));
        QVERIFY(readAll());
        QVERIFY(!value(0, DocumentItemModel::NameRole).isValid());

        m_table->setRows({row(1, QStringLiteral("A"))});
        model().setData(ids({1}));
        QVERIFY(readAll());
        QCOMPARE(value(0, DocumentItemModel::NameRole).toString(), QStringLiteral("A"));
        QCOMPARE(value(0, DocumentItemModel::StateRole).toString(), QStringLiteral("Draft"));
        model().selectDocument(0);
        QVERIFY(settled());
        QCOMPARE(value(0, DocumentItemModel::OpenEnabledRole).toBool(), true);
        QCOMPARE(value(0, DocumentItemModel::RenameEnabledRole).toBool(), true);
    }

    void signedOutEmptiesAll()
    {
        load(numbered(3));
        QVERIFY(readAll());
        model().selectDocument(1);
        m_table->hold();
        model().updateDocument(id(1));
        QSignalSpy counts(&model(), &DocumentItemModel::countChanged);
        QSignalSpy selectedCounts(&model(), &DocumentItemModel::selectedDocumentsCountChanged);
        QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);

        model().clearAll();
        m_table->release();
        QVERIFY(settled());
        QCOMPARE(model().rowCount(), 0);
        QCOMPARE(model().selectedItemsCount(), 0);
        QCOMPARE(model().anchorRow(), -1);
        QVERIFY(!model().cachedRow(id(1)));
        QVERIFY(!model().cachedRow(id(2)));
        QCOMPARE(counts.size(), 1);
        QCOMPARE(selectedCounts.size(), 1);
        QCOMPARE(changed.size(), 0);
    }
};

CQ_SHELL_TEST_MAIN(DocumentItemModelTest)

#include "DocumentItemModelTest.moc"
