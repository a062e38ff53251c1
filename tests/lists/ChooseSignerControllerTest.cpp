// The signer choice against the development server in process (StepsRig): rows, choices, suggestions and
// invitations. Drafts are made by the demo account A with the stored contacts B, C, D.
#include "Editor/Steps/ChooseSignerController.h"

#include "../shell/ShellTestMain.h"
#include "Editor/Steps/StepTasks.h"
#include "Models/ContactListModel.h"
#include "Models/ContactModel.h"
#include "Models/DocumentModel.h"
#include "Models/SuggestionListModel.h"
#include "Models/SuggestionModel.h"
#include "documents/DocumentParticipantManager.h"
#include "editor/StepsRig.h"
#include "support/DemoModel.h"
#include "support/JsonActionPeer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QtTest>

using CQ::Test::DemoModel;
using CQ::Test::EditorRig;
using CQ::Test::StepsRig;
using ParticipantID = CQ::DocumentParticipant::ID;

namespace {

constexpr const char* Annotation = "f00d0000-0000-0000-0000-000000000001";

// One row of the contacts list as the dialog shows it.
struct Row
{
    ParticipantID id;
    QString firstName;
    QString lastName;
    QString email;
    QString icon;
    QColor color;
};

std::vector<Row> rowsOf(const ContactListModel& list)
{
    std::vector<Row> rows;
    for (int row = 0; row < list.rowCount(); ++row) {
        const QModelIndex at = list.index(row);
        rows.push_back({list.contactAt(row)->participantId(),
                        list.data(at, ContactListModel::FirstNameRole).toString(),
                        list.data(at, ContactListModel::LastNameRole).toString(),
                        list.data(at, ContactListModel::EmailRole).toString(),
                        list.data(at, ContactListModel::IconSourceRole).toString(),
                        list.data(at, ContactListModel::ColorRole).value<QColor>()});
    }
    return rows;
}

QStringList emailsOf(const ContactListModel& list)
{
    QStringList emails;
    for (const Row& row : rowsOf(list))
        emails << row.email;
    return emails;
}

QColor colorOf(const CQ::DocumentParticipantManager& manager, const ParticipantID& id)
{
    CQ::DocumentParticipant participant;
    if (manager.getParticipantInfo(id, participant) != CQ::Result::Ok)
        return {};
    return QColor(participant.color.red, participant.color.green, participant.color.blue,
                  participant.color.alpha);
}

} // namespace

class ChooseSignerControllerTest final : public QObject
{
    Q_OBJECT

private:
    CQ::Test::FolderRig<StepsRig> m_rig;
    std::unique_ptr<ChooseSignerController> m_controller;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;
    std::shared_ptr<CQ::Document> m_document;

    [[nodiscard]] bool settle()
    {
        return StepsRig::settle(
            [this] { return !m_controller || (!m_controller->loading() && !m_controller->inviting()); });
    }

    // Binds `document` and loads the dialog's lists as opening it does.
    void open(std::shared_ptr<CQ::Document> document)
    {
        QVERIFY2(document, qPrintable(m_rig->error()));
        m_document = std::move(document);
        m_controller->setDocModel(EditorRig::modelOf(m_document));
        m_controller->loadContacts();
        QVERIFY(settle());
    }

    [[nodiscard]] QString email(const std::string& name) const
    {
        return QString::fromStdString(m_rig->email(name));
    }

    // Requests that would look an address up or store a contact.
    [[nodiscard]] std::size_t contactRequests()
    {
        auto& servers = m_rig->editor().server().servers();
        return servers.actions("add_contacts").size() + servers.actions("sign_user_check_existence").size();
    }

    [[nodiscard]] static int emitted(const std::vector<std::unique_ptr<QSignalSpy>>& spies)
    {
        int count = 0;
        for (const auto& spy : spies)
            count += spy->count();
        return count;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<ParticipantID>("CQ::DocumentParticipant::ID");
        QVERIFY2(m_rig.start(), qPrintable(m_rig.error()));
    }

    void init()
    {
        m_controller = std::make_unique<ChooseSignerController>();
        m_testers = CQ::Test::testModels({m_controller->contactsModel(), m_controller->suggestionsModel()});
    }

    void cleanup()
    {
        m_testers.clear();
        m_controller.reset();
        QVERIFY(settle());
        m_document.reset();
    }

    void cleanupTestCase() { m_rig.stop(); }

