#pragma once

#include "documents/EventRecorder.h"
#include "foundation/Event.h"

#include <cstdint>
#include <memory>
#include <string>

namespace CQ {

/// The recorder in place until the event pump installs its own: builds the
/// events exactly as the pump's recording operations do and stores each one
/// in the events queue (EventsStorage::addEvent), nothing more. Nothing is
/// pushed or broadcast; a closed storage drops the event without a trace.
///
/// The event classes by kind: FileDeleted and FileUploaded FileEventImpl (file, document);
/// DocumentRemoved DocumentRemoveEventImpl (name from the manager's cache, empty contact);
/// DocumentPropertiesChanged DocumentFieldsUpdateEventImpl; DocumentMoved DocumentChangeParentEventImpl;
/// ParticipantInvited, ParticipantChanged, ParticipantRemoved, ParticipantFieldsChanged
/// DocumentParticipantEventImpl; FieldChanged, FieldRemoved DocumentAnnotationEventImpl; DocumentAdded,
/// PreviewUploaded, DocumentRead, DocumentStateChanged, SignOrderChanged, DocumentSaved DocumentEventImpl.
/// Document events carry the signed-in user (kind 1, SessionImpl::userID())
/// as acting participant and the flag false.
///
/// Every operation builds its event(s) and hands each to queueEvent() in
/// order (ParticipantInvited before ParticipantChanged). A recorder that delivers events another way can
/// derive from this class and override queueEvent() to keep the building in
/// one place. Thread-safe; takes no lock of its own (the events storage
/// serialises its writes); never throws.
class StoringEventRecorder : public EventRecorder
{
public:
    void queueFileEvent(const Document::ID& documentID, const Object::ID& fileID) override;
    void queueAnnotationFileEvent(const Document::ID& documentID, const Object::ID& fileID) override;
    StoredEvent storeFileEvent(const Document::ID& documentID, const Object::ID& fileID) override;
    StoredEvent storeAnnotationFileUpload(const Document::ID& documentID, const Object::ID& fieldID,
                                          const Object::ID& fileID) override;
    void queueDocumentCreated(const Document::ID& documentID) override;
    void queueDocumentRemoved(const Document::ID& documentID) override;
    StoredEvent storeDocumentRemoved(const Document::ID& documentID) override;
    /// Here nothing: the row is in the queue for the next pass.
    void queueStoredEvent(const StoredEvent& stored) override;
    bool takeBackStoredEvent(const StoredEvent& stored) override;
    void queueDocumentEvent90(const Document::ID& documentID) override;
    StoredEvent storeDocumentEvent90(const Document::ID& documentID) override;
    void queueDocumentEvent89(const Document::ID& documentID) override;
    StoredEvent storeDocumentEvent89(const Document::ID& documentID) override;
    void queueDocumentEvent93(const Document::ID& documentID) override;
    void queueDocumentFieldsUpdated(const Document::ID& documentID, const int& fields) override;
    StoredEvent storeDocumentFieldsUpdated(const Document::ID& documentID, int fields) override;
    void queueDocumentEvent92(const Document::ID& documentID) override;
    StoredEvent storeDocumentEvent92(const Document::ID& documentID) override;
    void queueDocumentEvent79(const Document::ID& documentID) override;
    StoredEvent storeDocumentEvent79(const Document::ID& documentID) override;
    void queueDocumentParentChanged(const Document::ID& documentID, const Document::ID& parentID) override;
    StoredEvent storeDocumentParentChanged(const Document::ID& documentID,
                                           const Document::ID& parentID) override;
    void queueParticipantEvents(const Document::ID& documentID,
                                const DocumentParticipant::ID& participant) override;
    void queueParticipantEvent87(const Document::ID& documentID,
                                 const DocumentParticipant::ID& participant) override;
    void queueParticipantEvent95(const Document::ID& documentID,
                                 const DocumentParticipant::ID& participant) override;
    void queueParticipantEvent88(const Document::ID& documentID,
                                 const DocumentParticipant::ID& participant) override;
    StoredEvent storeParticipantEvent(std::int32_t kind, const Document::ID& documentID,
                                      const DocumentParticipant::ID& participant) override;
    void queueAnnotationEvent84(const Document::ID& documentID, const Object::ID& annotationID) override;
    void queueAnnotationEvent85(const Document::ID& documentID, const Object::ID& annotationID) override;
    StoredEvent storeAnnotationEvent(std::int32_t kind, const Document::ID& documentID,
                                     const Object::ID& annotationID) override;

    /// Delivers one built event: here, stores it in the open events storage
    /// (dropped when none is open, at process exit included). Must not throw.
    virtual void queueEvent(const std::shared_ptr<Event>& event);

protected:
    /// Writes `event` to the open events storage at once, for the store
    /// operations: its row, or row 0 (and no event) when none is open or
    /// the write failed. Must not throw.
    virtual StoredEvent storeNow(std::shared_ptr<Event> event);
    /// Whether the hold `key` (see EventsStorage) stays when a row naming it
    /// is taken back: here never, since nothing of it was sent. Called under
    /// the events storage's mutex; must not call into it, nor throw.
    virtual bool keepsHold(const std::string& key) noexcept;

private:
    // Build one event of the family and hand it to queueEvent().
    void queueDocumentEvent(std::int32_t kind, const Document::ID& documentID);
    StoredEvent storeDocumentEvent(std::int32_t kind, const Document::ID& documentID);
    void queueParticipantEvent(std::int32_t kind, const Document::ID& documentID,
                               const DocumentParticipant::ID& participant);
    void queueAnnotationEvent(std::int32_t kind, const Document::ID& documentID,
                              const Object::ID& annotationID);
};

} // namespace CQ
