// The summary step against the development server in process: rows with field counts, renaming,
// overlapping preparations, server events of the open and of other documents, reports after the
// controller has gone.
#include "Editor/Steps/AuthorDocInfoController.h"
#include "Models/ContactListModel.h"
#include "Models/DocumentModel.h"
#include "StepsRig.h"
#include "documents/DocumentImpl.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "support/shell/ShellTestApp.h"

#include <memory>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using CQ::Test::StepsRig;

namespace {

// A summary bound to a document of the rig.
struct Summary
{
    std::shared_ptr<CQ::Document> document;
    std::shared_ptr<DocumentModel> model;
    std::unique_ptr<AuthorDocInfoController> controller = std::make_unique<AuthorDocInfoController>();

    explicit Summary(std::shared_ptr<CQ::Document> d)
        : document(std::move(d))
        , model(CQ::Test::EditorRig::modelOf(document))
    {
        controller->setDocModel(model);
    }
    [[nodiscard]] bool settle() const
    {
        return StepsRig::settle([this] { return !controller->preparing(); });
    }
    [[nodiscard]] ContactListModel& rows() const { return *controller->participantsModel(); }
};

// Field-update requests the server received (a DocumentPropertiesChanged pushed for a name or message is
// one).
int fieldUpdateRequests(CQ::Test::DemoServer& server)
{
    int count = 0;
    for (const auto& received : server.servers().protocol().received())
        if (received.parsed && received.request.message_type() == corequill::CQ_DOCUMENT_FIELD_UPDATE)
            ++count;
    return count;
}

} // namespace

class SummaryControllerTest final : public QObject
{
    Q_OBJECT

private:
    CQ::Test::FolderRig<StepsRig> m_rig;

private slots:
    void initTestCase() { QVERIFY2(m_rig.start(), qPrintable(m_rig.error())); }

    void cleanupTestCase() { m_rig.stop(); }

    // A draft with signers B (three fields) and C (one) and observer D: one row each in the
    // kernel's order, with the field counts or "Observer"; D has no names and shows its e-mail.
    void rows()
    {
        const auto draft = m_rig->draftWithBCD();
        QVERIFY2(draft, qPrintable(m_rig->error()));
        Summary summary(draft);
        QAbstractItemModelTester tester(&summary.rows(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy prepared(summary.controller.get(), &AuthorDocInfoController::contactsPrepared);

        summary.controller->displayInitialState();
        QVERIFY(summary.settle());

        QCOMPARE(prepared.count(), 1);
        ContactListModel& rows = summary.rows();
        QCOMPARE(rows.rowCount(), 3);
        struct Row
        {
            const char* name;
            QString firstName;
            QString second;
            int status;
        };
        const Row expected[] = {
            {"B", QStringLiteral("Second"), QStringLiteral("3 annotation fields"), 0},
            {"C", QStringLiteral("Carol"), QStringLiteral(" 1 annotation field"), 0},
            {"D", QString::fromStdString(m_rig->email("D")), QStringLiteral("Observer"), 1},
        };
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(rows.indexOfContact(m_rig->contact(expected[i].name)) == i, expected[i].name);
            QCOMPARE(rows.getFirstName(i), expected[i].firstName);
            QCOMPARE(rows.getEmail(i), expected[i].second);
            QCOMPARE(rows.data(rows.index(i), ContactListModel::StatusRole).toInt(), expected[i].status);
        }
    }

    void rename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("renamed");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("unchanged") << QStringLiteral("Summary draft") << false;
        QTest::newRow("new name") << QStringLiteral("New") << true;
    }

    // Renaming from the summary: an empty or unchanged name does nothing (no announcement, the
    // kernel's name kept); another name is written once.
    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(bool, renamed);
        const auto draft = m_rig->draftWithSigner("C");
        QVERIFY2(draft, qPrintable(m_rig->error()));
        QCOMPARE(draft->changeName("Summary draft"), CQ::Result::Ok);
        Summary summary(draft);
        QSignalSpy named(summary.model.get(), &DocumentModel::nameChanged);

        summary.controller->renameDocument(typed);

