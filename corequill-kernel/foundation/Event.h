#pragma once

#include "foundation/EventKind.h"

#include <cstdint>

namespace CQ {

/// Base of everything the kernel reports to its listeners. Events are
/// immutable after construction and may be read from any thread.
///
/// A listener reads info().eventType and converts the reference to the
/// interface that carries that kind (see eventFamily()).
class Event
{
public:
    struct Info
    {
        /// 0 for an event made on this device; otherwise the events table's
        /// row or the server's event identifier.
        std::int64_t eventID = 0;
        /// The event kind (EventKind).
        std::int32_t eventType = 0;

        friend constexpr bool operator==(const Info& a, const Info& b) noexcept
        {
            return a.eventID == b.eventID && a.eventType == b.eventType;
        }
        friend constexpr bool operator!=(const Info& a, const Info& b) noexcept { return !(a == b); }
    };

    virtual ~Event() = default;

    virtual const Info& info() const noexcept { return m_info; }
    /// Fixed by the event's maker; false unless the kind's class stores one.
    virtual bool flag() const noexcept { return false; }

protected:
    explicit Event(const Info& info) noexcept
        : m_info(info)
    {}
    Event(const Event&) = default;
    Event& operator=(const Event&) = delete;

private:
    Info m_info;
};

/// The class that carries each event kind.
enum class EventFamily
{
    Unknown,
    /// SessionEvent: SessionChanged, UserRemoved, SyncStarted, SyncFinished,
    /// VersionChanged.
    Session,
    /// ContactEvent: ContactsSaved, ContactsRemoved.
    Contact,
    /// LegalsEvent: InitialsChanged, SignatureChanged.
    Legals,
    /// DocumentEvent: DocumentAdded, DocumentRestored, DocumentListChanged,
    /// DocumentRenamed, DocumentChanged, DocumentDownloaded,
    /// PreviewDownloaded, PreviewDownloadFailed, PreviewChanged,
    /// DocumentUploaded, DocumentUploadFailed, PreviewUploaded,
    /// PreviewUploadFailed, DocumentRead, DocumentStateChanged,
    /// SignOrderChanged, DocumentSaved.
    Document,
    /// DocumentRemoveEvent: DocumentRemoved.
    DocumentRemove,
    /// DocumentProgressEvent: DocumentDownloadProgress, DocumentUploadProgress.
    DocumentProgress,
    /// DocumentResultEvent: DocumentDownloadFinished.
    DocumentResult,
    /// DocumentAnnotationEvent: FieldImageUploaded, FieldImageUploadFailed,
    /// FieldAdded, FieldChanged, FieldRemoved.
    DocumentAnnotation,
    /// DocumentParticipantEvent: ParticipantInvited, ParticipantChanged,
    /// ParticipantRemoved, ParticipantFieldsChanged.
    DocumentParticipant,
    /// DocumentFieldsUpdateEventImpl: DocumentPropertiesChanged.
    DocumentFieldsUpdate,
    /// DocumentChangeParentEvent: DocumentMoved.
    DocumentChangeParent,
    /// FileEvent: FileDownloaded, FileDownloadFailed, FileUploaded,
    /// FileUploadFailed, FileDeleted.
    File,
    /// FileProgressEvent: FileDownloadProgress, FileUploadProgress.
    FileProgress,
};

EventFamily eventFamily(std::int32_t kind) noexcept;

} // namespace CQ
