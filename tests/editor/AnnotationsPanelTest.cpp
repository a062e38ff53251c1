// The annotations panel against the development server in process: the author's palette placing
// fields, a signer's own fields following their filling, the row texts and selection edges, and the
// participant counters; a QAbstractItemModelTester watches every panel.
#include "Editor/Steps/AnnotationsPanelController.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLPageRenderSession.h"
#include "Models/DocumentModel.h"
#include "ReceivedDocuments.h"
#include "StepsRig.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DateAnnotation.h"
#include "documents/DocumentContent.h"
#include "documents/TextAnnotation.h"
#include "records/AnnotationData.h"

#include <ctime>
#include <memory>
#include <optional>

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using CQ::Test::EditorRig;

namespace {

constexpr int SendWait = 120000;

// A panel bound to `document` with an editor controller over a render session of its own, a
// model tester watching it; torn down editor first, then the session.
struct BoundPanel
{
    explicit BoundPanel(const std::shared_ptr<CQ::Document>& document)
        : model(EditorRig::modelOf(document))
        , editor(std::make_unique<TLDocumentController>(&session, nullptr))
    {
        editor->setDocModel(model);
        static_cast<void>(EditorRig::pdfOpened(*editor));
        panel.setEditor(editor.get());
        panel.setDocModel(model);
    }
    ~BoundPanel()
    {
        editor.reset();
        session.shutdown();
    }
    BoundPanel(const BoundPanel&) = delete;
    BoundPanel& operator=(const BoundPanel&) = delete;

    [[nodiscard]] std::shared_ptr<CQ::AnnotationStore> store() const
    {
        return model->document()->getContent()->getAnnotationStore();
    }
    [[nodiscard]] QVariant cell(int row, int role) const { return panel.data(panel.index(row, 0), role); }

    TLPageRenderSession session;
    std::shared_ptr<DocumentModel> model;
    std::unique_ptr<TLDocumentController> editor;
    AnnotationsPanelController panel;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers = CQ::Test::testModels({&panel});
};

// How many fields of `kind` the signed-in user owns in `store`.
int ownFieldsOfKind(const CQ::AnnotationStore& store, int kind)
{
    int count = 0;
    for (const auto& field : store.getAnnotationsForUser(EditorRig::me()))
        count += field->getType() == kind ? 1 : 0;
    return count;
}

} // namespace