        QCOMPARE(named.count(), renamed ? 1 : 0);
        QCOMPARE(QString::fromStdString(draft->getName()), renamed ? typed : QStringLiteral("Summary draft"));
    }

    // Two preparations overlap: only the newest one's rows are applied, each participant once.
    void overlapping()
    {
        const auto draft = m_rig->draftWithBCD();
        QVERIFY2(draft, qPrintable(m_rig->error()));
        Summary summary(draft);
        QSignalSpy prepared(summary.controller.get(), &AuthorDocInfoController::contactsPrepared);

        summary.controller->displayInitialState();
        summary.controller->displayInitialState();
        QVERIFY(summary.settle());

        QCOMPARE(prepared.count(), 1);
        QCOMPARE(summary.rows().rowCount(), 3);
        for (const char* name : {"B", "C", "D"})
            QVERIFY2(summary.rows().indexOfContact(m_rig->contact(name)) >= 0, name);
    }

    // The server renamed the document on another device; the pump applied the name and
    // announced DocumentRenamed: the model announces the new name, and nothing is sent back to the server.
    void remoteRename()
    {
        const auto draft = m_rig->draftWithSigner("C");
        QVERIFY2(draft, qPrintable(m_rig->error()));
        Summary summary(draft);
        QVERIFY(StepsRig::drainPushes());
        const int before = fieldUpdateRequests(m_rig->editor().server());
        QSignalSpy named(summary.model.get(), &DocumentModel::nameChanged);

        // As the pump applies a server change: the kernel-side setter, then the event.
        const auto impl = std::dynamic_pointer_cast<CQ::DocumentImpl>(draft);
        QVERIFY(impl);
        impl->setName("Renamed");
        StepsRig::pushEvent(CQ::DocumentEventImpl({0, CQ::EventKind::DocumentRenamed}, draft->getID(), {}));
        QVERIFY(summary.settle());

        QCOMPARE(named.count(), 1);
        QCOMPARE(named.at(0).at(0).toString(), QStringLiteral("Renamed"));
        QCOMPARE(summary.model->name(), QStringLiteral("Renamed"));
        QVERIFY(StepsRig::drainPushes());
        QCOMPARE(fieldUpdateRequests(m_rig->editor().server()), before);
    }

    void events_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("ownDocument");
        QTest::addColumn<int>("prepared");
        QTest::newRow("ParticipantInvited of the open document")
            << int{CQ::EventKind::ParticipantInvited} << true << 1;
        QTest::newRow("ParticipantRemoved of the open document")
            << int{CQ::EventKind::ParticipantRemoved} << true << 1;
        QTest::newRow("ParticipantInvited of another document")
            << int{CQ::EventKind::ParticipantInvited} << false << 0;
        QTest::newRow("ParticipantChanged of another document")
            << int{CQ::EventKind::ParticipantChanged} << false << 0;
    }

    // Participant events prepare the rows again, but only those of the open document.
    void events()
    {
        QFETCH(int, kind);
        QFETCH(bool, ownDocument);
        QFETCH(int, prepared);
        const auto draft = m_rig->draftWithBCD();
        QVERIFY2(draft, qPrintable(m_rig->error()));
        Summary summary(draft);
        QSignalSpy spy(summary.controller.get(), &AuthorDocInfoController::contactsPrepared);

        const CQ::Document::ID about = ownDocument ? draft->getID() : CQ::Object::ID::generate();
        StepsRig::pushEvent(
            CQ::DocumentParticipantEventImpl({0, kind}, about, m_rig->contact("O'Brien"), {}));
        QVERIFY(summary.settle());

        QCOMPARE(spy.count(), prepared);
    }

    // A participant's card changed (15): its row shows the new names; other rows stay.
    void contactChanged()
    {
        const auto draft = m_rig->draftWithBCD();
        QVERIFY2(draft, qPrintable(m_rig->error()));
        Summary summary(draft);
        summary.controller->displayInitialState();
        QVERIFY(summary.settle());

        CQ::ContactInfo card("Caroline", "Cole-Smith", "", m_rig->email("C"), "");
        card.user = m_rig->contact("C");
        StepsRig::pushEvent(
            CQ::ContactEventImpl({0, CQ::EventKind::ContactsSaved}, std::vector<CQ::ContactInfo>{card}));
        QVERIFY(summary.settle());

        const int row = summary.rows().indexOfContact(card.user);
        QCOMPARE(summary.rows().getFirstName(row), QStringLiteral("Caroline"));
        QCOMPARE(summary.rows().getLastName(row), QStringLiteral("Cole-Smith"));
        QCOMPARE(summary.rows().getFirstName(0), QStringLiteral("Second"));
    }

    // The controller goes while its preparation runs: the report is dropped, nothing crashes.
    void reportAfterDestruction()
    {
        const auto draft = m_rig->draftWithBCD();
        QVERIFY2(draft, qPrintable(m_rig->error()));
        Summary summary(draft);
        summary.controller->fillData();
        summary.controller.reset();
        QVERIFY(StepsRig::settle([] { return true; }));
    }
};

CQ_SHELL_APP_TEST_MAIN(SummaryControllerTest)
#include "SummaryControllerTest.moc"
