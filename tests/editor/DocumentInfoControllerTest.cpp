// The information panel against the development server in process, on a document the test sent
// through the kernel: row texts, the lists without the author, the author's card, reminders.
#include "Editor/Steps/DocumentInfoController.h"

#include "Editor/Steps/StepTasks.h"
#include "Models/ContactListModel.h"
#include "Models/ContactModel.h"
#include "Models/DocumentModel.h"
#include "StepsRig.h"
#include "documents/DocumentParticipantManager.h"
#include "support/shell/ShellTestApp.h"

#include <memory>
#include <optional>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using CQ::Test::StepsRig;

Q_DECLARE_METATYPE(CQ::Result)

namespace {

constexpr int ReminderType = 129;

// A panel bound to a document of the rig.
struct Panel
{
    std::shared_ptr<DocumentModel> model;
    std::unique_ptr<DocumentInfoController> controller = std::make_unique<DocumentInfoController>();

    explicit Panel(const std::shared_ptr<CQ::Document>& document)
        : model(CQ::Test::EditorRig::modelOf(document))
    {
        controller->setDocModel(model);
    }
    [[nodiscard]] bool settle() const
    {
        return StepsRig::settle([this] { return !controller->busy(); });
    }
};

int reminderRequests(CQ::Test::DemoServer& server)
{
    int count = 0;
    for (const auto& received : server.servers().protocol().received())
        if (received.parsed && received.request.message_type() == ReminderType)
            ++count;
    return count;
}

QStringList textsOf(const ParticipantRows::Texts& texts)
{
    return {texts.firstName, texts.lastName, texts.email, texts.company};
}

} // namespace