class AnnotationsPanelTest : public CQ::Test::ReceivedDocumentsTest
{
    Q_OBJECT

private slots:
    void authorPaletteAndPlacing()
    {
        // The author of a draft sees the five kinds in palette order, each with its icon; selecting
        // a key places a field of that kind for the author and asks for its owner, every time.
        const auto draft = m_rig->editor().threePages();
        QVERIFY2(draft, qPrintable(m_rig->editor().error()));
        BoundPanel bound(draft);
        QSignalSpy askedOwner(bound.editor.get(), &TLDocumentController::shouldChoseOwnerForAnnotation);
        bound.panel.setFillMode(AnnotationsPanelController::FillMode_Author);
        QVERIFY(bound.panel.isAuthorFillMode());
        QCOMPARE(bound.panel.rowCount(), 5);

        struct Row
        {
            const char* key;
            int kind;
            const char* text;
        };
        const Row palette[] = {{"0", CQ::AnnotationData::TypeSignature, "Signature"},
                               {"1", CQ::AnnotationData::TypeInitials, "Initials"},
                               {"2", CQ::AnnotationData::TypeDate, "Date"},
                               {"3", CQ::AnnotationData::TypeCheckbox, "Checkmark"},
                               {"4", CQ::AnnotationData::TypeText, "Text"}};
        for (int row = 0; row < 5; ++row) {
            const Row& want = palette[row];
            const QByteArray trace = QByteArray("row ") + QByteArray::number(row);
            QVERIFY2(bound.panel.annotationIdAtIndex(row) == QLatin1String(want.key), trace);
            QVERIFY2(bound.cell(row, AnnotationsPanelController::TypeStringRole) == QLatin1String(want.text),
                     trace);
            QVERIFY2(bound.cell(row, AnnotationsPanelController::AnnotationTypeRole).toInt() == want.kind,
                     trace);
            QVERIFY2(bound.cell(row, AnnotationsPanelController::IsPlaceholderRole).toBool(), trace);
            // The icon the QML shows is in the application's resources.
            const QString icon =
                bound.cell(row, AnnotationsPanelController::AnnotationTypePreviewSourceRole).toString();
            QVERIFY2(QFile::exists(QLatin1Char(':') + icon), qPrintable(icon));

            const int before = ownFieldsOfKind(*bound.store(), want.kind);
            bound.panel.selectAnnotationWithId(bound.panel.annotationIdAtIndex(row));
            QVERIFY2(ownFieldsOfKind(*bound.store(), want.kind) == before + 1, trace);
            QVERIFY2(bound.panel.selectedIndex() == row, trace);
        }
        // The same key again places a second field.
        bound.panel.selectAnnotationWithId(bound.panel.annotationIdAtIndex(4));
        bound.panel.selectAnnotationWithId(QStringLiteral("2"));
        bound.panel.selectAnnotationWithId(QStringLiteral("2"));
        QCOMPARE(ownFieldsOfKind(*bound.store(), CQ::AnnotationData::TypeDate), 3);
        QCOMPARE(askedOwner.count(), 8);
        // A key no row has places nothing, however often it comes.
        for (int time = 0; time < 2; ++time)
            bound.panel.selectAnnotationWithId(QStringLiteral("5"));
        QCOMPARE(ownFieldsOfKind(*bound.store(), CQ::AnnotationData::TypeDate), 3);
        QCOMPARE(askedOwner.count(), 8);
        // Palette rows are never fields: a change report leaves them alone.
        bound.panel.onAnnotationChanged(QStringLiteral("2"));
        QVERIFY(bound.cell(2, AnnotationsPanelController::IsPlaceholderRole).toBool());
    }

    void signerRowsFollowFilling()
    {
        // A signer with three fields of their own, the date already filled: three rows and a count
        // of 1; filling the text raises it to 2 with a data change of that row for role 259 only,
        // clearing it lowers it again, and a report without a change emits nothing.
        const auto document = m_received->send(QStringLiteral("1:0:to,4:0:to,3:2:to"), SendWait);
        QVERIFY2(document, qPrintable(m_received->error()));
        BoundPanel bound(document);
        const auto store = bound.store();
        std::shared_ptr<CQ::DateAnnotation> date;
        std::shared_ptr<CQ::TextAnnotation> text;
        for (const auto& field : store->getAnnotationsForUser(EditorRig::me())) {
            if (auto asDate = std::dynamic_pointer_cast<CQ::DateAnnotation>(field))
                date = asDate;
            if (auto asText = std::dynamic_pointer_cast<CQ::TextAnnotation>(field))
                text = asText;
        }
        QVERIFY(date && text);
        QCOMPARE(date->setDate(static_cast<std::int64_t>(std::time(nullptr))), CQ::Result::Ok);

        bound.panel.setFillMode(AnnotationsPanelController::FillMode_Signer);
        QCOMPARE(bound.panel.rowCount(), 3);
        QCOMPARE(bound.panel.signedAnnotationsCount(), 1);
        const QString textId = QString::fromStdString(text->getID().toString());
        const int textRow = bound.panel.indexOfAnnotationWithId(textId);
        const int dateRow =
            bound.panel.indexOfAnnotationWithId(QString::fromStdString(date->getID().toString()));
        QVERIFY(textRow >= 0 && dateRow >= 0);
        QVERIFY(!bound.cell(dateRow, AnnotationsPanelController::IsPlaceholderRole).toBool());
        QVERIFY(bound.cell(textRow, AnnotationsPanelController::IsPlaceholderRole).toBool());

        QSignalSpy changed(&bound.panel, &QAbstractItemModel::dataChanged);
        QSignalSpy counted(&bound.panel, &AnnotationsPanelController::signedAnnotationsCountChanged);
        struct Step
        {
            const char* text;
            int count;
        };
        for (const Step& step : {Step{"filled", 2}, Step{"", 1}}) {
            QVERIFY2(text->setText(step.text) == CQ::Result::Ok, step.text);
            bound.panel.onAnnotationChanged(textId);
            bound.panel.onAnnotationChanged(textId);
            QVERIFY2(bound.panel.signedAnnotationsCount() == step.count, step.text);
            QVERIFY2(counted.count() == 1 && counted.takeFirst().at(0).toInt() == step.count, step.text);
            QVERIFY2(changed.count() == 1, step.text);
            const QList<QVariant> call = changed.takeFirst();
            QVERIFY2(call.at(0).toModelIndex().row() == textRow && call.at(1).toModelIndex().row() == textRow,
                     step.text);
            QVERIFY2(call.at(2).value<QVector<int>>() ==
                         QVector<int>{AnnotationsPanelController::IsPlaceholderRole},
                     step.text);
            QVERIFY2(bound.cell(textRow, AnnotationsPanelController::IsPlaceholderRole).toBool() ==
                         (*step.text == 0),
                     step.text);
        }
    }

