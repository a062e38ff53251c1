#pragma once

#include "Models/ContactListModel.h"
#include "Models/SuggestionListModel.h"
#include "records/DocumentParticipant.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QString>

namespace CQ {
class DocumentParticipantManager;
}
class DocumentModel;

/// The editor's "Choose signer" dialog
/// (appController.infoController.chooseSignerController): offers the user
/// ("Me as a signer"), anybody ("Anyone") and the open document's signers,
/// suggests address-book contacts for a new signer typed by e-mail, invites
/// such a signer, and reports the chosen person with the field's annotation
/// identifier (signerChosenForAnnotation). It never changes the field.
///
/// Rows of contactsModel while filled: MeRow (kind 1 with the user's number,
/// "Me as a signer", the account's user name and company, the author's
/// colour), AnyoneRow (the default identifier, "Anyone", "Anyone
/// can sign annotation", icon "/Images/anon_user", colour 104, 104, 104,
/// 255), then each participant of role 3 in the kernel's order with its card's
/// texts and its own four colour bytes. A choice empties both lists.
///
/// Threads: the GUI thread owns both lists and every kernel write
/// (inviteParticipant) and reads participant cards from the local store
/// only. Two kinds of pool task (StepTasks): a load's first part (every
/// participant's card, from the account service when the store lacks it,
/// which stores it; then the suggestion rows) and an invitation's contact
/// look-up or creation (the service). Tasks hold the participant manager (a
/// kernel object) and the document model only weakly, and report through a
/// QPointer on the GUI thread; a report for a model replaced meanwhile, or
/// overtaken by a later load, is dropped. Nothing waits for a task here.
class ChooseSignerController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(DocumentModel* docModel READ docModel NOTIFY docModelChanged)
    /// Never changes (the signal is never emitted).
    Q_PROPERTY(ContactListModel* contactsModel READ contactsModel NOTIFY contactListModelChanged)
    /// Never changes (the signal is never emitted).
    Q_PROPERTY(SuggestionListModel* suggestionsModel READ suggestionsModel NOTIFY suggestionsModelChanged)

public:
    static constexpr int MeRow = 0;
    static constexpr int AnyoneRow = 1;
    static constexpr const char* OwnAddressError = "You can't add yourself as contact!";
    static constexpr const char* ContactRefusedError = "Failed to add the participant.";
    /// %1: the e-mail.
    static constexpr const char* DocumentRefusedError = "Failed to add participant %1";

    explicit ChooseSignerController(QObject* parent = nullptr, QString annotationId = {});
    ~ChooseSignerController() override;

    [[nodiscard]] DocumentModel* docModel() const { return m_docModel.get(); }
    [[nodiscard]] ContactListModel* contactsModel() { return &m_contacts; }
    [[nodiscard]] SuggestionListModel* suggestionsModel() { return &m_suggestions; }
    [[nodiscard]] const QString& annotationId() const { return m_annotationId; }

    /// A different model: kept, its participant manager and author taken,
    /// docModelChanged (reports for the previous model are then dropped).
    void setDocModel(std::shared_ptr<DocumentModel> model);

    // Tests.
    /// A load's first part is out.
    [[nodiscard]] bool loading() const { return m_loadsOut > 0; }
    /// An invitation's look-up is out.
    [[nodiscard]] bool inviting() const { return m_invitesOut > 0; }

    Q_INVOKABLE void setAnnotationId(QString annotationId);
    /// No model: nothing. Else contactsLoadingStarted, the pool part, then
    /// (GUI) contactsLoadSuccess -> onContactsLoadSuccess.
    Q_INVOKABLE void loadContacts();
    /// Outside the rows: nothing. Else signerChosenForAnnotation(row's
    /// identifier, annotation identifier), then both lists emptied.
    Q_INVOKABLE void chooseSigner(int index);
    /// chooseSigner(index), with a debug line.
    Q_INVOKABLE void addSignerFromContacts(int index);
    /// No model: nothing. The account's own user name: OwnAddressError at
    /// once, no request. Else on the pool: the stored contact of that
    /// address, else a new one (ContactRefusedError when the service
    /// refuses), then onParticipantAdded on the GUI thread.
    Q_INVOKABLE void addNewParticipant(QString email);

public slots:
    /// Fills both lists from the finished load (local reads only), then
    /// contactsLoadingFinished.
    void onContactsLoadSuccess();
    /// Invites `userID` as a signer (status 1, role 3, a generated colour);
    /// success: a row, the suggestions without it, addParticipantSuccess(row);
    /// refused or no model: addParticipantError(DocumentRefusedError).
    void onParticipantAdded(CQ::DocumentParticipant::ID userID, QString email);

signals:
    void docModelChanged(DocumentModel* docModel);
    void contactListModelChanged(ContactListModel* contactsModel);
    void suggestionsModelChanged(SuggestionListModel* suggestionsModel);
    void contactsLoadingStarted();
    void contactsLoadSuccess();
    void contactsLoadingFinished();
    void signerChosenForAnnotation(CQ::DocumentParticipant::ID index, QString annotationID);
    void addParticipantSuccess(int index);
    void addParticipantError(QString error_message);

private:
    /// GUI: a load's pool part finished for `model` (locked here, on the
    /// GUI thread only, to compare with the current one).
    void applyLoaded(std::uint64_t load, const std::weak_ptr<DocumentModel>& model,
                     std::vector<SuggestionRow> suggestions);
    /// GUI: an invitation's look-up finished (none: the service refused).
    void applyInviteLookup(const std::weak_ptr<DocumentModel>& model,
                           const CQ::DocumentParticipant::ID& userID, const QString& email);
    /// A signer row from the participant's local card (empty texts without one).
    void appendParticipantRow(const CQ::DocumentParticipant& participant);

    QString m_annotationId;
    ContactListModel m_contacts;
    SuggestionListModel m_suggestions;
    /// What m_suggestions shows (the finished load's rows minus invited people).
    std::vector<SuggestionRow> m_suggestionRows;
    /// The last finished load's rows, applied by onContactsLoadSuccess.
    std::vector<SuggestionRow> m_loadedSuggestions;
    std::shared_ptr<DocumentModel> m_docModel;
    std::shared_ptr<CQ::DocumentParticipantManager> m_manager;
    CQ::DocumentParticipant::ID m_author;
    std::uint64_t m_loadGeneration = 0; // loadContacts
    int m_loadsOut = 0;
    int m_invitesOut = 0;
};

Q_DECLARE_METATYPE(CQ::DocumentParticipant::ID)
