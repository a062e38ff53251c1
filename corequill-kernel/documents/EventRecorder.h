#pragma once

#include "foundation/Object.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace CQ {

class Event;

/// An event already written to the events queue, with its row number (0
/// and no event when it could not be written).
struct StoredEvent
{
    std::int64_t rowID = 0;
    std::shared_ptr<Event> event;
};

/// Where the document model records the local changes the server must learn
/// of: one operation per kind of change, each building the event (event
/// identifier 0, the document, the signed-in user as acting participant,
/// flag false) and handing it on. The names and arguments are those of the
/// event pump's recording operations, which implement this interface once
/// the pump exists; until one is installed, StoringEventRecorder only stores
/// the events in the events queue.
///
/// The model reaches the recorder through eventRecorder() at every use and
/// never keeps it. Every operation runs on the caller's thread, may be
/// called from any thread, never throws and never calls back into the
/// document model except for the name lookup of queueDocumentRemoved.
/// Callers hold no record mutex of the model and no document write lock
/// while they record (they may hold the undo history's lock).
class EventRecorder
{
public:
    virtual ~EventRecorder() = default;

    /// FileDeleted: the file goes from the server. Nothing for a zero file.
    virtual void queueFileEvent(const Document::ID& documentID, const Object::ID& fileID) = 0;
    /// FileDeleted written at once, on the caller's thread, ahead of the
    /// document's save, as storeDocumentFieldsUpdated() is. Row 0 for a zero
    /// file, or when the queue refused it: the change must not happen then.
    virtual StoredEvent storeFileEvent(const Document::ID& documentID, const Object::ID& fileID) = 0;
    /// FileUploaded: an image field's new file is to be uploaded. Nothing for a zero
    /// file.
    virtual void queueAnnotationFileEvent(const Document::ID& documentID, const Object::ID& fileID) = 0;
    /// FileUploaded of an image field's new file written at once, on the
    /// caller's thread, ahead of the document's save: no crash between the
    /// save of the field naming the file and the row's write can keep the
    /// file from the server. Row 0 for a zero file, or when the queue refused
    /// it: the field must not take the file then. The hold of the field's
    /// change, stored just before, notes the file as the image it set. Hand
    /// the row on with queueStoredEvent() once the field is saved, or take
    /// it back.
    virtual StoredEvent storeAnnotationFileUpload(const Document::ID& documentID, const Object::ID& fieldID,
                                                  const Object::ID& fileID) = 0;
    /// DocumentAdded: a document or folder was created here.
    virtual void queueDocumentCreated(const Document::ID& documentID) = 0;
    /// DocumentRemoved: the document was removed; carries its name as the manager's cache
    /// holds it (empty when it is not loaded there; never loads it).
    virtual void queueDocumentRemoved(const Document::ID& documentID) = 0;
    /// DocumentRemoved written ahead of the removal itself: builds the event as
    /// queueDocumentRemoved() does and stores it in the events queue at
    /// once, on the caller's thread, so that no crash or failed write
    /// between the removal and its event can lose it. Row 0 when the queue
    /// refused it (closed storage, failed write): the removal must not
    /// happen then. Hand the row on with queueStoredEvent() once the
    /// document is gone, or delete it when the removal failed.
    virtual StoredEvent storeDocumentRemoved(const Document::ID& documentID) = 0;
    /// Hands on an event one of the store operations (storeDocumentRemoved(), storeDocumentEvent90(),
    /// storeDocumentEvent89(), storeDocumentFieldsUpdated(), storeDocumentParentChanged(),
    /// storeParticipantEvent(), storeAnnotationEvent(), storeFileEvent(), storeAnnotationFileUpload(),
    /// storeDocumentEvent79(), storeDocumentEvent92()) stored: it is pushed with the rows recorded before
    /// and after it, in row order, never stored a second time. Nothing for row 0.
    virtual void queueStoredEvent(const StoredEvent& stored) = 0;
    /// Takes back an event one of the store operations stored whose change did not happen: its row is deleted
    /// and it is never pushed. False when the row could not be deleted (it stays queued); true for row 0.
    virtual bool takeBackStoredEvent(const StoredEvent& stored) = 0;
    /// DocumentStateChanged: the document is to move to its next state.
    virtual void queueDocumentEvent90(const Document::ID& documentID) = 0;
    /// DocumentStateChanged written at once, on the caller's thread, before the state the user
    /// sees changes: a send reported done then outlives a crash or a failed
    /// push, and waits in the queue behind the document's other rows. Row 0
    /// when the queue refused it: the state must not change then. Hand the
    /// row on with queueStoredEvent() once the document is stored, or delete
    /// it when storing failed.
    virtual StoredEvent storeDocumentEvent90(const Document::ID& documentID) = 0;
    /// DocumentRead: the signed-in user read the document.
    virtual void queueDocumentEvent89(const Document::ID& documentID) = 0;
    /// DocumentRead written at once, on the caller's thread, ahead of the
    /// document's save, as storeDocumentEvent90() is: no crash between the
    /// save of the reader's raised status and the row's write can keep the
    /// read from the server. Row 0 when the queue refused it: the status
    /// must not change then. Hand the row on with queueStoredEvent() once
    /// the status is raised, or take it back.
    virtual StoredEvent storeDocumentEvent89(const Document::ID& documentID) = 0;
    /// DocumentSaved: the document was saved (nothing is sent for it).
    virtual void queueDocumentEvent93(const Document::ID& documentID) = 0;
    /// DocumentPropertiesChanged: the document's own fields named by `fields` changed (bits: 1
    /// name, 2 note, 4 creation time, 8 update time, 16 preview, 32 the
    /// content's PDF fields). Nothing for 0.
    virtual void queueDocumentFieldsUpdated(const Document::ID& documentID, const int& fields) = 0;
    /// DocumentPropertiesChanged written at once, on the caller's thread, ahead of the
    /// document's save, as storeParticipantEvent() is: no crash between the
    /// save and the row's write can keep the change from the server. Row 0
    /// when the queue refused it (or `fields` names nothing): the change must
    /// not happen then. Hand the row on with queueStoredEvent() once the
    /// change is made, or take it back.
    virtual StoredEvent storeDocumentFieldsUpdated(const Document::ID& documentID, int fields) = 0;
    /// SignOrderChanged: the sign order changed.
    virtual void queueDocumentEvent92(const Document::ID& documentID) = 0;
    /// SignOrderChanged written ahead of the change, as
    /// storeDocumentFieldsUpdated() is.
    virtual StoredEvent storeDocumentEvent92(const Document::ID& documentID) = 0;
    /// PreviewUploaded: the document's new preview image is to be uploaded.
    virtual void queueDocumentEvent79(const Document::ID& documentID) = 0;
    /// PreviewUploaded written ahead of the document's save, as
    /// storeDocumentFieldsUpdated() is.
    virtual StoredEvent storeDocumentEvent79(const Document::ID& documentID) = 0;
    /// DocumentMoved: the document moved into the folder `parentID`.
    virtual void queueDocumentParentChanged(const Document::ID& documentID, const Document::ID& parentID) = 0;
    /// DocumentMoved written ahead of the document's save, as
    /// storeDocumentFieldsUpdated() is.
    virtual StoredEvent storeDocumentParentChanged(const Document::ID& documentID,
                                                   const Document::ID& parentID) = 0;
    /// ParticipantInvited, then ParticipantChanged: the participant was invited.
    virtual void queueParticipantEvents(const Document::ID& documentID,
                                        const DocumentParticipant::ID& participant) = 0;
    /// ParticipantChanged: the participant's record changed.
    virtual void queueParticipantEvent87(const Document::ID& documentID,
                                         const DocumentParticipant::ID& participant) = 0;
    /// ParticipantFieldsChanged: the participant's own fields (first and last name) changed.
    virtual void queueParticipantEvent95(const Document::ID& documentID,
                                         const DocumentParticipant::ID& participant) = 0;
    /// ParticipantRemoved: the participant was removed.
    virtual void queueParticipantEvent88(const Document::ID& documentID,
                                         const DocumentParticipant::ID& participant) = 0;
    /// A participant's row of `kind` (ParticipantInvited, ParticipantChanged,
    /// ParticipantFieldsChanged or ParticipantRemoved) written at once, on the
    /// caller's thread, ahead of the document's save, as
    /// storeDocumentEvent90() is: no crash between the save and the row's
    /// write can keep the change from the server. Row 0 when the queue
    /// refused it: the change must not happen then. Hand the row on with
    /// queueStoredEvent() once the change is made, or take it back.
    virtual StoredEvent storeParticipantEvent(std::int32_t kind, const Document::ID& documentID,
                                              const DocumentParticipant::ID& participant) = 0;
    /// FieldChanged: the field was placed or changed.
    virtual void queueAnnotationEvent84(const Document::ID& documentID, const Object::ID& annotationID) = 0;
    /// FieldRemoved: the field was removed.
    virtual void queueAnnotationEvent85(const Document::ID& documentID, const Object::ID& annotationID) = 0;
    /// A field's row of `kind` (FieldChanged or FieldRemoved) written at once, on the caller's thread, ahead
    /// of the document's save, as storeParticipantEvent() is. Row 0 when the queue refused it: the caller
    /// records the event after the save instead (queueAnnotationEvent84/85), which tells the failure. Hand
    /// the row on with queueStoredEvent() once the document is saved.
    virtual StoredEvent storeAnnotationEvent(std::int32_t kind, const Document::ID& documentID,
                                             const Object::ID& annotationID) = 0;
};

