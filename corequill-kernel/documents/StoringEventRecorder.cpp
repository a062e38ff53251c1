/*
 * Turns document model changes into event objects and writes them to the events storage. The work
 * runs along two paths: queue operations end in queueEvent(), which drops the outcome, and store
 * operations end in storeNow(), which returns the row so that the caller can later hand it to
 * takeBackStoredEvent(). Both paths fetch the storage anew through openEvents() for each event, so
 * no storage pointer is kept between calls. Building an event can throw as well as writing it,
 * which is why the operations that build one have their own try block around both steps.
 */
#include "documents/StoringEventRecorder.h"

#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/ModelContext.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace CQ {

namespace {

// The acting participant of every document event: the signed-in user.
using Model::actingParticipant;

// Builds the header each event here starts with: 0 in the first member and the kind in the second.
// The row number is not written back into it; storeNow() returns that separately in StoredEvent.
constexpr Event::Info recorded(std::int32_t kind) noexcept
{
    return Event::Info{0, kind};
}

// The name the manager's cache holds for the document; empty when it is not
// loaded there. Never loads it.
std::string cachedName(const Document::ID& documentID)
{
    // A failed lookup ends like a document that is not cached: the removal event is still built,
    // only with an empty name.
    try {
        if (const auto document = DocumentManagerImpl::getInstance()->findCachedDocument(documentID))
            return document->getName();
    } catch (const std::exception&) {
        // Process exit: the manager has gone.
    }
    return {};
}

// The events storage of the signed-in user; none while no storage is open.
// Throws at process exit, once the storage owner has gone.
std::shared_ptr<EventsStorage> openEvents()
{
    const auto storage = Storage::getInstance();
    // Callers must test the result for null before using it, and must call this inside a try
    // block, since a missing storage owner shows as an exception and a closed storage as null.
    return storage->isOpen() ? storage->eventsStorage() : nullptr;
}

} // namespace

// Records a FileDeleted event, which the name does not tell; queueAnnotationFileEvent() is the
// FileUploaded counterpart.
void StoringEventRecorder::queueFileEvent(const Document::ID& documentID, const Object::ID& fileID)
{
    // A zero identifier names no file, so there is nothing to record and the storage is not
    // touched.
    if (fileID.isZero())
        return;
    try {
        queueEvent(std::make_shared<FileEventImpl>(recorded(EventKind::FileDeleted), fileID, documentID));
    } catch (const std::exception&) {
    }
}

void StoringEventRecorder::queueAnnotationFileEvent(const Document::ID& documentID, const Object::ID& fileID)
{
    if (fileID.isZero())
        return;
    try {
        queueEvent(std::make_shared<FileEventImpl>(recorded(EventKind::FileUploaded), fileID, documentID));
    } catch (const std::exception&) {
    }
}

// Same FileDeleted event as queueFileEvent(), but written through storeNow(). An empty result
// means that no row was written, be it for a zero identifier, a closed storage or a failure.
StoredEvent StoringEventRecorder::storeFileEvent(const Document::ID& documentID, const Object::ID& fileID)
{
    if (fileID.isZero())
        return {};
    try {
        return storeNow(
            std::make_shared<FileEventImpl>(recorded(EventKind::FileDeleted), fileID, documentID));
    } catch (const std::exception&) {
        return {};
    }
}

// Works in two writes, in this order: first the FileUploaded row, then a note in the storage tying
// the field to the file. The result speaks for the row alone; a failed note is not reported.
StoredEvent StoringEventRecorder::storeAnnotationFileUpload(const Document::ID& documentID,
                                                            const Object::ID& fieldID,
                                                            const Object::ID& fileID)
{
    if (fileID.isZero())
        return {};
    // Declared outside the try block so that an exception while noting the image still returns the
    // row already written. Returning an empty result there would hide a row that is in the queue.
    StoredEvent stored;
    try {
        stored =
            storeNow(std::make_shared<FileEventImpl>(recorded(EventKind::FileUploaded), fileID, documentID));
        // Without a row there is no upload waiting, so the image must not be noted as held.
        if (stored.rowID <= 0)
            return stored;
        // Without the note (a failed write, a crash just before it), the
        // field's image counts as set here only while its upload waits.
        if (const auto events = openEvents())
            (void)events->noteHeldImage(fieldID, fileID);
    } catch (const std::exception&) {
        // The row stands; only the note is missing.
    }
    return stored;
}

void StoringEventRecorder::queueDocumentCreated(const Document::ID& documentID)
{
    queueDocumentEvent(EventKind::DocumentAdded, documentID);
}

void StoringEventRecorder::queueDocumentRemoved(const Document::ID& documentID)
{
    try {
        // The name is copied into the event now, while the manager may still have the document
        // cached; the contact is left empty.
        queueEvent(std::make_shared<DocumentRemoveEventImpl>(recorded(EventKind::DocumentRemoved), documentID,
                                                             cachedName(documentID), actingParticipant(),
                                                             ContactInfo()));
    } catch (const std::exception&) {
    }
}

