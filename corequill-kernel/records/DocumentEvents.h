#pragma once

#include "foundation/Event.h"
#include "records/ContactInfo.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"

#include <bitset>
#include <memory>
#include <string>

namespace CQ {

/// A change of one document. participant() names the user on whose behalf
/// the event was made (the no-participant value for events read back from
/// the events table).
class DocumentEvent : public Event
{
public:
    virtual const Document::ID& documentID() const noexcept = 0;
    virtual const DocumentParticipant::ID& participant() const noexcept = 0;
    virtual std::unique_ptr<DocumentEvent> clone() const = 0;

protected:
    using Event::Event;
};

/// Shared storage of the document event classes: the document and the acting
/// participant. The concrete classes add their own fields.
template <class Interface>
class DocumentEventBase : public Interface
{
public:
    const Document::ID& documentID() const noexcept override { return m_documentID; }
    const DocumentParticipant::ID& participant() const noexcept override { return m_participant; }

protected:
    DocumentEventBase(const Event::Info& info, const Document::ID& documentID,
                      DocumentParticipant::ID participant)
        : Interface(info)
        , m_documentID(documentID)
        , m_participant(std::move(participant))
    {}

private:
    Document::ID m_documentID;
    DocumentParticipant::ID m_participant;
};

class DocumentEventImpl : public DocumentEventBase<DocumentEvent>
{
public:
    DocumentEventImpl(const Info& info, const Document::ID& documentID, DocumentParticipant::ID participant,
                      bool flag = false)
        : DocumentEventBase(info, documentID, std::move(participant))
        , m_flag(flag)
    {}

    bool flag() const noexcept override { return m_flag; }
    std::unique_ptr<DocumentEvent> clone() const override
    {
        return std::make_unique<DocumentEventImpl>(*this);
    }

private:
    bool m_flag = false;
};

/// The document's own property fields changed (DocumentPropertiesChanged). Bits: 0 name,
/// 1 note, 2 creation time, 3 update time, 4 preview, 5 content file.
class DocumentFieldsUpdateEventImpl final : public DocumentEventImpl
{
public:
    using Fields = std::bitset<6>;
    static constexpr std::size_t NameField = 0;
    static constexpr std::size_t NoteField = 1;
    static constexpr std::size_t CreationDateField = 2;
    static constexpr std::size_t UpdateDateField = 3;
    static constexpr std::size_t PreviewField = 4;
    static constexpr std::size_t ContentField = 5;

    DocumentFieldsUpdateEventImpl(const Info& info, const Document::ID& documentID,
                                  DocumentParticipant::ID participant, Fields fields, bool flag = false)
        : DocumentEventImpl(info, documentID, std::move(participant), flag)
        , m_fields(fields)
    {}

    std::unique_ptr<DocumentEvent> clone() const override
    {
        return std::make_unique<DocumentFieldsUpdateEventImpl>(*this);
    }
    Fields fields() const noexcept { return m_fields; }

private:
    Fields m_fields;
};

/// A document removed (DocumentRemoved), with its name at that time and the contact
/// record of whoever removed it (empty for local removals).
class DocumentRemoveEvent : public DocumentEvent
{
public:
    virtual const std::string& name() const noexcept = 0;
    virtual const ContactInfo& contact() const noexcept = 0;

protected:
    using DocumentEvent::DocumentEvent;
};

class DocumentRemoveEventImpl final : public DocumentEventBase<DocumentRemoveEvent>
{
public:
    DocumentRemoveEventImpl(const Info& info, const Document::ID& documentID, std::string name,
                            DocumentParticipant::ID participant, ContactInfo contact)
        : DocumentEventBase(info, documentID, std::move(participant))
        , m_name(std::move(name))
        , m_contact(std::move(contact))
    {}

    std::unique_ptr<DocumentEvent> clone() const override
    {
        return std::make_unique<DocumentRemoveEventImpl>(*this);
    }
    const std::string& name() const noexcept override { return m_name; }
    const ContactInfo& contact() const noexcept override { return m_contact; }

private:
    std::string m_name;
    ContactInfo m_contact;
};

/// Outcome of the download of a document's own file
/// (DocumentDownloadFinished).
class DocumentResultEvent : public DocumentEvent
{
public:
    virtual std::int32_t result() const noexcept = 0;

protected:
    using DocumentEvent::DocumentEvent;
};

class DocumentResultEventImpl final : public DocumentEventBase<DocumentResultEvent>
{
public:
    DocumentResultEventImpl(const Info& info, const Document::ID& documentID, std::int32_t result,
                            DocumentParticipant::ID participant)
        : DocumentEventBase(info, documentID, std::move(participant))
        , m_result(result)
    {}

