/*
 * Carries news of session, stored image, contact and file changes to listeners as small read-only
 * objects. Each kind is split into an abstract interface, which a receiver reads, and a final
 * class, which a maker fills through its constructor. The Info given there goes on to the Event
 * base, and the payload has no setters, so it stays as constructed. Accessors return references
 * into the event, so a receiver that needs the data after the event is gone must copy it, or clone
 * the event where its interface offers that.
 */
#pragma once

#include "foundation/Event.h"
#include "foundation/Object.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"

#include <memory>
#include <vector>

namespace CQ {

/// Session changes (SessionChanged, UserRemoved, SyncStarted, SyncFinished,
/// VersionChanged). Carries nothing beyond its kind.
class SessionEvent : public Event
{
public:
    // Lets a holder of the interface copy the event without knowing the concrete class; the caller
    // owns the result.
    virtual std::unique_ptr<SessionEvent> clone() const = 0;

protected:
    using Event::Event;
};

class SessionEventImpl final : public SessionEvent
{
public:
    explicit SessionEventImpl(const Info& info) noexcept
        : SessionEvent(info)
    {}
    // The class is final, so *this is the complete object and the copy cannot slice off derived
    // data.
    std::unique_ptr<SessionEvent> clone() const override { return std::make_unique<SessionEventImpl>(*this); }
};

/// The stored initials (InitialsChanged) or signature (SignatureChanged) image
/// changed.
class LegalsEvent : public Event
{
public:
    virtual std::unique_ptr<LegalsEvent> clone() const = 0;

protected:
    using Event::Event;
};

class LegalsEventImpl final : public LegalsEvent
{
public:
    explicit LegalsEventImpl(const Info& info) noexcept
        : LegalsEvent(info)
    {}
    std::unique_ptr<LegalsEvent> clone() const override { return std::make_unique<LegalsEventImpl>(*this); }
};

/// Contacts saved or added (ContactsSaved, with their records) or deleted
/// (ContactsRemoved, with their identities). The other list is empty.
class ContactEvent : public Event
{
public:
    virtual std::unique_ptr<ContactEvent> clone() const = 0;
    virtual const std::vector<ContactInfo>& contacts() const noexcept = 0;
    virtual const std::vector<DocumentParticipant::ID>& participants() const noexcept = 0;

protected:
    using Event::Event;
};

// One class serves both kinds of news: the constructor chosen decides which list is filled, and
// the other stays empty. Nothing here checks that the kind in Info matches the list, so the maker
// must pair them.
class ContactEventImpl final : public ContactEvent
{
public:
    // The lists are taken by value and moved in, so a caller that passes a temporary or moves its
    // vector avoids copying the records. An untyped {} as second argument would fit both
    // constructors and not compile; name the vector type.
    ContactEventImpl(const Info& info, std::vector<ContactInfo> contacts, bool flag = false)
        : ContactEvent(info)
        , m_contacts(std::move(contacts))
        , m_flag(flag)
    {}
    ContactEventImpl(const Info& info, std::vector<DocumentParticipant::ID> participants, bool flag = false)
        : ContactEvent(info)
        , m_participants(std::move(participants))
        , m_flag(flag)
    {}

    bool flag() const noexcept override { return m_flag; }
    // Copies the list and the flag too, so the clone stays valid after the original is destroyed.
    std::unique_ptr<ContactEvent> clone() const override { return std::make_unique<ContactEventImpl>(*this); }
    const std::vector<ContactInfo>& contacts() const noexcept override { return m_contacts; }
    const std::vector<DocumentParticipant::ID>& participants() const noexcept override
    {
        return m_participants;
    }

private:
    std::vector<ContactInfo> m_contacts;
    std::vector<DocumentParticipant::ID> m_participants;
    bool m_flag = false;
};

/// A file of the file store changed (FileDownloaded, FileDownloadFailed,
/// FileUploaded, FileUploadFailed, FileDeleted).
class FileEvent : public Event
{
public:
    virtual const Object::ID& fileID() const noexcept = 0;
    /// The document the file belongs to, where the maker knows it; else zero.
    virtual const Object::ID& documentID() const noexcept = 0;

protected:
    using Event::Event;
};

// Holds its own copies of both identities, so the arguments need not outlive the constructor call.
class FileEventImpl final : public FileEvent
{
public:
    FileEventImpl(const Info& info, const Object::ID& fileID, const Object::ID& documentID = {}) noexcept
        : FileEvent(info)
        , m_fileID(fileID)
        , m_documentID(documentID)
    {}

    const Object::ID& fileID() const noexcept override { return m_fileID; }
    const Object::ID& documentID() const noexcept override { return m_documentID; }

private:
    Object::ID m_fileID;
    Object::ID m_documentID;
};

/// Progress of a download (FileDownloadProgress) or an upload
/// (FileUploadProgress), 0 to 1.
class FileProgressEvent : public FileEvent
{
public:
    virtual float progress() const noexcept = 0;

protected:
    using FileEvent::FileEvent;
};

// Derives from the interface and not from FileEventImpl, which is final, and therefore stores both
// identities itself. It is still a FileEvent, so code that tests for that type matches progress
// events as well.
class FileProgressEventImpl final : public FileProgressEvent
{
public:
    // The progress is stored as given, without clamping: the maker must keep it within 0 to 1, for
    // example 0.25 after 1 of 4 MB.
    FileProgressEventImpl(const Info& info, const Object::ID& fileID, const Object::ID& documentID,
                          float progress) noexcept
        : FileProgressEvent(info)
        , m_fileID(fileID)
        , m_documentID(documentID)
        , m_progress(progress)
    {}

    const Object::ID& fileID() const noexcept override { return m_fileID; }
    const Object::ID& documentID() const noexcept override { return m_documentID; }
    float progress() const noexcept override { return m_progress; }

private:
    Object::ID m_fileID;
    Object::ID m_documentID;
    float m_progress = 0;
};

} // namespace CQ
