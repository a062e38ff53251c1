// The participants step against the development server: lists, suggestions, adding by e-mail and by
// selection, new contacts, removal, role and order changes, kernel events. Drafts are made by the demo
// account A with the stored contacts B, C, D (StepsRig).
#include "../shell/ShellTestMain.h"
#include "Editor/Steps/ManageParticipantsController.h"
#include "Editor/Steps/StepTasks.h"
#include "Models/ContactListModel.h"
#include "Models/ContactModel.h"
#include "Models/DocumentModel.h"
#include "Models/SuggestionListModel.h"
#include "Models/SuggestionModel.h"
#include "Services/ConnectivityProbe.h"
#include "StepsRig.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentParticipantManager.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "session/Contacts.h"
#include "support/DemoModel.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractItemModelTester>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QtTest>

using CQ::Test::DemoModel;
using CQ::Test::StepsRig;
using ParticipantID = CQ::DocumentParticipant::ID;

namespace {

class FakeProbe final : public ConnectivityProbe
{
public:
    bool online = true;
    bool isConnectedToInternet() override { return online; }
};

// What an event case works on: the bound draft and the controller showing it.
struct EventCase
{
    StepsRig& rig;
    ManageParticipantsController& controller;
    CQ::Document& document;
    CQ::DocumentParticipantManager& manager;
};
using EventSteps = std::function<void(EventCase&)>;

QStringList emailsOf(const ContactListModel& list)
{
    QStringList emails;
    for (int row = 0; row < list.rowCount(); ++row)
        emails << list.data(list.index(row), ContactListModel::EmailRole).toString();
    return emails;
}

QStringList emailsOf(const SuggestionListModel& list)
{
    QStringList emails;
    for (int row = 0; row < list.rowCount(); ++row)
        emails << list.data(list.index(row), SuggestionListModel::EmailRole).toString();
    return emails;
}

// A kernel participant event as the server's pump would announce it.
CQ::DocumentParticipantEventImpl participantEvent(int kind, const CQ::Document::ID& document,
                                                  const ParticipantID& who)
{
    return CQ::DocumentParticipantEventImpl({0, kind}, document, who,
                                            ParticipantID::fromUser(DemoModel::SignerUserID));
}

CQ::DocumentParticipant signer(const ParticipantID& id)
{
    CQ::DocumentParticipant participant;
    participant.id = id;
    participant.role = CQ::DocumentParticipant::RoleSigner;
    return participant;
}

} // namespace

Q_DECLARE_METATYPE(EventSteps)

class ParticipantsControllerTest final : public QObject
{
    Q_OBJECT

private:
    CQ::Test::FolderRig<StepsRig> m_rig;
    FakeProbe m_probe;
    std::unique_ptr<ManageParticipantsController> m_controller;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;
    std::shared_ptr<CQ::Document> m_document;

    QStringList emails(std::initializer_list<const char*> names) const
    {
        QStringList list;
        for (const char* name : names)
            list << QString::fromStdString(m_rig->email(name));
        return list;
    }

    [[nodiscard]] bool settle()
    {
        return StepsRig::settle([this] { return !m_controller || !m_controller->suggestionsPending(); });
    }

    // Binds a draft and shows it as the step does when it opens.
    void show(std::shared_ptr<CQ::Document> document)
    {
        QVERIFY2(document, qPrintable(m_rig->error()));
        m_document = std::move(document);
        m_controller->setDocModel(CQ::Test::EditorRig::modelOf(m_document));
        m_controller->displayInitialState();
        QVERIFY(settle());
    }

    [[nodiscard]] std::shared_ptr<CQ::DocumentParticipantManager> manager() const
    {
        return m_document->getParticipantManager();
    }

    [[nodiscard]] std::size_t serverAdds()
    {
        return m_rig->editor().server().servers().actions("add_contacts").size();
    }

    [[nodiscard]] bool serverBookHas(const QString& email)
    {
        const auto account = m_rig->editor().server().model().account(DemoModel::DemoUserID);
        return account && std::any_of(account->addressBook.begin(), account->addressBook.end(),
                                      [&](const auto& c) { return c.email == email.toStdString(); });
    }

private slots:
    void initTestCase() { QVERIFY2(m_rig.start(), qPrintable(m_rig.error())); }

    void init()
    {
        m_probe.online = true;
        m_controller = std::make_unique<ManageParticipantsController>();
        m_controller->setConnectivity(&m_probe);
        m_testers = CQ::Test::testModels({m_controller->signersModel(), m_controller->observersModel(),
                                          m_controller->suggestionListModel()});
    }

