#pragma once

#include <cstdint>

/// The `event_type` values of the server's event stream (EventInfo). Each
/// value is the number the server sends; it never changes. The names are
/// plain enumerators so that a type read from the wire (a std::int32_t)
/// compares with them directly.
namespace CQ::ServerEventType {

enum : std::int32_t
{
    /// A file of a document (its PDF, preview or a field's image) was uploaded.
    FileUploaded = 189,
    /// The user's signature or initials image changed.
    LegalsChanged = 192,
    /// The user's contacts were saved on another device.
    ContactsSaved = 201,
    /// The user's contacts were removed on another device.
    ContactsRemoved = 202,
    /// A document was created.
    DocumentCreated = 601,
    /// A document changed (its state or its participants' statuses).
    DocumentChanged = 602,
    /// A participant was added to a document.
    ParticipantAdded = 603,
    /// A document was removed.
    DocumentRemoved = 604,
    /// A document was read by a participant.
    DocumentRead = 605,
    /// A field of a document was deleted.
    FieldDeleted = 606,
    /// A participant of a document changed.
    ParticipantChanged = 607,
    /// A participant was removed from a document.
    ParticipantRemoved = 608,
    /// A field (a property of the document, a participant's name or an
    /// annotation) changed.
    FieldChanged = 609,
    /// The sign order of a document changed.
    SignOrderChanged = 610,
    /// A document moved to another folder.
    ParentChanged = 611,
    /// A document was copied.
    DocumentCopied = 612,
};

} // namespace CQ::ServerEventType
