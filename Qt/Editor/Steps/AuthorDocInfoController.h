#pragma once

#include "Models/ContactListModel.h"
#include "records/ContactInfo.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

namespace CQ {
class Event;
}
class DocumentModel;
class KernelEventRelay;

/// The draft's summary step ("Document info"): one row per participant with
/// its field count (or "Observer"), and the name and message edits forwarded
/// to the DocumentModel (which writes and saves them).
///
/// Preparing the rows (fillData): the list is cleared; a pool task reads each
/// participant, its card (fetching the public card when none is stored) and
/// its field count, and posts the finished rows. Only the newest
/// preparation's rows are applied (generation number), through a QPointer,
/// so overlapping preparations list each participant once and a report after
/// destruction is dropped. contactsPrepared() follows each applied report.
///
/// Kernel events (ParticipantInvited, ParticipantChanged, ParticipantRemoved, DocumentRenamed,
/// SignOrderChanged, DocumentPropertiesChanged, ContactsSaved) come through a KernelEventRelay on the remote
/// eventer, made by setDocModel and filtered by document. ParticipantInvited, ParticipantChanged and
/// ParticipantRemoved prepare again; DocumentRenamed, DocumentPropertiesChanged and SignOrderChanged only
/// announce the document's current name, message and order through DocumentModel::reloadFromDocument (never
/// its saving setters, which would send the server's change back); ContactsSaved updates
/// the participants' rows.
///
/// Threads: GUI thread but the pool task. Ownership: the step menu's QObject
/// child, or QML's (the creatable type "TLFinishEditDocController").
/// Not final: QML's registration derives from registered types.
class AuthorDocInfoController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(DocumentModel* docModel READ docModel NOTIFY docModelChanged)
    Q_PROPERTY(ContactListModel* participantsModel READ participantsModel NOTIFY participantsModelChanged)

public:
    /// One prepared row: the participant, its card and field count.
    struct PreparedRow
    {
        CQ::DocumentParticipant participant;
        CQ::ContactInfo card;
        int fieldCount = 0;
    };

    /// ParticipantInvited, ParticipantChanged, ParticipantRemoved, DocumentRenamed, SignOrderChanged,
    /// DocumentPropertiesChanged, ContactsSaved.
    [[nodiscard]] static const std::vector<int>& eventKinds();
    /// " 1 annotation field" (leading blank) for 1, "%1 annotation fields" otherwise.
    [[nodiscard]] static QString fieldCountText(int count);
    /// Every participant with a card (stored, else fetched: network), in the
    /// kernel's order; participants without one are left out. Any thread.
    [[nodiscard]] static std::vector<PreparedRow> prepare(CQ::Document& document);

    explicit AuthorDocInfoController(QObject* parent = nullptr);
    /// Removes the relay; a preparation still running reports to nobody.
    ~AuthorDocInfoController() override;

    /// Binds the open document (the same model again: nothing) and makes the
    /// relay for its identifier; emits docModelChanged.
    void setDocModel(std::shared_ptr<DocumentModel> model);
    [[nodiscard]] DocumentModel* docModel() const { return m_docModel.get(); }
    [[nodiscard]] ContactListModel* participantsModel() { return &m_participants; }
    /// Clears the list and starts a preparation; nothing without a document.
    void fillData();
    /// The relay's GUI-thread handler (public for tests that post events).
    void onKernelEvent(const CQ::Event& event);
    // Tests: a preparation is out whose rows have not been applied.
    [[nodiscard]] bool preparing() const { return m_preparing; }

    Q_INVOKABLE void displayInitialState();
    /// The model's name writer (which ignores "" and the current name).
    Q_INVOKABLE void renameDocument(QString name);
    /// The model's message writer (which ignores the current text).
    Q_INVOKABLE void setDocMessage(QString message);
    /// The model's order writer, only for a different value.
    Q_INVOKABLE void setHasSignOrder(bool hasSignOrder);

public slots:
    void onDocumentNameChanged(QString newName);
    void onDocumentMessageChanged(QString newMessage);

signals:
    /// Declared for QML; never emitted.
    void refreshDocName(QString newName);
    /// Declared for QML; never emitted.
    void refreshSignOrder(bool hasOrder);
    /// After the newest preparation's rows were applied.
    void contactsPrepared();
    /// Declared for QML; never emitted.
    void dataLoadingStarted();
    /// Declared for QML; never emitted.
    void dataLoadingFinished();
    void docModelChanged(DocumentModel* docModel);
    /// Declared for QML; never emitted (the list never changes identity).
    void participantsModelChanged(ContactListModel* participantsModel);

private:
    void applyPrepared(std::uint64_t generation, const std::vector<PreparedRow>& rows);
    void applyContactEvent(const std::vector<CQ::ContactInfo>& contacts);

    std::shared_ptr<DocumentModel> m_docModel;
    ContactListModel m_participants;
    std::uint64_t m_generation = 0;
    bool m_preparing = false;
    std::unique_ptr<KernelEventRelay> m_relay;
};
