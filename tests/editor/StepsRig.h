#pragma once

#include "EditorRig.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QString>

namespace CQ {
class Event;
}
class SuggestionListModel;

namespace CQ::Test {

/// The editor steps' tests: an EditorRig (development server in process, the demo account A
/// signed in) with stored contacts and documents made for them. GUI thread; one per process.
///
///     std::optional<CQ::Test::StepsRig> m_rig;               // in the test object
///     m_rig.emplace(m_folder.path());                         // initTestCase
///     QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));   // server, sign-in, contacts
///     auto draft = m_rig->draftWithBCD();                     // a test
class StepsRig
{
public:
    /// Stored contacts by short name: "B" signer@tolvenard.test (Second Signer, the server's
    /// second account), "C" carol@tolvenard.test (Carol Cole), "D" dave@tolvenard.test (no
    /// names), "O'Brien", "a_b", "100% sure".
    static constexpr const char* ContactNames[] = {"B", "C", "D", "O'Brien", "a_b", "100% sure"};
    /// Fields placed for B and C by draftWithBCD().
    static constexpr int FieldsOfB = 3;
    static constexpr int FieldsOfC = 1;

    explicit StepsRig(const QString& folder);
    ~StepsRig();
    StepsRig(const StepsRig&) = delete;
    StepsRig& operator=(const StepsRig&) = delete;

    /// EditorRig::start, then the contacts stored (on a joined thread); false with error().
    [[nodiscard]] bool start();
    [[nodiscard]] const QString& error() const { return m_error; }
    [[nodiscard]] EditorRig& editor() { return m_editor; }
    /// A stored contact's identity as the store answered (see ContactNames).
    [[nodiscard]] DocumentParticipant::ID contact(const std::string& name) const;
    [[nodiscard]] std::string email(const std::string& name) const;

    /// A three-page draft by A with signers B (3 fields) and C (1 field) and observer D.
    [[nodiscard]] std::shared_ptr<Document> draftWithBCD();
    /// A draft by A with one signer, `name`.
    [[nodiscard]] std::shared_ptr<Document> draftWithSigner(const std::string& name);
    /// A document sent through the kernel (finishSigningDocument) with signers B (whose turn it
    /// is) and C (status raised to sent first) and observer D; waits until the server holds it
    /// in state 1.
    [[nodiscard]] std::shared_ptr<Document> sentDocument();

    /// Broadcasts `event` on the event pump's broadcaster (what RemoteEventer listeners hear)
    /// from another thread, joined: as a server event arrives.
    static void pushEvent(const Event& event);
    /// Runs the pool tasks and the queued reports until `idle` holds and no new step task was
    /// started by the last round (at most 100 rounds); false when that never happened.
    [[nodiscard]] static bool settle(const std::function<bool()>& idle);
    /// Waits (30 s) until the event pump has pushed every recorded change; false on time-out.
    [[nodiscard]] static bool drainPushes();
    /// The participants `list` suggests, in row order.
    [[nodiscard]] static std::vector<DocumentParticipant::ID> idsOf(const SuggestionListModel& list);

private:
    /// A three-page draft by A with the given participants (contact name, role) and fields.
    [[nodiscard]] std::shared_ptr<Document>
    draft(const std::vector<std::pair<std::string, int>>& participants,
          const std::map<std::string, int>& fields);

    EditorRig m_editor;
    std::map<std::string, DocumentParticipant::ID> m_contacts;
    std::map<std::string, std::string> m_emails;
    QString m_error;
};

} // namespace CQ::Test
