#pragma once

#include "Models/ContactListModel.h"
#include "Models/SuggestionListModel.h"
#include "records/ContactInfo.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

namespace CQ {
class DocumentParticipantManager;
class Event;
} // namespace CQ
class ConnectivityProbe;
class DocumentModel;
class KernelEventRelay;

/// The editor's participants step: the open document's signers and observers
/// as two lists, and the address-book contacts that may still be invited.
/// Every change goes through the document's participant manager; the lists
/// are views rebuilt or patched after each change and each kernel event.
///
/// Rows are keyed by participant identity: an event or a local add for an
/// identity already listed replaces that row (moving it to the kernel's
/// position), never adds a second one.
///
/// Kernel events (ParticipantInvited, ParticipantChanged, ParticipantRemoved, SignOrderChanged,
/// ContactsSaved) come through a KernelEventRelay on the remote eventer, made by setDocModel and filtered
/// there by document, so events of other documents never reach the lists. Lookups (contacts, sign order) run
/// in the GUI-thread handler.
///
/// Threads: GUI thread for everything here. Pool work (StepTasks): the
/// suggestions read, adding by e-mail, creating a contact and fetching a
/// participant's public card. Tasks take values and the manager when they
/// start and report through a QPointer; a suggestions report overtaken by a
/// later refresh or by binding another document is dropped (generation number). Connectivity is asked on the
/// GUI thread when adding by e-mail starts.
///
/// Ownership: the step menu makes it as its QObject child; nothing else owns it.
class ManageParticipantsController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* mainView READ mainView WRITE setMainView NOTIFY mainViewChanged)
    Q_PROPERTY(DocumentModel* docModel READ docModel NOTIFY docModelChanged)
    Q_PROPERTY(ContactListModel* observersModel READ observersModel NOTIFY observersModelChanged)
    Q_PROPERTY(ContactListModel* signersModel READ signersModel NOTIFY signersModelChanged)
    Q_PROPERTY(
        SuggestionListModel* suggestionListModel READ suggestionListModel NOTIFY suggestionListModelChanged)
    Q_PROPERTY(int signerRole READ signerRole CONSTANT)
    Q_PROPERTY(int observerRole READ observerRole CONSTANT)

public:
    /// ParticipantInvited, ParticipantChanged, ParticipantRemoved, SignOrderChanged, ContactsSaved.
    [[nodiscard]] static const std::vector<int>& eventKinds();

    explicit ManageParticipantsController(QObject* parent = nullptr);
    /// Logs "ManageParticipantsController destructor"; removes the relay. Tasks
    /// still running report to nobody.
    ~ManageParticipantsController() override;

    /// Binds the open document (the same model again: nothing) and makes the
    /// relay for its identifier; a suggestions read still out is dropped;
    /// emits docModelChanged.
    void setDocModel(std::shared_ptr<DocumentModel> model);
    /// Asked when an unknown e-mail is added (borrowed; null: offline).
    void setConnectivity(ConnectivityProbe* connectivity);

    [[nodiscard]] QObject* mainView() const { return m_mainView; }
    [[nodiscard]] DocumentModel* docModel() const { return m_docModel.get(); }
    [[nodiscard]] ContactListModel* observersModel() { return &m_observers; }
    [[nodiscard]] ContactListModel* signersModel() { return &m_signers; }
    [[nodiscard]] SuggestionListModel* suggestionListModel() { return &m_suggestions; }
    [[nodiscard]] static int signerRole() { return 0; }
    [[nodiscard]] static int observerRole() { return 1; }
    /// The signers list has a row.
    [[nodiscard]] bool nextStepNecessity() const { return m_nextStepNecessity; }

    /// Invites `contactId` with status 1, the kernel role for `role` and a
    /// generated colour; on Ok shows its row (or replaces the one an event
    /// made), refreshes the suggestions and emits addParticipantSuccess(role).
    /// A refusal (8 already there, 5 the author, 4 not editable) only logs.
    void addParticipant(const CQ::DocumentParticipant::ID& contactId, int role);
    /// The relay's GUI-thread handler (public for tests that post events).
    void onKernelEvent(const CQ::Event& event);

    // Tests.
    /// A suggestions read is out whose answer has not been applied.
    [[nodiscard]] bool suggestionsPending() const { return m_suggestionsOut; }
    [[nodiscard]] bool listening() const;

    /// Fills both lists from the kernel and refreshes the suggestions.
    Q_INVOKABLE void displayInitialState();
    /// Refreshes the suggestions for `query` ("" every stored contact).
    Q_INVOKABLE void searchContact(QString query);
    /// On the pool: a stored contact of that e-mail is invited; an unknown
    /// one is stored first when online (addParticipantError on failure);
    /// offline nothing happens.
    Q_INVOKABLE void addParticipantWithEmail(QString email, int role);
    /// Invites the suggestions' selection in selection order, then deselects.
    Q_INVOKABLE void addSelectedParticipants(int role);
    /// The signed-in user's own e-mail, a stored one and a store failure end
    /// in addContactError with the fixed texts; a new contact ends in
    /// addContactFinished(its suggestion row or -1). Not invited.
    Q_INVOKABLE void addNewContact(QString email);
    /// Deletes the row's participant (a row outside the list: the kernel
    /// refuses); refreshes the suggestions in every case.
    Q_INVOKABLE void removeParticipant(int index, int role);
    /// The model's signing order (which writes and saves it).
    Q_INVOKABLE void changeSignOrder(bool enabled);
    /// Moves a signer in the kernel's order; from = -1 does nothing.
    Q_INVOKABLE void onParticipantPositionChanged(int from, int to);
    /// The row of the other list (`role` is the target) gets the target's
    /// kernel role (a signer turned observer loses its fields' owner); both
    /// lists are filled again.
    Q_INVOKABLE void onParticipantRoleChanged(int contactId, int role);