// Writes the event and reports the outcome in one value: a positive row together with its event,
// or row 0 with no event. For example, if addEvent() returns 7 the caller gets row 7 and the
// event; if it returns -1 the caller gets row 0 and a null event.
StoredEvent StoringEventRecorder::storeNow(std::shared_ptr<Event> event)
{
    StoredEvent stored;
    try {
        const auto events = openEvents();
        if (!events || !event)
            return stored;
        stored.rowID = events->addEvent(*event);
        // The event is moved into the result only after addEvent() has read it, and only for a
        // real row, so callers can rely on a positive row coming with an event.
        if (stored.rowID > 0)
            stored.event = std::move(event);
        else
            stored.rowID = 0;
    } catch (const std::exception&) {
        // Resets both members together, so an exception cannot leave a row without its event or
        // the reverse.
        stored = StoredEvent();
    }
    return stored;
}

StoredEvent StoringEventRecorder::storeDocumentRemoved(const Document::ID& documentID)
{
    try {
        return storeNow(std::make_shared<DocumentRemoveEventImpl>(recorded(EventKind::DocumentRemoved),
                                                                  documentID, cachedName(documentID),
                                                                  actingParticipant(), ContactInfo()));
    } catch (const std::exception&) {
        return {};
    }
}

void StoringEventRecorder::queueStoredEvent(const StoredEvent& /*stored*/) {}

// Returns true when the row is gone or never existed, and false when it may still be in the queue:
// the storage is closed, refused the removal or threw.
bool StoringEventRecorder::takeBackStoredEvent(const StoredEvent& stored)
{
    // The empty result of a failed store operation lands here, so callers can pass it back without
    // checking it first.
    if (stored.rowID <= 0)
        return true;
    try {
        const auto events = openEvents();
        // The hold the row raised goes with it, unless something else keeps it.
        return events && events->takeBackEvent(stored.rowID, [this](const std::string& key) {
            return keepsHold(key);
        }) == Result::Ok;
    } catch (const std::exception&) {
        return false;
    }
}

bool StoringEventRecorder::keepsHold(const std::string& /*key*/) noexcept
{
    return false;
}

void StoringEventRecorder::queueDocumentEvent90(const Document::ID& documentID)
{
    queueDocumentEvent(EventKind::DocumentStateChanged, documentID);
}

StoredEvent StoringEventRecorder::storeDocumentEvent90(const Document::ID& documentID)
{
    return storeDocumentEvent(EventKind::DocumentStateChanged, documentID);
}

void StoringEventRecorder::queueDocumentEvent89(const Document::ID& documentID)
{
    queueDocumentEvent(EventKind::DocumentRead, documentID);
}

StoredEvent StoringEventRecorder::storeDocumentEvent89(const Document::ID& documentID)
{
    return storeDocumentEvent(EventKind::DocumentRead, documentID);
}

void StoringEventRecorder::queueDocumentEvent93(const Document::ID& documentID)
{
    queueDocumentEvent(EventKind::DocumentSaved, documentID);
}

void StoringEventRecorder::queueDocumentFieldsUpdated(const Document::ID& documentID, const int& fields)
{
    // The mask keeps the low six bits: 65 becomes 1, 64 becomes 0 and queues nothing, and -1
    // becomes 63. It also makes the value non-negative before the cast to unsigned.
    const DocumentFieldsUpdateEventImpl::Fields bits(static_cast<unsigned long long>(fields & 63));
    if (bits.none())
        return;
    try {
        queueEvent(std::make_shared<DocumentFieldsUpdateEventImpl>(
            recorded(EventKind::DocumentPropertiesChanged), documentID, actingParticipant(), bits));
    } catch (const std::exception&) {
    }
}

StoredEvent StoringEventRecorder::storeDocumentFieldsUpdated(const Document::ID& documentID, int fields)
{
    // Same mask as in queueDocumentFieldsUpdated(); a change with none of the six bits set returns
    // an empty result, just as a failed write does.
    const DocumentFieldsUpdateEventImpl::Fields bits(static_cast<unsigned long long>(fields & 63));
    if (bits.none())
        return {};
    try {
        return storeNow(std::make_shared<DocumentFieldsUpdateEventImpl>(
            recorded(EventKind::DocumentPropertiesChanged), documentID, actingParticipant(), bits));
    } catch (const std::exception&) {
        return {};
    }
}

void StoringEventRecorder::queueDocumentEvent92(const Document::ID& documentID)
{
    queueDocumentEvent(EventKind::SignOrderChanged, documentID);
}

StoredEvent StoringEventRecorder::storeDocumentEvent92(const Document::ID& documentID)
{
    return storeDocumentEvent(EventKind::SignOrderChanged, documentID);
}

void StoringEventRecorder::queueDocumentEvent79(const Document::ID& documentID)
{
    queueDocumentEvent(EventKind::PreviewUploaded, documentID);
}

StoredEvent StoringEventRecorder::storeDocumentEvent79(const Document::ID& documentID)
{
    return storeDocumentEvent(EventKind::PreviewUploaded, documentID);
}

void StoringEventRecorder::queueDocumentParentChanged(const Document::ID& documentID,
                                                      const Document::ID& parentID)
{
    try {
        queueEvent(std::make_shared<DocumentChangeParentEventImpl>(
            recorded(EventKind::DocumentMoved), documentID, parentID, actingParticipant()));
    } catch (const std::exception&) {
    }
}

