/*
 * Maps an event's kind number to the family naming the class that carries it, so that code holding
 * only an Event reference can choose the right conversion. The mapping is one switch without
 * shared state, so calls need no lock or order. Families follow the carrying class, not number
 * ranges: kinds 64 to 95 spread over eight of them.
 */
#include "foundation/Event.h"

namespace CQ {

EventFamily eventFamily(std::int32_t kind) noexcept
{
    // The operand is a plain integer, so the compiler cannot warn about a kind without a case; a
    // new kind left out here comes back as Unknown.
    switch (kind) {
    case EventKind::SessionChanged:
    case EventKind::UserRemoved:
    case EventKind::SyncStarted:
    case EventKind::SyncFinished:
    case EventKind::VersionChanged:
        return EventFamily::Session;
    case EventKind::ContactsSaved:
    case EventKind::ContactsRemoved:
        return EventFamily::Contact;
    case EventKind::InitialsChanged:
    case EventKind::SignatureChanged:
        return EventFamily::Legals;
    case EventKind::DocumentAdded:
    case EventKind::DocumentRestored:
    case EventKind::DocumentListChanged:
    case EventKind::DocumentRenamed:
    case EventKind::DocumentChanged:
    case EventKind::DocumentDownloaded:
    case EventKind::PreviewDownloaded:
    case EventKind::PreviewDownloadFailed:
    case EventKind::PreviewChanged:
    case EventKind::DocumentUploaded:
    case EventKind::DocumentUploadFailed:
    case EventKind::PreviewUploaded:
    case EventKind::PreviewUploadFailed:
    case EventKind::DocumentRead:
    case EventKind::DocumentStateChanged:
    case EventKind::SignOrderChanged:
    case EventKind::DocumentSaved:
        return EventFamily::Document;
    case EventKind::DocumentRemoved:
        return EventFamily::DocumentRemove;
    case EventKind::DocumentDownloadProgress:
    case EventKind::DocumentUploadProgress:
        return EventFamily::DocumentProgress;
    // Only the download's outcome (72) has this family; the upload outcomes 76 and 78 are plain
    // Document events.
    case EventKind::DocumentDownloadFinished:
        return EventFamily::DocumentResult;
    case EventKind::FieldImageUploaded:
    case EventKind::FieldImageUploadFailed:
    case EventKind::FieldAdded:
    case EventKind::FieldChanged:
    case EventKind::FieldRemoved:
        return EventFamily::DocumentAnnotation;
    case EventKind::ParticipantInvited:
    case EventKind::ParticipantChanged:
    case EventKind::ParticipantRemoved:
    case EventKind::ParticipantFieldsChanged:
        return EventFamily::DocumentParticipant;
    case EventKind::DocumentPropertiesChanged:
        return EventFamily::DocumentFieldsUpdate;
    case EventKind::DocumentMoved:
        return EventFamily::DocumentChangeParent;
    case EventKind::FileDownloaded:
    case EventKind::FileDownloadFailed:
    case EventKind::FileUploaded:
    case EventKind::FileUploadFailed:
    case EventKind::FileDeleted:
        return EventFamily::File;
    case EventKind::FileDownloadProgress:
    case EventKind::FileUploadProgress:
        return EventFamily::FileProgress;
    // Numbers without an enumerator end here, such as 5 or the default eventType 0, so callers
    // must expect Unknown before converting.
    default:
        return EventFamily::Unknown;
    }
}

} // namespace CQ