/// The recorder installed with setEventRecorder() while it lives, else the
/// process-wide StoringEventRecorder. Never empty: the default is made on
/// first use and never destroyed, so recording still works (or drops the
/// event quietly) during process exit.
[[nodiscard]] std::shared_ptr<EventRecorder> eventRecorder();

/// Installs `recorder`, held weakly: when its owner lets it go, eventRecorder()
/// falls back to the default. An empty pointer uninstalls. Thread-safe.
void setEventRecorder(const std::shared_ptr<EventRecorder>& recorder);

/// The rows of one change written to the events queue ahead of it with the
/// store operations of one recorder (by default the one installed when this
/// is made),
/// claimed there until handed on once the change is saved, or taken back
/// when the change is not made, as they are when this goes.
class RowsWrittenAhead
{
public:
    explicit RowsWrittenAhead(std::shared_ptr<EventRecorder> recorder = eventRecorder());
    ~RowsWrittenAhead();
    RowsWrittenAhead(const RowsWrittenAhead&) = delete;
    RowsWrittenAhead& operator=(const RowsWrittenAhead&) = delete;

    /// The recorder that writes the rows and hands them on.
    [[nodiscard]] EventRecorder& recorder() const { return *m_recorder; }
    /// Holds the row a store operation wrote; false (the rows held so far
    /// taken back) for row 0, which tells that the queue refused it.
    [[nodiscard]] bool keep(const StoredEvent& row);
    /// The change is made and saved: the rows go on to the server, in order.
    void handOn();
    /// The change was not made: its rows go (one log line for a row that
    /// could not be deleted, which stays queued).
    void takeBack() noexcept;

private:
    std::shared_ptr<EventRecorder> m_recorder;
    std::vector<StoredEvent> m_rows;
};

} // namespace CQ
