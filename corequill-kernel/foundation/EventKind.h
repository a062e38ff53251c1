#pragma once

#include <cstdint>

/// The kinds of kernel events (Event::Info::eventType). Each value is the
/// number stored in the events table and compared by listeners; it never
/// changes. The class that carries each kind is given by eventFamily().
///
/// The names are plain enumerators so that a kind read from storage or an
/// event (a std::int32_t) compares with them directly.
namespace CQ::EventKind {

enum : std::int32_t
{
    // SessionEvent -----------------------------------------------------------
    /// A session change no component raises; a stored row of it is read back
    /// as a session event.
    SessionChanged = 1,
    /// The session is about to log out and delete the user's local record.
    UserRemoved = 2,
    /// Synchronisation started (a pass or the event pump took up work).
    SyncStarted = 3,
    /// Synchronisation finished (a pass ended or the pump ran idle).
    SyncFinished = 4,
    /// The pump stored the current version text after its version check.
    VersionChanged = 6,

    // ContactEvent -----------------------------------------------------------
    /// Contacts saved or added (with their records).
    ContactsSaved = 15,
    /// Contacts deleted (with their identities).
    ContactsRemoved = 16,

    // LegalsEvent ------------------------------------------------------------
    /// The stored initials image changed.
    InitialsChanged = 32,
    /// The stored signature image changed.
    SignatureChanged = 33,

    // DocumentEvent and its sub-classes --------------------------------------
    /// A document or folder was created here or reached this device.
    DocumentAdded = 64,
    /// A document was removed (DocumentRemoveEvent).
    DocumentRemoved = 65,
    /// A restore pushed the document's waiting rows and none is left.
    DocumentRestored = 66,
    /// The list of documents changed as a whole: listeners query it again.
    /// No kernel component raises it.
    DocumentListChanged = 67,
    /// The document's name changed.
    DocumentRenamed = 68,
    /// The document changed as a whole: listeners read all of it again. No
    /// kernel component raises it.
    DocumentChanged = 69,
    /// The document's own file (its PDF) was downloaded.
    DocumentDownloaded = 70,
    /// Progress of that download (DocumentProgressEvent).
    DocumentDownloadProgress = 71,
    /// Outcome of that download (DocumentResultEvent).
    DocumentDownloadFinished = 72,
    /// The document's preview image was downloaded.
    PreviewDownloaded = 73,
    /// The download of the preview image failed.
    PreviewDownloadFailed = 74,
    /// The document's preview file changed on the server.
    PreviewChanged = 75,
    /// The document's content is to be uploaded (queued for the server);
    /// broadcast when the upload was accepted and when the document's queued
    /// rows have all been delivered.
    DocumentUploaded = 76,
    /// Progress of the content upload (DocumentProgressEvent).
    DocumentUploadProgress = 77,
    /// The content upload, or a push for the document, failed.
    DocumentUploadFailed = 78,
    /// The document's new preview image is to be uploaded (queued); also
    /// broadcast when its upload was accepted.
    PreviewUploaded = 79,
    /// The upload of the preview image failed.
    PreviewUploadFailed = 80,
    /// A field's image was uploaded (DocumentAnnotationEvent).
    FieldImageUploaded = 81,
    /// A field's image upload failed (DocumentAnnotationEvent).
    FieldImageUploadFailed = 82,
    /// A field (annotation) was placed (DocumentAnnotationEvent).
    FieldAdded = 83,
    /// A field changed or its image was downloaded (DocumentAnnotationEvent).
    FieldChanged = 84,
    /// A field was removed (DocumentAnnotationEvent).
    FieldRemoved = 85,
    /// A participant was invited (DocumentParticipantEvent).
    ParticipantInvited = 86,
    /// A participant's record or status changed (DocumentParticipantEvent).
    ParticipantChanged = 87,
    /// A participant was removed (DocumentParticipantEvent).
    ParticipantRemoved = 88,
    /// The signed-in user read the document.
    DocumentRead = 89,
    /// The document moved on to its next state (sent, signed, archived...).
    DocumentStateChanged = 90,
    /// The document's own property fields changed
    /// (DocumentFieldsUpdateEventImpl).
    DocumentPropertiesChanged = 91,
    /// The document's sign order changed.
    SignOrderChanged = 92,
    /// The document was saved here; nothing goes to the server for it.
    DocumentSaved = 93,
    /// The document moved to another folder (DocumentChangeParentEvent).
    DocumentMoved = 94,
    /// A participant's own fields (first and last name) changed
    /// (DocumentParticipantEvent).
    ParticipantFieldsChanged = 95,

    // FileEvent and FileProgressEvent ----------------------------------------
    /// A file was downloaded and stored.
    FileDownloaded = 256,
    /// Progress of a download (FileProgressEvent).
    FileDownloadProgress = 257,
    /// A download failed.
    FileDownloadFailed = 258,
    /// A file is to be uploaded (queued); also broadcast when an upload was
    /// accepted.
    FileUploaded = 259,
    /// Progress of an upload (FileProgressEvent).
    FileUploadProgress = 260,
    /// An upload failed.
    FileUploadFailed = 261,
    /// A file is to be deleted from the server (queued).
    FileDeleted = 262,
};

} // namespace CQ::EventKind