    void rowsAndSelectionEdges()
    {
        // A signer's rows come page by page and name their pages counted from 1; rows outside the list read
        // empty; the same mode twice does not rebuild; selecting the selected field again says true and emits
        // nothing; selecting a field scrolls the editor to its page, an unknown one nowhere; the author's
        // palette keeps the signer's filled count, and the unknown mode has no rows.
        const auto document = m_received->send(QStringLiteral("1:0:to,3:2:to"), SendWait);
        QVERIFY2(document, qPrintable(m_received->error()));
        BoundPanel bound(document);
        auto& panel = bound.panel;
        panel.setFillMode(AnnotationsPanelController::FillMode_Signer);
        QCOMPARE(panel.rowCount(), 2);
        // By page: the first page's signature before the third page's text.
        const int first = 0;
        const int third = 1;
        QCOMPARE(bound.cell(first, AnnotationsPanelController::AnnotationTypeRole).toInt(),
                 int(CQ::AnnotationData::TypeSignature));

        struct Read
        {
            const char* what;
            QVariant got;
            QVariant want;
        };
        const int count = static_cast<int>(panel.annotationsCount());
        const Read reads[] = {
            {"page of the signature", bound.cell(first, AnnotationsPanelController::PageLocationStringRole),
             QStringLiteral("Page 1")},
            {"page of the text", bound.cell(third, AnnotationsPanelController::PageLocationStringRole),
             QStringLiteral("Page 3")},
            {"id at -1", panel.annotationIdAtIndex(-1), QString()},
            {"id at the count", panel.annotationIdAtIndex(count), QString()},
            {"row -1", bound.cell(-1, AnnotationsPanelController::IdRole), QVariant()},
            {"row at the count", bound.cell(count, AnnotationsPanelController::IdRole), QVariant()},
            {"display role", bound.cell(0, Qt::DisplayRole), QVariant()},
        };
        for (const Read& read : reads)
            QVERIFY2(read.got == read.want, read.what);

        QSignalSpy reset(&panel, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&panel, &QAbstractItemModel::rowsInserted);
        panel.setFillMode(AnnotationsPanelController::FillMode_Signer);
        QCOMPARE(reset.count() + inserted.count(), 0);

        QSignalSpy scrolled(bound.editor.get(), &TLDocumentController::updateScrollPosition);
        const QString textId = panel.annotationIdAtIndex(third);
        panel.setSelectedAnnotationId(textId);
        QCOMPARE(panel.selectedIndex(), third);
        QCOMPARE(bound.editor->currentAnnotationId(), textId);
        QCOMPARE(scrolled.count(), 1);
        QCOMPARE(scrolled.at(0).at(0).toInt(), 2);
        {
            const auto spies = CQ::Test::spyOnEverySignal(&panel);
            QVERIFY(panel.updateSelection(textId));
            for (const auto& spy : spies)
                QCOMPARE(spy->count(), 0);
        }
        // A field not in the rows (someone else's) is unknown every time it comes, and selecting it
        // scrolls nowhere.
        const QString unknown = QStringLiteral("00000000000000000000000000000000");
        for (int time = 0; time < 2; ++time) {
            QVERIFY(!panel.updateSelection(unknown));
            panel.setSelectedAnnotationId(unknown);
        }
        QCOMPARE(panel.selectedIndex(), third);
        QCOMPARE(panel.getSelectedAnnotationIndex(), uint(-1));
        QCOMPARE(scrolled.count(), 1);

        panel.setSignedAnnotationsCount(1);
        panel.setFillMode(AnnotationsPanelController::FillMode_Author);
        QCOMPARE(panel.rowCount(), 5);
        QCOMPARE(panel.signedAnnotationsCount(), 1);
        panel.setFillMode(AnnotationsPanelController::FillMode_Unknown);
        QCOMPARE(panel.rowCount(), 0);
    }