    std::unique_ptr<DocumentEvent> clone() const override
    {
        return std::make_unique<DocumentResultEventImpl>(*this);
    }
    std::int32_t result() const noexcept override { return m_result; }

private:
    std::int32_t m_result = 0;
};

/// Progress of the download (DocumentDownloadProgress) or upload
/// (DocumentUploadProgress) of a document's own
/// file, 0 to 1.
class DocumentProgressEvent : public DocumentEvent
{
public:
    virtual float progress() const noexcept = 0;

protected:
    using DocumentEvent::DocumentEvent;
};

class DocumentProgressEventImpl final : public DocumentEventBase<DocumentProgressEvent>
{
public:
    DocumentProgressEventImpl(const Info& info, const Document::ID& documentID, float progress,
                              DocumentParticipant::ID participant)
        : DocumentEventBase(info, documentID, std::move(participant))
        , m_progress(progress)
    {}

    std::unique_ptr<DocumentEvent> clone() const override
    {
        return std::make_unique<DocumentProgressEventImpl>(*this);
    }
    float progress() const noexcept override { return m_progress; }

private:
    float m_progress = 0;
};

/// A change of one annotation field (FieldImageUploaded,
/// FieldImageUploadFailed, FieldAdded, FieldChanged, FieldRemoved).
class DocumentAnnotationEvent : public DocumentEvent
{
public:
    virtual const Object::ID& annotationID() const noexcept = 0;

protected:
    using DocumentEvent::DocumentEvent;
};

class DocumentAnnotationEventImpl final : public DocumentEventBase<DocumentAnnotationEvent>
{
public:
    DocumentAnnotationEventImpl(const Info& info, const Document::ID& documentID,
                                const Object::ID& annotationID, DocumentParticipant::ID participant,
                                bool flag = false)
        : DocumentEventBase(info, documentID, std::move(participant))
        , m_annotationID(annotationID)
        , m_flag(flag)
    {}

    bool flag() const noexcept override { return m_flag; }
    std::unique_ptr<DocumentEvent> clone() const override
    {
        return std::make_unique<DocumentAnnotationEventImpl>(*this);
    }
    const Object::ID& annotationID() const noexcept override { return m_annotationID; }

private:
    Object::ID m_annotationID;
    bool m_flag = false;
};

/// A participant of the document invited (ParticipantInvited), updated
/// (ParticipantChanged), removed (ParticipantRemoved) or whose fields changed
/// (ParticipantFieldsChanged). participantID() is the participant concerned;
/// participant() the one on whose behalf the event was made.
class DocumentParticipantEvent : public DocumentEvent
{
public:
    virtual DocumentParticipant::ID participantID() const = 0;

protected:
    using DocumentEvent::DocumentEvent;
};

class DocumentParticipantEventImpl final : public DocumentEventBase<DocumentParticipantEvent>
{
public:
    DocumentParticipantEventImpl(const Info& info, const Document::ID& documentID,
                                 DocumentParticipant::ID participantID, DocumentParticipant::ID participant)
        : DocumentEventBase(info, documentID, std::move(participant))
        , m_participantID(std::move(participantID))
    {}

    std::unique_ptr<DocumentEvent> clone() const override
    {
        return std::make_unique<DocumentParticipantEventImpl>(*this);
    }
    DocumentParticipant::ID participantID() const override { return m_participantID; }

private:
    DocumentParticipant::ID m_participantID;
};

/// The document moved to another folder (DocumentMoved).
class DocumentChangeParentEvent : public DocumentEvent
{
public:
    virtual const Document::ID& parentID() const noexcept = 0;

protected:
    using DocumentEvent::DocumentEvent;
};

/// The flag is set when the move was applied from the server's word rather
/// than made by the user.
class DocumentChangeParentEventImpl final : public DocumentEventBase<DocumentChangeParentEvent>
{
public:
    DocumentChangeParentEventImpl(const Info& info, const Document::ID& documentID,
                                  const Document::ID& parentID, DocumentParticipant::ID participant,
                                  bool flag = false)
        : DocumentEventBase(info, documentID, std::move(participant))
        , m_parentID(parentID)
        , m_flag(flag)
    {}

    bool flag() const noexcept override { return m_flag; }
    std::unique_ptr<DocumentEvent> clone() const override
    {
        return std::make_unique<DocumentChangeParentEventImpl>(*this);
    }
    const Document::ID& parentID() const noexcept override { return m_parentID; }

private:
    Document::ID m_parentID;
    bool m_flag = false;
};

} // namespace CQ