public slots:
    void setMainView(QObject* mainView);
    void setNextStepNecessity(bool isNeeded);
    void onAddContactError(QString error_msg);

signals:
    void docModelChanged(DocumentModel* docModel);
    /// Declared for QML; never emitted.
    void participantRoleChanged(int role);
    /// Declared for QML; never emitted.
    void participantChanged();
    void nextStepNecessityChanged(bool isNeeded);
    /// Declared for QML; never emitted.
    void openedParticipantDialog(int role);
    void mainViewChanged(QObject* mainView);
    void addContactFinished(int index);
    void addContactFailed(QString error_msg);
    void addContactError(QString error_msg);
    void addParticipantSuccess(int role);
    void addParticipantError(int role, QString error_msg);
    /// Declared for QML; never emitted (the lists never change identity).
    void observersModelChanged();
    void signersModelChanged();
    void suggestionListModelChanged();
    void hasSignOrderChanged(bool hasSignOrder);
    void needToCheckSend();

private:
    /// What a suggestions read does once applied (the new contact's row).
    using AfterRefresh = std::function<void()>;

    void refreshSuggestions(const QString& query, AfterRefresh then = {});
    void applySuggestions(std::uint64_t generation, const std::vector<SuggestionRow>& rows);
    void fillParticipantLists();
    void appendParticipantRow(const CQ::DocumentParticipant& participant);
    /// Appends, or replaces the identity's row, at the participant's place
    /// among its role in the kernel's list; removes it from the other list.
    void placeRow(const CQ::DocumentParticipant& participant, const QString& firstName,
                  const QString& lastName, const QString& email, const QString& company, const QColor& color,
                  int status);
    void showAddedParticipant(const CQ::DocumentParticipant::ID& participantId);
    void loadContactInfo(const CQ::DocumentParticipant::ID& participantId);
    void onContactInfoLoaded(const CQ::DocumentParticipant::ID& participantId, const CQ::ContactInfo& card);
    void onAddContactSuccess(const CQ::DocumentParticipant::ID& contactId);
    [[nodiscard]] CQ::DocumentParticipant::ID participantIdAt(int row, int role) const;
    void removeParticipantRow(const CQ::DocumentParticipant::ID& participantId);
    void applyParticipantEvent(int kind, const CQ::DocumentParticipant::ID& participantId);
    void applyContactEvent(const std::vector<CQ::ContactInfo>& contacts);
    /// The list of a kernel role (3 signers, 2 observers); null otherwise.
    [[nodiscard]] ContactListModel* listOf(int kernelRole);
    void updateNextStepNecessity();

    std::shared_ptr<DocumentModel> m_docModel;
    std::shared_ptr<CQ::DocumentParticipantManager> m_manager; // of the bound document
    CQ::DocumentParticipant::ID m_author;                      // copied at binding
    ConnectivityProbe* m_connectivity = nullptr;               // borrowed
    ContactListModel m_signers;
    ContactListModel m_observers;
    SuggestionListModel m_suggestions;
    QPointer<QObject> m_mainView;
    bool m_nextStepNecessity = false;
    std::uint64_t m_suggestionsGeneration = 0;
    // The search the suggestions were last read for: events read them again
    // for it, so that what the user typed keeps its matches.
    QString m_suggestionQuery;
    /// Counts the documents bound, so an invitation worked out for one is never made in the next.
    std::uint64_t m_binding = 0;
    bool m_suggestionsOut = false;
    std::unique_ptr<KernelEventRelay> m_relay;
};
