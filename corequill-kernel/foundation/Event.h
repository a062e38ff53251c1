#pragma once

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
        /// The event kind.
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
    Session,              ///< 1-4, 6: SessionEvent
    Contact,              ///< 15, 16: ContactEvent
    Legals,               ///< 32 initials image, 33 signature image: LegalsEvent
    Document,             ///< 64, 66-70, 73-76, 78-80, 89, 90, 92, 93: DocumentEvent
    DocumentRemove,       ///< 65: DocumentRemoveEvent
    DocumentProgress,     ///< 71, 77: DocumentProgressEvent
    DocumentResult,       ///< 72: DocumentResultEvent
    DocumentAnnotation,   ///< 81-85: DocumentAnnotationEvent
    DocumentParticipant,  ///< 86-88, 95: DocumentParticipantEvent
    DocumentFieldsUpdate, ///< 91: DocumentFieldsUpdateEventImpl
    DocumentChangeParent, ///< 94: DocumentChangeParentEvent
    File,                 ///< 256, 258, 259, 261, 262: FileEvent
    FileProgress,         ///< 257, 260: FileProgressEvent
};

EventFamily eventFamily(std::int32_t kind) noexcept;

} // namespace CQ