    void participantCounters()
    {
        // Two signers of which one owns fields, an observer and an author with a field of their
        // own: 2 signers, 1 with fields. Before a document is bound both counters read 0 and a
        // recount changes nothing.
        const auto draft = m_rig->draftWithBCD();
        QVERIFY2(draft, qPrintable(m_rig->error()));
        const auto store = draft->getContent()->getAnnotationStore();
        for (const auto& field : store->getAnnotationsForUser(m_rig->contact("C")))
            QCOMPARE(store->deleteAnnotation(field->getID()), CQ::Result::Ok);
        QVERIFY(!EditorRig::placeField(*draft, CQ::AnnotationData::TypeDate, 0, EditorRig::me(),
                                       {0.5, 0.5, 0.2, 0.05})
                     .isZero());

        for (const auto& unbound :
             {std::shared_ptr<DocumentModel>(), EditorRig::modelOf(std::shared_ptr<CQ::Document>())}) {
            AnnotationsPanelController panel;
            const auto testers = CQ::Test::testModels({&panel});
            const auto spies = CQ::Test::spyOnEverySignal(&panel);
            panel.setDocModel(unbound);
            panel.setTotalDocumentParticipantsCount();
            panel.setWithAssignedAnnotationsSignersCount();
            QCOMPARE(panel.getTotalDocumentParticipantsCount(), 0);
            QCOMPARE(panel.getWithAssignedAnnotationsSignersCount(), 0);
            for (const auto& spy : spies)
                QCOMPARE(spy->count(), 0);
        }

        BoundPanel bound(draft);
        QCOMPARE(bound.panel.getTotalDocumentParticipantsCount(), 2);
        QCOMPARE(bound.panel.getWithAssignedAnnotationsSignersCount(), 1);
        // C gets a field: the recount follows.
        QSignalSpy assigned(&bound.panel,
                            &AnnotationsPanelController::withAssignedAnnotationsSignersCountChanged);
        QVERIFY(!EditorRig::placeField(*draft, CQ::AnnotationData::TypeText, 1, m_rig->contact("C"),
                                       {0.5, 0.2, 0.2, 0.05})
                     .isZero());
        bound.panel.setWithAssignedAnnotationsSignersCount();
        QCOMPARE(bound.panel.getWithAssignedAnnotationsSignersCount(), 2);
        QCOMPARE(assigned.count(), 1);
    }
};

QTEST_MAIN(AnnotationsPanelTest)
#include "AnnotationsPanelTest.moc"