class DocumentInfoControllerTest final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::optional<StepsRig> m_rig;
    std::shared_ptr<CQ::Document> m_sent;

    // The sent document, made once: sending waits for the server.
    std::shared_ptr<CQ::Document> sent()
    {
        if (!m_sent)
            m_sent = m_rig->sentDocument();
        return m_sent;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_rig.emplace(m_folder.path());
        QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
    }

    void cleanupTestCase()
    {
        m_sent.reset();
        m_rig.reset();
    }

    void rowTexts_data()
    {
        QTest::addColumn<CQ::Result>("result");
        QTest::addColumn<bool>("withIdentity");
        QTest::addColumn<QStringList>("expected");
        const QStringList card{"Carol", "Cole", "carol@tolvenard.test", "Acme"};
        QTest::newRow("found without identity")
            << CQ::Result::Ok << false << QStringList{"No name", "", "Unknown", "Unknown"};
        QTest::newRow("found") << CQ::Result::Ok << true << card;
        QTest::newRow("not found") << CQ::Result::Failed << true << QStringList{"", "", "", ""};
        QTest::newRow("refused") << CQ::Result::Rejected << false << QStringList{"", "", "", ""};
    }

    // A row's texts from the card lookup's answer: the card, placeholders for a card without
    // identity, nothing at all when the lookup failed.
    void rowTexts()
    {
        QFETCH(CQ::Result, result);
        QFETCH(bool, withIdentity);
        QFETCH(QStringList, expected);
        CQ::ContactInfo card("Carol", "Cole", "Acme", "carol@tolvenard.test", "");
        if (withIdentity)
            card.user = CQ::DocumentParticipant::ID::fromEmail(card.email);
        QCOMPARE(textsOf(DocumentInfoController::rowTexts(result, card)), expected);
    }

    // The sent document: signers B and C with their statuses in the kernel's order, observer D,
    // the author only as the author's card; asking twice lists each participant once.
    void lists()
    {
        const auto document = sent();
        QVERIFY2(document, qPrintable(m_rig->error()));
        Panel panel(document);
        QAbstractItemModelTester signersTester(panel.controller->signersModel(),
                                               QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester observersTester(panel.controller->observersModel(),
                                                 QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy authorLoaded(panel.controller.get(), &DocumentInfoController::authorInfoLoaded);

        panel.controller->displayInitialState();
        panel.controller->displayInitialState();
        QVERIFY(panel.settle());

        ContactListModel& signers = *panel.controller->signersModel();
        ContactListModel& observers = *panel.controller->observersModel();
        const auto manager = document->getParticipantManager();
        QCOMPARE(signers.rowCount(), 2);
        for (int row = 0; row < 2; ++row) {
            CQ::DocumentParticipant inKernel;
            QCOMPARE(manager->getParticipantInfoAt(row, inKernel), CQ::Result::Ok);
            QCOMPARE(signers.indexOfContact(inKernel.id), row);
        }
        const int b = signers.indexOfContact(m_rig->contact("B"));
        const int c = signers.indexOfContact(m_rig->contact("C"));
        QCOMPARE(signers.getFirstName(b), QStringLiteral("Second"));
        QCOMPARE(signers.data(signers.index(b), ContactListModel::StatusRole).toInt(),
                 int(CQ::DocumentParticipant::StatusUnread));
        QCOMPARE(signers.data(signers.index(c), ContactListModel::StatusRole).toInt(),
                 int(CQ::DocumentParticipant::StatusSent));
        QCOMPARE(observers.rowCount(), 1);
        QCOMPARE(observers.getEmail(0), QString::fromStdString(m_rig->email("D")));
        QCOMPARE(signers.indexOfContact(CQ::Test::EditorRig::me()), -1);
        QCOMPARE(observers.indexOfContact(CQ::Test::EditorRig::me()), -1);
        QVERIFY(authorLoaded.count() >= 1);
        QCOMPARE(panel.controller->authorModel()->participantId(), CQ::Test::EditorRig::me());
        QCOMPARE(panel.controller->authorModel()->email(), QString::fromUtf8(CQ::Test::DemoModel::DemoLogin));
    }

    void remind_data()
    {
        // The signer by contact name, or a row number outside the list.
        QTest::addColumn<QString>("signer");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("successes");
        QTest::addColumn<int>("errors");
        QTest::newRow("signer whose turn it is") << "B" << 0 << 1 << 1 << 0;
        QTest::newRow("signer who has sent") << "C" << 0 << 0 << 0 << 1;
        QTest::newRow("before the rows") << "" << -1 << 0 << 0 << 0;
        QTest::newRow("after the rows") << "" << 2 << 0 << 0 << 0;
    }

    // Reminding a signer: the server is asked only for the one whose turn it is, and the panel
    // hears the outcome once, queued.
    void remind()
    {
        QFETCH(QString, signer);
        QFETCH(int, row);
        QFETCH(int, requests);
        QFETCH(int, successes);
        QFETCH(int, errors);
        const auto document = sent();
        QVERIFY2(document, qPrintable(m_rig->error()));
        Panel panel(document);
        panel.controller->displayInitialState();
        QVERIFY(panel.settle());
        if (!signer.isEmpty())
            row = panel.controller->signersModel()->indexOfContact(m_rig->contact(signer.toStdString()));
        QVERIFY(signer.isEmpty() || row >= 0);
        QSignalSpy success(panel.controller.get(), &DocumentInfoController::notifyParticipantSuccess);
        QSignalSpy error(panel.controller.get(), &DocumentInfoController::notifyParticipantError);
        const int before = reminderRequests(m_rig->editor().server());

        panel.controller->notifyParticipant(row);
        // Never answered on the calling thread.
        QCOMPARE(success.count() + error.count(), 0);
        QVERIFY(panel.settle());

        QCOMPARE(success.count(), successes);
        QCOMPARE(error.count(), errors);
        QCOMPARE(reminderRequests(m_rig->editor().server()) - before, requests);
    }
};

CQ_SHELL_APP_TEST_MAIN(DocumentInfoControllerTest)
#include "DocumentInfoControllerTest.moc"
