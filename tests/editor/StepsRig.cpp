/*
 * Builds the documents and address book that the steps' tests work on, over a running editor.
 * start() must succeed first: it fills the name-to-ID and name-to-e-mail maps, through which the
 * draft builders turn short names such as "B" into participants. The public builders go through
 * draft(), and sentDocument() then takes its draft on to the signing state. A failing step leaves
 * its reason in m_error and yields false or null. The static helpers use no rig state; they work
 * on the process-wide task pool and event pump, so tests can wait for background work.
 */
#include "StepsRig.h"

#include "Editor/Steps/StepTasks.h"
#include "Models/SuggestionListModel.h"
#include "Models/SuggestionModel.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentParticipantManager.h"
#include "foundation/Event.h"
#include "records/AnnotationData.h"
#include "records/ContactInfo.h"
#include "session/Contacts.h"
#include "session/Session.h"
#include "support/QtWaits.h"
#include "sync/ProtoEventer.h"

#include <thread>

#include <QCoreApplication>
#include <QTest>

namespace CQ::Test {

namespace {

// The waits are in milliseconds, while SettleRounds counts passes of the loop in settle().
constexpr int ServerWait = 60000;
constexpr int PushWait = 30000;
constexpr int SettleRounds = 100;

struct StoredContact
{
    // Key of the rig's own maps only; the saved card gets the names and the e-mail but not this.
    const char* name;
    const char* email;
    const char* firstName;
    const char* lastName;
};

// The address book the steps' tests share: B is the server's second account, the rest are
// people known by e-mail; the last three carry SQL's quote and wildcard characters.
constexpr StoredContact Stored[] = {
    {"B", DemoModel::SignerLogin, "Second", "Signer"},
    {"C", "carol@tolvenard.test", "Carol", "Cole"},
    {"D", "dave@tolvenard.test", "", ""},
    {"O'Brien", "o.brien@tolvenard.test", "Pat", "O'Brien"},
    {"a_b", "a_b@tolvenard.test", "a_b", ""},
    {"100% sure", "pct@tolvenard.test", "100% sure", ""},
};

// Indexed by i % 3 in draft(), so the array must keep at least three entries.
const Rect FieldRects[] = {{0.1, 0.1, 0.2, 0.05}, {0.1, 0.3, 0.2, 0.05}, {0.1, 0.5, 0.2, 0.05}};

} // namespace

StepsRig::StepsRig(const QString& folder)
    : m_editor(folder)
{}

StepsRig::~StepsRig() = default;

bool StepsRig::start()
{
    if (!m_editor.start()) {
        m_error = m_editor.error();
        return false;
    }
    // Saving asks the server: never on the GUI thread.
    std::map<std::string, DocumentParticipant::ID> saved;
    // The thread fills `saved` by reference; joining it before the map is read means no lock is
    // needed.
    std::thread([&saved] {
        for (const StoredContact& c : Stored) {
            const ContactInfo card(c.firstName, c.lastName, "", c.email, "");
            saved[c.name] = Contacts::getInstance()->saveContact(card, false);
        }
    }).join();
    for (const StoredContact& c : Stored) {
        // Entries are copied in table order, so a failure here leaves the contacts before it in
        // the maps and the later ones out.
        if (saved[c.name].isNone()) {
            m_error = QStringLiteral("the contact %1 was not stored").arg(QString::fromUtf8(c.email));
            return false;
        }
        m_contacts[c.name] = saved[c.name];
        m_emails[c.name] = c.email;
    }
    return true;
}

DocumentParticipant::ID StepsRig::contact(const std::string& name) const
{
    const auto found = m_contacts.find(name);
    // An unknown name gives a default-constructed ID and sets no error, so a misspelt name shows
    // up only in what the caller does with that ID.
    return found == m_contacts.end() ? DocumentParticipant::ID() : found->second;
}

std::string StepsRig::email(const std::string& name) const
{
    const auto found = m_emails.find(name);
    return found == m_emails.end() ? std::string() : found->second;
}

std::shared_ptr<Document> StepsRig::draft(const std::vector<std::pair<std::string, int>>& participants,
                                          const std::map<std::string, int>& fields)
{
    auto document = m_editor.threePages();
    if (!document) {
        m_error = m_editor.error();
        return nullptr;
    }
    // Participants are invited before any field is placed, since each field is assigned to one of
    // them by ID.
    const auto manager = document->getParticipantManager();
    for (const auto& [name, role] : participants) {
        DocumentParticipant participant;
        participant.id = contact(name);
        participant.role = role;
        participant.color = manager->generateColor();
        const Result invited = manager->inviteParticipant(participant);
        if (invited != Result::Ok) {
            m_error = QStringLiteral("inviting %1 answered %2")
                          .arg(QString::fromStdString(name))
                          .arg(static_cast<int>(invited));
            return nullptr;
        }
    }
    // The map is walked in name order, not in the order of invitation.
    for (const auto& [name, count] : fields) {
        for (int i = 0; i < count; ++i) {
            // Page and rectangle advance together: with a count of 3, the fields go on pages 0, 1
            // and 2 with rectangles 0, 1 and 2. The index restarts for each name, so in
            // draftWithBCD() C's single field takes the same page and rectangle as B's first.
            const auto page = static_cast<std::uint32_t>(i % 3);
            if (EditorRig::placeField(*document, AnnotationData::TypeSignature, page, contact(name),
                                      FieldRects[i % 3])
                    .isZero()) {
                m_error = QStringLiteral("a field of %1 was not placed").arg(QString::fromStdString(name));
                return nullptr;
            }
        }
    }
    return document;
}

std::shared_ptr<Document> StepsRig::draftWithBCD()
{
    return draft({{"B", DocumentParticipant::RoleSigner},
                  {"C", DocumentParticipant::RoleSigner},
                  {"D", DocumentParticipant::RoleObserver}},
                 {{"B", FieldsOfB}, {"C", FieldsOfC}});
}

std::shared_ptr<Document> StepsRig::draftWithSigner(const std::string& name)
{
    return draft({{name, DocumentParticipant::RoleSigner}}, {{name, 1}});
}

std::shared_ptr<Document> StepsRig::sentDocument()
{
    auto document = draft({{"B", DocumentParticipant::RoleSigner},
                           {"C", DocumentParticipant::RoleSigner},
                           {"D", DocumentParticipant::RoleObserver}},
                          {{"B", 1}, {"C", 1}});
    // draft() has already recorded the reason in m_error.
    if (!document)
        return nullptr;
    const auto manager = document->getParticipantManager();
    DocumentParticipant carol;
    // The stored record is read first, so that changing the status sends back C's other values,
    // such as role and colour, as they were.
    if (manager->getParticipantInfo(contact("C"), carol) != Result::Ok) {
        m_error = QStringLiteral("C is not a participant");
        return nullptr;
    }
    carol.status = DocumentParticipant::StatusSent;
    if (const Result changed = manager->changeParticipant(carol); changed != Result::Ok) {
        m_error = QStringLiteral("raising C's status answered %1").arg(static_cast<int>(changed));
        return nullptr;
    }
    const Document::ID id = document->getID();
    if (const Result sent = DocumentManager::getInstance()->finishSigningDocument(id); sent != Result::Ok) {
        m_error = QStringLiteral("finishSigningDocument answered %1").arg(static_cast<int>(sent));
        return nullptr;
    }
    DemoModel& model = m_editor.server().model();
    // Both sides must agree in the same poll: the server's copy is in the signing state, and the
    // local document shows that state with its pending flag cleared. Waiting for the server alone
    // could return a document whose own change is still pending. A copy the server does not hold
    // yet just means another poll.
    const bool signing = CQ::Test::waitFor(
        [&] {
            const auto held = model.document(id);
            return held && held->message.state() == corequill::STATE_SIGNING &&
                   Document::plainState(document->getState()) == Document::StateSigning &&
                   (document->getState() & Document::PendingFlag) == 0;
        },
        ServerWait);
    if (!signing) {
        m_error = QStringLiteral("the server did not hold the sent document in state 1");
        return nullptr;
    }
    return document;
}

void StepsRig::pushEvent(const Event& event)
{
    // The event is captured by reference, which is valid because the join keeps this call from
    // returning before the thread ends.
    std::thread([&event] { ProtoEventer::getInstance()->broadcast(event); }).join();
}

bool StepsRig::settle(const std::function<bool()>& idle)
{
    // Starting one above the real count makes the first comparison fail, so at least one full pass
    // runs before `idle` is asked. With 5 tasks started, `before` is 6; the first pass sets it to
    // 5, waits and delivers queued events. If the count is still 5 on the next pass and `idle`
    // holds, the result is true; if a delivered event started a sixth task, another pass follows.
    unsigned long long before = StepTasks::started() + 1;
    for (int round = 0; round < SettleRounds; ++round) {
        if (before == StepTasks::started() && idle())
            return true;
        before = StepTasks::started();
        // The tasks finish before events are processed, so that reports they queued for this
        // thread are delivered in the same pass.
        StepTasks::waitForAll();
        QCoreApplication::processEvents();
    }
    return false;
}

bool StepsRig::drainPushes()
{
    // The outgoing tasks and the session's pending events must both be clear in one poll; either
    // alone could still leave a change on its way.
    return CQ::Test::waitFor(
        [] { return ProtoEventer::getInstance()->outgoingTaskCount() == 0 && !Session::pendingEvents(); },
        PushWait);
}

std::vector<DocumentParticipant::ID> StepsRig::idsOf(const SuggestionListModel& list)
{
    std::vector<DocumentParticipant::ID> ids;
    for (int row = 0; row < list.rowCount(); ++row)
        ids.push_back(list.rowAt(row)->suggestionId());
    return ids;
}

} // namespace CQ::Test