StoredEvent StoringEventRecorder::storeDocumentParentChanged(const Document::ID& documentID,
                                                             const Document::ID& parentID)
{
    try {
        return storeNow(std::make_shared<DocumentChangeParentEventImpl>(
            recorded(EventKind::DocumentMoved), documentID, parentID, actingParticipant()));
    } catch (const std::exception&) {
        return {};
    }
}

void StoringEventRecorder::queueParticipantEvents(const Document::ID& documentID,
                                                  const DocumentParticipant::ID& participant)
{
    // Each call catches its own exceptions, so a failure to queue the first event does not keep
    // the second from being tried. The two rows are therefore not written as one unit.
    queueParticipantEvent(EventKind::ParticipantInvited, documentID, participant);
    queueParticipantEvent(EventKind::ParticipantChanged, documentID, participant);
}

void StoringEventRecorder::queueParticipantEvent87(const Document::ID& documentID,
                                                   const DocumentParticipant::ID& participant)
{
    queueParticipantEvent(EventKind::ParticipantChanged, documentID, participant);
}

void StoringEventRecorder::queueParticipantEvent95(const Document::ID& documentID,
                                                   const DocumentParticipant::ID& participant)
{
    queueParticipantEvent(EventKind::ParticipantFieldsChanged, documentID, participant);
}

void StoringEventRecorder::queueParticipantEvent88(const Document::ID& documentID,
                                                   const DocumentParticipant::ID& participant)
{
    queueParticipantEvent(EventKind::ParticipantRemoved, documentID, participant);
}

// The caller chooses the kind and it is not checked here; the event class is
// DocumentParticipantEventImpl whatever the value.
StoredEvent StoringEventRecorder::storeParticipantEvent(std::int32_t kind, const Document::ID& documentID,
                                                        const DocumentParticipant::ID& participant)
{
    try {
        return storeNow(std::make_shared<DocumentParticipantEventImpl>(recorded(kind), documentID,
                                                                       participant, actingParticipant()));
    } catch (const std::exception&) {
        return {};
    }
}

void StoringEventRecorder::queueAnnotationEvent84(const Document::ID& documentID,
                                                  const Object::ID& annotationID)
{
    queueAnnotationEvent(EventKind::FieldChanged, documentID, annotationID);
}

void StoringEventRecorder::queueAnnotationEvent85(const Document::ID& documentID,
                                                  const Object::ID& annotationID)
{
    queueAnnotationEvent(EventKind::FieldRemoved, documentID, annotationID);
}

// As with storeParticipantEvent(), the kind is taken unchecked and the event class is fixed.
StoredEvent StoringEventRecorder::storeAnnotationEvent(std::int32_t kind, const Document::ID& documentID,
                                                       const Object::ID& annotationID)
{
    try {
        return storeNow(std::make_shared<DocumentAnnotationEventImpl>(recorded(kind), documentID,
                                                                      annotationID, actingParticipant()));
    } catch (const std::exception&) {
        return {};
    }
}

// The result of addEvent() is discarded, so a caller cannot tell a stored event from a dropped
// one; operations that need to know go through storeNow().
void StoringEventRecorder::queueEvent(const std::shared_ptr<Event>& event)
{
    if (!event)
        return;
    try {
        if (const auto events = openEvents())
            (void)events->addEvent(*event);
    } catch (const std::exception&) {
        // Process exit (the storage owner has gone): the event is dropped.
    }
}

void StoringEventRecorder::queueDocumentEvent(std::int32_t kind, const Document::ID& documentID)
{
    try {
        // The event is built as an argument, before queueEvent() runs, so the try block inside
        // queueEvent() would not cover a failed allocation here.
        queueEvent(std::make_shared<DocumentEventImpl>(recorded(kind), documentID, actingParticipant()));
    } catch (const std::exception&) {
    }
}

// Goes through storeNow() and not queueEvent(), so a derived recorder that overrides only
// queueEvent() does not see these events.
StoredEvent StoringEventRecorder::storeDocumentEvent(std::int32_t kind, const Document::ID& documentID)
{
    try {
        return storeNow(std::make_shared<DocumentEventImpl>(recorded(kind), documentID, actingParticipant()));
    } catch (const std::exception&) {
        return {};
    }
}

void StoringEventRecorder::queueParticipantEvent(std::int32_t kind, const Document::ID& documentID,
                                                 const DocumentParticipant::ID& participant)
{
    try {
        queueEvent(std::make_shared<DocumentParticipantEventImpl>(recorded(kind), documentID, participant,
                                                                  actingParticipant()));
    } catch (const std::exception&) {
    }
}

void StoringEventRecorder::queueAnnotationEvent(std::int32_t kind, const Document::ID& documentID,
                                                const Object::ID& annotationID)
{
    try {
        queueEvent(std::make_shared<DocumentAnnotationEventImpl>(recorded(kind), documentID, annotationID,
                                                                 actingParticipant()));
    } catch (const std::exception&) {
    }
}

} // namespace CQ