    void cleanup()
    {
        m_testers.clear();
        m_controller.reset();
        QVERIFY(settle());
        m_document.reset();
    }

    void cleanupTestCase() { m_rig.stop(); }

    void initialState()
    {
        // Scenario: a draft by A with signers B and C and observer D shows B and C, then D; the author is
        // listed nowhere, a next step is needed, and none of A to D is suggested.
        show(m_rig->draftWithBCD());
        QCOMPARE(emailsOf(*m_controller->signersModel()), emails({"B", "C"}));
        QCOMPARE(emailsOf(*m_controller->observersModel()), emails({"D"}));
        QVERIFY(m_controller->nextStepNecessity());
        QVERIFY(m_controller->listening());
        const auto suggested = StepsRig::idsOf(*m_controller->suggestionListModel());
        QVERIFY(!suggested.empty());
        for (const ParticipantID& excluded :
             {CQ::Test::EditorRig::me(), m_rig->contact("B"), m_rig->contact("C"), m_rig->contact("D")})
            QVERIFY(std::find(suggested.begin(), suggested.end(), excluded) == suggested.end());
    }

    // Runs before any test stores a new contact: "" lists exactly the stored ones left.
    void searchLiteral_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("quote") << "O'Brien" << emails({"O'Brien"});
        QTest::newRow("underscore") << "_" << emails({"a_b"});
        QTest::newRow("percent") << "%" << emails({"100% sure"});
        // First name ascending, then last name descending, byte order: "100% sure", "Pat", "a_b".
        QTest::newRow("everything") << "" << emails({"100% sure", "O'Brien", "a_b"});
    }

    void searchLiteral()
    {
        // Scenario: search texts with SQL's quote and wildcard characters match those characters only.
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        show(m_rig->draftWithBCD());
        m_controller->searchContact(query);
        QVERIFY(settle());
        QCOMPARE(emailsOf(*m_controller->suggestionListModel()), expected);
    }

    void searchOutlivesEvents()
    {
        // Scenario: while the user's search shows its matches, a contact saved elsewhere and a
        // participant removed elsewhere come in: the suggestions are read again for the same search.
        show(m_rig->draftWithBCD());
        m_controller->searchContact(QStringLiteral("%"));
        QVERIFY(settle());
        const auto c = m_rig->contact("C");
        QCOMPARE(manager()->deleteParticipant(c), CQ::Result::Ok);
        StepsRig::pushEvent(participantEvent(CQ::EventKind::ParticipantRemoved, m_document->getID(), c));
        StepsRig::pushEvent(CQ::ContactEventImpl(
            {0, CQ::EventKind::ContactsSaved}, std::vector<CQ::ContactInfo>{CQ::ContactInfo(
                                                   c, 0, "Caroline", "Cole", "", m_rig->email("C"), "", 0)}));
        QVERIFY(settle());
        QCOMPARE(emailsOf(*m_controller->suggestionListModel()), emails({"100% sure"}));
    }

    void rebindingDropsReadInFlight()
    {
        // Scenario: a suggestions read for one draft is still out when another draft is bound:
        // its rows (made without the first draft's participants) never reach the list, and no
        // read stays pending.
        show(m_rig->draftWithBCD());
        const auto other = m_rig->draftWithSigner("C");
        QVERIFY2(other, qPrintable(m_rig->error()));
        m_controller->suggestionListModel()->clearItems();

        m_controller->searchContact(QString());
        m_controller->setDocModel(CQ::Test::EditorRig::modelOf(other));
        QVERIFY(settle());

        QCOMPARE(m_controller->suggestionListModel()->rowCount(), 0);
        QVERIFY(!m_controller->suggestionsPending());
    }

    void rebindingDropsInvitationInFlight()
    {
        // Scenario: an e-mail is typed for one draft, and another draft is bound before the
        // contact look-up comes back: neither draft gets the invitation.
        const auto first = m_rig->draftWithBCD();
        show(first);
        const auto other = m_rig->draftWithSigner("C");
        QVERIFY2(other, qPrintable(m_rig->error()));
        const QString email = QString::fromStdString(m_rig->email("O'Brien"));

        m_controller->addParticipantWithEmail(email, ManageParticipantsController::signerRole());
        m_controller->setDocModel(CQ::Test::EditorRig::modelOf(other));
        QVERIFY(settle());

        QVERIFY(!emailsOf(*m_controller->signersModel()).contains(email));
        show(first);
        QVERIFY(settle());
        QVERIFY(!emailsOf(*m_controller->signersModel()).contains(email));
    }

    void addByEmail_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("added");
        QTest::addColumn<int>("newContacts");
        QTest::newRow("stored contact")
            << QString::fromStdString(m_rig->email("O'Brien")) << true << true << 0;
        QTest::newRow("already a participant")
            << QString::fromStdString(m_rig->email("B")) << true << false << 0;
        QTest::newRow("unknown, offline") << "new1@tolvenard.test" << false << false << 0;
        QTest::newRow("unknown, online") << "new2@tolvenard.test" << true << true << 1;
    }

    void addByEmail()
    {
        // Scenario: an e-mail typed for the signers invites its stored contact, or stores a new one
        // when online; one already in the document, or an unknown one offline, changes nothing.
        QFETCH(QString, email);
        QFETCH(bool, online);
        QFETCH(bool, added);
        QFETCH(int, newContacts);
        show(m_rig->draftWithBCD());
        m_probe.online = online;
        const QStringList before = emailsOf(*m_controller->signersModel());
        const std::size_t addsBefore = serverAdds();
        const auto spies = CQ::Test::spyOnEverySignal(m_controller.get());
        QSignalSpy success(m_controller.get(), &ManageParticipantsController::addParticipantSuccess);
        QSignalSpy checks(m_controller.get(), &ManageParticipantsController::needToCheckSend);

        m_controller->addParticipantWithEmail(email, ManageParticipantsController::signerRole());
        QVERIFY(settle());

        QCOMPARE(serverAdds(), addsBefore + std::size_t(newContacts));
        if (!added) {
            QCOMPARE(emailsOf(*m_controller->signersModel()), before);
            for (const auto& spy : spies)
                QVERIFY2(spy->isEmpty(), spy->signal().constData());
            return;
        }
        QCOMPARE(emailsOf(*m_controller->signersModel()), before + QStringList{email});
        if (newContacts > 0)
            QVERIFY(serverBookHas(email));
        const int row = before.size();
        const auto contact = m_controller->signersModel()->contactAt(row);
        CQ::DocumentParticipant participant;
        QCOMPARE(manager()->getParticipantInfo(contact->participantId(), participant), CQ::Result::Ok);
        QCOMPARE(participant.role, int(CQ::DocumentParticipant::RoleSigner));
        QCOMPARE(participant.status, int(CQ::DocumentParticipant::StatusUnread));
        const auto color = m_controller->signersModel()
                               ->data(m_controller->signersModel()->index(row), ContactListModel::ColorRole)
                               .value<QColor>();
        QCOMPARE(color.alpha(), 255);
        QCOMPARE(success.size(), 1);
        QCOMPARE(success.front().front().toInt(), ManageParticipantsController::signerRole());
        QVERIFY(!checks.isEmpty());
        QVERIFY(!emailsOf(*m_controller->suggestionListModel()).contains(email));
        QVERIFY(m_controller->nextStepNecessity());
    }

    void addNewContact_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("error");
        QTest::newRow("own e-mail") << DemoModel::DemoLogin << "You can't add yourself as contact!";
        QTest::newRow("existing contact")
            << QString::fromStdString(m_rig->email("C"))
            << QStringLiteral("Contact %1 already exists!").arg(QString::fromStdString(m_rig->email("C")));
        QTest::newRow("new contact") << "new3@tolvenard.test" << QString();
    }

    void addNewContact()
    {
        // Scenario: the invite window's new contact: refused for the user's own e-mail and a stored
        // one; otherwise stored, and its suggestion row announced (it is not invited).
        QFETCH(QString, email);
        QFETCH(QString, error);
        show(m_rig->draftWithBCD());
        QSignalSpy errors(m_controller.get(), &ManageParticipantsController::addContactError);
        QSignalSpy finished(m_controller.get(), &ManageParticipantsController::addContactFinished);

        m_controller->addNewContact(email);
        QVERIFY(settle());

        if (!error.isEmpty()) {
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.front().front().toString(), error);
            QVERIFY(finished.isEmpty());
            return;
        }
        QVERIFY(errors.isEmpty());
        QCOMPARE(finished.size(), 1);
        const int row = finished.front().front().toInt();
        QVERIFY(row >= 0);
        QCOMPARE(m_controller->suggestionListModel()->rowAt(row)->email(), email);
        QVERIFY(serverBookHas(email));
        QCOMPARE(emailsOf(*m_controller->signersModel()), emails({"B", "C"}));
    }

    void addSelected()
    {
        // Scenario: the invite window's selection is invited as observers in selection order, then
        // deselected.
        show(m_rig->draftWithBCD());
        auto& suggestions = *m_controller->suggestionListModel();
        const int obrien = suggestions.indexOfSuggestion(m_rig->contact("O'Brien"));
        const int ab = suggestions.indexOfSuggestion(m_rig->contact("a_b"));
        QVERIFY(obrien >= 0 && ab >= 0);
        suggestions.selectContact(ab);
        suggestions.selectContact(obrien);
        m_controller->addSelectedParticipants(ManageParticipantsController::observerRole());
        QVERIFY(settle());
        QCOMPARE(emailsOf(*m_controller->observersModel()), emails({"D", "a_b", "O'Brien"}));
        QCOMPARE(suggestions.getSelectedItemsCount(), 0);
        QVERIFY(!emailsOf(suggestions).contains(QString::fromStdString(m_rig->email("a_b"))));
    }

    void removeLastSigner()
    {
        // Scenario: removing the only signer says once that no next step is needed, and the contact
        // is suggested again.
        show(m_rig->draftWithSigner("C"));
        QVERIFY(m_controller->nextStepNecessity());
        QSignalSpy necessity(m_controller.get(), &ManageParticipantsController::nextStepNecessityChanged);

        m_controller->removeParticipant(0, ManageParticipantsController::signerRole());
        QVERIFY(settle());

        QCOMPARE(necessity, (QList<QVariantList>{{false}}));
        QCOMPARE(manager()->count(), 0);
        QCOMPARE(m_controller->signersModel()->rowCount(), 0);
        QVERIFY(emailsOf(*m_controller->suggestionListModel())
                    .contains(QString::fromStdString(m_rig->email("C"))));
    }

    void roleAndOrder()
    {
        // Scenario: with the signing order on, moving C before B changes the kernel's order (a move from
        // nowhere changes nothing); dropping B on the observers leaves B's fields without an owner.
        show(m_rig->draftWithBCD());
        const auto store = m_document->getContent()->getAnnotationStore();
        QCOMPARE(int(store->getAnnotationIDsForUser(m_rig->contact("B")).size()), StepsRig::FieldsOfB);

        m_controller->changeSignOrder(true);
        QVERIFY(manager()->hasSignOrder());
        m_controller->onParticipantPositionChanged(1, 0);
        m_controller->onParticipantPositionChanged(-1, 2);
        QVERIFY(settle());
        QCOMPARE(manager()->indexOf(m_rig->contact("C")), 0);
        QCOMPARE(manager()->indexOf(m_rig->contact("B")), 1);
        QCOMPARE(emailsOf(*m_controller->signersModel()), emails({"C", "B"}));

        m_controller->onParticipantRoleChanged(1, ManageParticipantsController::observerRole());
        QVERIFY(settle());
        CQ::DocumentParticipant b;
        QCOMPARE(manager()->getParticipantInfo(m_rig->contact("B"), b), CQ::Result::Ok);
        QCOMPARE(b.role, int(CQ::DocumentParticipant::RoleObserver));
        QVERIFY(store->getAnnotationIDsForUser(m_rig->contact("B")).empty());
        QCOMPARE(emailsOf(*m_controller->signersModel()), emails({"C"}));
        QCOMPARE(emailsOf(*m_controller->observersModel()).size(), 2);
        QVERIFY(
            emailsOf(*m_controller->observersModel()).contains(QString::fromStdString(m_rig->email("B"))));
    }

    void events_data()
    {
        QTest::addColumn<EventSteps>("steps");
        QTest::addColumn<QStringList>("signers");
        QTest::addColumn<QString>("firstNameOfC");
        QTest::addColumn<QVariantList>("orderAnnounced");
        const auto e = m_rig->contact("O'Brien");
        const auto c = m_rig->contact("C");
        const CQ::ContactInfo renamed(c, 0, "Caroline", "Cole", "", m_rig->email("C"), "", 0);
        // E joins through the kernel; the ParticipantInvited names another document.
        const EventSteps otherDocument = [e](EventCase& t) {
            QCOMPARE(t.manager.inviteParticipant(signer(e)), CQ::Result::Ok);
            StepsRig::pushEvent(
                participantEvent(CQ::EventKind::ParticipantInvited, CQ::Document::ID(1, 2, 3, 4), e));
        };
        const EventSteps addThenEvent = [e](EventCase& t) {
            t.controller.addParticipant(e, ManageParticipantsController::signerRole());
            StepsRig::pushEvent(participantEvent(CQ::EventKind::ParticipantInvited, t.document.getID(), e));
        };
        // The local add is then refused as already done (8).
        const EventSteps eventThenAdd = [e](EventCase& t) {
            QCOMPARE(t.manager.inviteParticipant(signer(e)), CQ::Result::Ok);
            StepsRig::pushEvent(participantEvent(CQ::EventKind::ParticipantInvited, t.document.getID(), e));
            QVERIFY(StepsRig::settle([] { return true; }));
            t.controller.addParticipant(e, ManageParticipantsController::signerRole());
        };
        const EventSteps removed = [c](EventCase& t) {
            QCOMPARE(t.manager.deleteParticipant(c), CQ::Result::Ok);
            StepsRig::pushEvent(participantEvent(CQ::EventKind::ParticipantRemoved, t.document.getID(), c));
        };
        const EventSteps contactRenamed = [renamed](EventCase&) {
            StepsRig::pushEvent(CQ::ContactEventImpl({0, CQ::EventKind::ContactsSaved},
                                                     std::vector<CQ::ContactInfo>{renamed}));
        };
        const EventSteps orderChanged = [](EventCase& t) {
            QCOMPARE(t.manager.changeSignOrder(true), CQ::Result::Ok);
            StepsRig::pushEvent(CQ::DocumentEventImpl({0, CQ::EventKind::SignOrderChanged},
                                                      t.document.getID(), ParticipantID()));
        };
        const QStringList withE = emails({"B", "C", "O'Brien"});
        QTest::newRow("another document's ParticipantInvited")
            << otherDocument << emails({"B", "C"}) << "Carol" << QVariantList();
        QTest::newRow("local add, then its ParticipantInvited")
            << addThenEvent << withE << "Carol" << QVariantList();
        QTest::newRow("ParticipantInvited, then the local add")
            << eventThenAdd << withE << "Carol" << QVariantList();
        QTest::newRow("ParticipantRemoved") << removed << emails({"B"}) << QString() << QVariantList();
        QTest::newRow("15") << contactRenamed << emails({"B", "C"}) << "Caroline" << QVariantList();
        QTest::newRow("SignOrderChanged")
            << orderChanged << emails({"B", "C"}) << "Carol" << QVariantList{true};
    }

    void events()
    {
        // Scenario: server events of the open document patch the lists by identity (an add and its
        // own ParticipantInvited leave one row); another document's events never reach them.
        QFETCH(EventSteps, steps);
        QFETCH(QStringList, signers);
        QFETCH(QString, firstNameOfC);
        QFETCH(QVariantList, orderAnnounced);
        show(m_rig->draftWithBCD());
        QSignalSpy order(m_controller.get(), &ManageParticipantsController::hasSignOrderChanged);
        EventCase t{*m_rig, *m_controller, *m_document, *manager()};

        steps(t);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(settle());

        QVERIFY(m_controller->listening());
        QCOMPARE(emailsOf(*m_controller->signersModel()), signers);
        QCOMPARE(emailsOf(*m_controller->observersModel()), emails({"D"}));
        const int rowOfC =
            emailsOf(*m_controller->signersModel()).indexOf(QString::fromStdString(m_rig->email("C")));
        if (!firstNameOfC.isEmpty())
            QCOMPARE(m_controller->signersModel()->getFirstName(rowOfC), firstNameOfC);
        QVariantList announced;
        for (const auto& args : order)
            announced << args.front();
        QCOMPARE(announced, orderAnnounced);
    }

    void reportAfterDestruction()
    {
        // Scenario: the controller goes while its new contact is being stored: the report is dropped
        // (no crash under the sanitizers) and the contact is stored all the same.
        show(m_rig->draftWithBCD());
        QObject proxy;
        int reports = 0;
        connect(m_controller.get(), &ManageParticipantsController::addContactFinished, &proxy,
                [&reports] { ++reports; });
        connect(m_controller.get(), &ManageParticipantsController::addContactError, &proxy,
                [&reports] { ++reports; });
        const QString late = QStringLiteral("late@tolvenard.test");

        m_controller->addNewContact(late);
        m_controller->searchContact(QStringLiteral("a"));
        m_testers.clear();
        m_controller.reset();
        QVERIFY(settle());

        QCOMPARE(reports, 0);
        QVERIFY(serverBookHas(late));
    }
};

CQ_SHELL_TEST_MAIN(ParticipantsControllerTest)
#include "ParticipantsControllerTest.moc"
