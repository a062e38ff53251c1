#pragma once

#include "Models/ContactListModel.h"
#include "Models/ContactModel.h"
#include "Models/ParticipantRows.h"
#include "foundation/Result.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <QObject>

namespace CQ {
class Event;
}
class DocumentModel;
class KernelEventRelay;

/// The information panel of a document that is no longer a draft: its author,
/// its signers with their status and its observers, and a reminder to one
/// signer.
///
/// displayInitialState(): the author's card (stored, else fetched on the
/// pool), the lists rebuilt from the stored cards (reloadParticipants), then
/// fillData(): a pool task fetches the cards still missing and reports once,
/// which rebuilds the lists. Reports carry a generation number and go
/// through a QPointer: an overtaken report or one after destruction is
/// dropped. The author is never listed.
///
/// notifyParticipant(row): the signer's identity is taken on the GUI thread;
/// the reminder runs on the pool and its result reaches the panel queued.
///
/// Kernel events: contact events (ContactsSaved) through a KernelEventRelay on the
/// remote eventer; the step menu calls fillData() on participant and
/// document events. GUI thread but the pool tasks. Ownership: the step
/// menu's QObject child.
class DocumentInfoController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ContactModel* authorModel READ authorModel NOTIFY authorModelChanged)
    Q_PROPERTY(DocumentModel* docModel READ docModel NOTIFY docModelChanged)
    Q_PROPERTY(ContactListModel* observersModel READ observersModel NOTIFY observersModelChanged)
    Q_PROPERTY(ContactListModel* signersModel READ signersModel NOTIFY signersModelChanged)
    /// The signers the document waits for, by name, joined with ", ": those whose turn it is
    /// (reading or signing), else those still waiting for their turn; "" when none.
    Q_PROPERTY(QString waitingFor READ waitingFor NOTIFY waitingForChanged)

public:
    /// 15.
    [[nodiscard]] static const std::vector<int>& eventKinds();
    /// A row's texts from getContactInfo's answer: Ok with a card without
    /// identity "No name", "", "Unknown", "Unknown"; Ok otherwise the card's;
    /// any failure four empty texts.
    [[nodiscard]] static ParticipantRows::Texts rowTexts(CQ::Result result, const CQ::ContactInfo& card);

    explicit DocumentInfoController(QObject* parent = nullptr);
    /// Logs "DocumentInfoController destructor"; removes the relay.
    ~DocumentInfoController() override;

    /// Binds the open document (the same model again: nothing); emits
    /// docModelChanged. The relay is made at construction.
    void setDocModel(std::shared_ptr<DocumentModel> model);
    [[nodiscard]] DocumentModel* docModel() const { return m_docModel.get(); }
    /// Never null: a default ContactModel (placeholder texts) until the
    /// author's card is known.
    [[nodiscard]] ContactModel* authorModel() const { return m_author.get(); }
    [[nodiscard]] ContactListModel* observersModel() { return &m_observers; }
    [[nodiscard]] ContactListModel* signersModel() { return &m_signers; }
    [[nodiscard]] QString waitingFor() const { return m_waitingFor; }

    /// Fetches missing cards on the pool, then rebuilds the lists; nothing
    /// without a document.
    void fillData();
    /// The relay's GUI-thread handler (public for tests that post events).
    void onKernelEvent(const CQ::Event& event);
    // Tests: a fetch or a reminder is out.
    [[nodiscard]] bool busy() const { return m_fillsOut + m_remindersOut + m_authorOut > 0; }

    Q_INVOKABLE void displayInitialState();
    /// Reminds the signer of signersModel's row `index` (outside: nothing).
    Q_INVOKABLE void notifyParticipant(int index);

public slots:
    /// reloadParticipants() (dataLoaded follows the newest fetch's report).
    void onDataloaded();

signals:
    void dataLoaded();
    /// After the author's card replaced authorModel.
    void authorInfoLoaded();
    void docModelChanged(DocumentModel* docModel);
    void authorModelChanged(ContactModel* authorModel);
    /// Declared for QML; never emitted (the lists never change identity).
    void observersModelChanged(ContactListModel* observersModel);
    void signersModelChanged(ContactListModel* signersModel);
    void waitingForChanged();
    void notifyParticipantSuccess();
    void notifyParticipantError();

private:
    void loadAuthor();
    void applyAuthor(std::uint64_t generation, const CQ::ContactInfo& card);
    void reloadParticipants();
    void addParticipant(const CQ::DocumentParticipant& participant);
    void applyContactEvent(const std::vector<CQ::ContactInfo>& contacts);

    std::shared_ptr<DocumentModel> m_docModel;
    std::shared_ptr<ContactModel> m_author; // never null
    ContactListModel m_observers;
    ContactListModel m_signers;
    QString m_waitingFor;
    std::uint64_t m_fillGeneration = 0;
    std::uint64_t m_authorGeneration = 0;
    int m_fillsOut = 0;
    int m_remindersOut = 0;
    int m_authorOut = 0;
    std::unique_ptr<KernelEventRelay> m_relay;
};