    void rows()
    {
        // Scenario: a draft by A with signers B and C and observer D gives "Me as a signer" (in the
        // author's light blue, as the author's fields are drawn), "Anyone", then B and C in the kernel's
        // order with their cards' names and their own colours; D is absent.
        auto draft = m_rig->draftWithBCD();
        QVERIFY2(draft, qPrintable(m_rig->error()));
        const auto manager = draft->getParticipantManager();
        // B's colour translucent: a row shows the participant's own four bytes.
        CQ::DocumentParticipant b;
        QVERIFY(manager->getParticipantInfo(m_rig->contact("B"), b) == CQ::Result::Ok);
        b.color = CQ::Color{10, 20, 30, 40};
        QVERIFY(manager->changeParticipant(b) == CQ::Result::Ok);

        QSignalSpy started(m_controller.get(), &ChooseSignerController::contactsLoadingStarted);
        QSignalSpy finished(m_controller.get(), &ChooseSignerController::contactsLoadingFinished);
        open(std::move(draft));
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!m_controller->loading());

        const std::vector<Row> expected{
            {EditorRig::me(), "Me as a signer", "", DemoModel::DemoLogin, "", QColor(0, 197, 254, 255)},
            {ParticipantID(), "Anyone", "", "Anyone can sign annotation", "/Images/anon_user",
             QColor(104, 104, 104, 255)},
            {m_rig->contact("B"), "Second", "Signer", email("B"), "", QColor(10, 20, 30, 40)},
            {m_rig->contact("C"), "Carol", "Cole", email("C"), "", colorOf(*manager, m_rig->contact("C"))},
        };
        const std::vector<Row> actual = rowsOf(*m_controller->contactsModel());
        QCOMPARE(actual.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QVERIFY2(actual[i].id == expected[i].id, qPrintable(QString("row %1").arg(i)));
            QCOMPARE(actual[i].firstName, expected[i].firstName);
            QCOMPARE(actual[i].lastName, expected[i].lastName);
            QCOMPARE(actual[i].email, expected[i].email);
            QCOMPARE(actual[i].icon, expected[i].icon);
            QCOMPARE(actual[i].color, expected[i].color);
        }
    }

    void choices_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("fromContacts");
        QTest::addColumn<QString>("chosen"); // a contact's short name, "Anyone", or "" for no choice
        QTest::newRow("anyone") << 1 << false << "Anyone";
        QTest::newRow("before the rows") << -1 << false << "";
        QTest::newRow("past the rows") << 4 << false << "";
        QTest::newRow("from the contacts") << 2 << true << "B";
    }

    void choices()
    {
        // Scenario: a row inside the list reports its identity with the annotation identifier and empties
        // both lists; a row outside it (the dialog's -1 on closing) emits nothing and keeps the lists.
        QFETCH(int, row);
        QFETCH(bool, fromContacts);
        QFETCH(QString, chosen);
        open(m_rig->draftWithBCD());
        QCOMPARE(m_controller->contactsModel()->rowCount(), 4);
        const int suggestions = m_controller->suggestionsModel()->rowCount();
        QVERIFY(suggestions > 0);
        m_controller->setAnnotationId(Annotation);

        const auto spies = CQ::Test::spyOnEverySignal(m_controller.get());
        QSignalSpy signerChosen(m_controller.get(), &ChooseSignerController::signerChosenForAnnotation);
        if (fromContacts)
            m_controller->addSignerFromContacts(row);
        else
            m_controller->chooseSigner(row);

        if (chosen.isEmpty()) {
            QCOMPARE(emitted(spies), 0);
            QCOMPARE(m_controller->contactsModel()->rowCount(), 4);
            QCOMPARE(m_controller->suggestionsModel()->rowCount(), suggestions);
            return;
        }
        QCOMPARE(emitted(spies), 1);
        QCOMPARE(signerChosen.count(), 1);
        const ParticipantID expected =
            chosen == "Anyone" ? ParticipantID() : m_rig->contact(chosen.toStdString());
        QVERIFY(signerChosen[0][0].value<ParticipantID>() == expected);
        QCOMPARE(signerChosen[0][1].toString(), QString(Annotation));
        QCOMPARE(m_controller->contactsModel()->rowCount(), 0);
        QCOMPARE(m_controller->suggestionsModel()->rowCount(), 0);
    }

    void suggestions()
    {
        // Scenario: neither the author nor a participant is suggested; a contact is suggested under its
        // first and last names with one blank, one without names under the blank alone.
        open(m_rig->draftWithSigner("B"));
        const SuggestionListModel& list = *m_controller->suggestionsModel();
        const auto ids = StepsRig::idsOf(list);
        for (const ParticipantID& excluded : {EditorRig::me(), m_rig->contact("B")})
            QVERIFY(std::find(ids.begin(), ids.end(), excluded) == ids.end());
        const int carol = list.indexOfSuggestion(m_rig->contact("C"));
        const int dave = list.indexOfSuggestion(m_rig->contact("D"));
        QVERIFY(carol >= 0 && dave >= 0);
        QCOMPARE(list.rowAt(carol)->name(), QString("Carol Cole"));
        QCOMPARE(list.rowAt(carol)->email(), email("C"));
        QCOMPARE(list.rowAt(dave)->name(), QString(" "));
    }

    void invite_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("sent");     // a sent (no longer editable) document rather than a draft
        QTest::addColumn<bool>("refuse");   // the service refuses to store a new contact
        QTest::addColumn<QString>("error"); // empty: success
        QTest::addColumn<bool>("asks");     // the service is asked
        const QString obrien = QString::fromStdString(m_rig->email("O'Brien"));
        QTest::newRow("own address") << DemoModel::DemoLogin << false << false
                                     << ChooseSignerController::OwnAddressError << false;
        QTest::newRow("refused address") << "refused@tolvenard.test" << false << true
                                         << ChooseSignerController::ContactRefusedError << true;
        QTest::newRow("stored contact") << obrien << false << false << "" << false;
        QTest::newRow("document not editable")
            << obrien << true << false << QString(ChooseSignerController::DocumentRefusedError).arg(obrien)
            << false;
    }

    void invite()
    {
        // Scenario: an address typed in the dialog becomes a signer of the draft with its own row and
        // leaves the suggestions; the user's own address is refused before any request, an address the
        // service refuses and a document that refuses participants each report their text, no row.
        QFETCH(QString, address);
        QFETCH(bool, sent);
        QFETCH(bool, refuse);
        QFETCH(QString, error);
        QFETCH(bool, asks);
        open(sent ? m_rig->sentDocument() : m_rig->draftWithSigner("B"));
        const auto manager = m_document->getParticipantManager();
        QCOMPARE(manager->isEditable(), !sent);
        const QStringList before = emailsOf(*m_controller->contactsModel());
        QCOMPARE(before.size(), sent ? 4 : 3);
        if (refuse)
            m_rig->editor().server().servers().accounts().queueReply(
                "add_contacts", CQ::Test::JsonActionPeer::json({{"response", 403}}, 403));
        const std::size_t requests = contactRequests();

        QSignalSpy success(m_controller.get(), &ChooseSignerController::addParticipantSuccess);
        QSignalSpy failure(m_controller.get(), &ChooseSignerController::addParticipantError);
        m_controller->addNewParticipant(address);
        QVERIFY(settle());

        QCOMPARE(contactRequests() > requests, asks);
        if (!error.isEmpty()) {
            QCOMPARE(success.count(), 0);
            QCOMPARE(failure.count(), 1);
            QCOMPARE(failure[0][0].toString(), error);
            QCOMPARE(emailsOf(*m_controller->contactsModel()), before);
            return;
        }
        QCOMPARE(failure.count(), 0);
        QCOMPARE(success.count(), 1);
        QCOMPARE(success[0][0].toInt(), 3);
        QCOMPARE(emailsOf(*m_controller->contactsModel()), QStringList(before) << address);
        const ParticipantID invited = m_controller->contactsModel()->contactAt(3)->participantId();
        QVERIFY(invited == m_rig->contact("O'Brien"));
        CQ::DocumentParticipant participant;
        QVERIFY(manager->getParticipantInfo(invited, participant) == CQ::Result::Ok);
        QCOMPARE(participant.role, int(CQ::DocumentParticipant::RoleSigner));
        QCOMPARE(m_controller->suggestionsModel()->indexOfSuggestion(invited), -1);
    }

    void noModel()
    {
        // Scenario: without a document the dialog's load and invitation do nothing at all.
        const auto spies = CQ::Test::spyOnEverySignal(m_controller.get());
        const unsigned long long tasks = StepTasks::started();
        m_controller->loadContacts();
        m_controller->addNewParticipant("x@tolvenard.test");
        QVERIFY(settle());
        QCOMPARE(emitted(spies), 0);
        QCOMPARE(StepTasks::started(), tasks);
    }

    void modelReplaced()
    {
        // Scenario: a load still running when another document is bound never fills the lists.
        QSignalSpy loaded(m_controller.get(), &ChooseSignerController::contactsLoadSuccess);
        m_document = m_rig->draftWithBCD();
        QVERIFY2(m_document, qPrintable(m_rig->error()));
        m_controller->setDocModel(EditorRig::modelOf(m_document));
        m_controller->loadContacts();
        const auto other = m_rig->draftWithSigner("C");
        QVERIFY2(other, qPrintable(m_rig->error()));
        m_controller->setDocModel(EditorRig::modelOf(other));
        QVERIFY(settle());
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(m_controller->contactsModel()->rowCount(), 0);
        QCOMPARE(m_controller->suggestionsModel()->rowCount(), 0);
    }
};

CQ_SHELL_TEST_MAIN(ChooseSignerControllerTest)
#include "ChooseSignerControllerTest.moc"
