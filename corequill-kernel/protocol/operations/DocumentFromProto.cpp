/*
 * Turns a server document message into a new DocumentImpl with its participants, content record
 * and annotations. documentFromProto() wraps build(), which settles the state word first, then the
 * keys, then the participants, and last the fields, because deciphering a text needs the plain key
 * and a name field needs its participant already listed. Values gather in local copies of the
 * records and go back through the setters at the end; the wrapped key and the page count are
 * stored earlier.
 */
#include "protocol/operations/DocumentFromProto.h"

#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/ObjectIDHash.h"
#include "foundation/Crypto.h"
#include "foundation/Log.h"
#include "protocol/ProtoConversions.h"
#include "records/AnnotationData.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace CQ {

namespace {

// The state word the message describes; none for a message without state
// and type, or with a state the kernel does not know.
std::optional<Document::State> stateWord(const corequill::Document& message)
{
    if (!message.has_state() && !message.has_document_type())
        return std::nullopt;
    const std::int32_t state = message.state();
    const Document::State folder = state == corequill::STATE_FOLDER ? Document::FolderFlag : 0;
    // One of these three types decides the word by itself, and `state` adds at most the folder
    // bit: a template whose state is STATE_FOLDER gives StateTemplate | FolderFlag. The range
    // check further down concerns the other types only.
    switch (message.document_type()) {
    case corequill::TYPE_TEMPLATE:
        return Document::StateTemplate | folder;
    case corequill::TYPE_ARCHIVE:
        return Document::StateArchived | folder;
    case corequill::TYPE_DELETED:
        return Document::StateDeleted | folder;
    default:
        break;
    }
    if (state < corequill::STATE_CREATING || state > corequill::STATE_FOLDER)
        return std::nullopt;
    // STATE_FOLDER is a message value, not a state word, so it is swapped for the flag; a lower
    // state such as 3 passes through as 3.
    return folder != 0 ? folder : static_cast<Document::State>(state);
}

// Who a participant entry names: the e-mail of an entry the server marks as
// known by e-mail only, else the user number.
DocumentParticipant::ID identityOf(const corequill::DocumentUser& user)
{
    // The e-mail wins even when the entry also has a user number. A Level_Red entry with an empty
    // e-mail falls through to its number, and an entry with neither gives a default-constructed
    // identity.
    if (user.level() == corequill::Level_Red && !user.email().empty())
        return DocumentParticipant::ID::fromEmail(user.email());
    if (user.has_user_id())
        return DocumentParticipant::ID::fromUser(user.user_id());
    return {};
}

// The low 32 bits of a page count, as the content record keeps it.
std::int32_t pageCountOf(std::int64_t value)
{
    // Going through unsigned types keeps the low bits without signed overflow: 4294967299 (2^32 +
    // 3) gives 3, and 4294967295 gives -1. The result can therefore be negative, and build()
    // passes it through boundedPageCount() before use.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFU));
}

// The annotations of a message, by page; a field identifier stays on one
// page only.
class PageMapBuilder
{
public:
    // Files the annotation under `page` and first takes out an earlier one with the same
    // identifier. If field A came on page 2 and comes again on page 5, page 2 loses it and
    // m_pageOf then says 5. Both maps must change together, or a third occurrence would be erased
    // from the wrong page.
    void place(std::uint32_t page, const std::shared_ptr<AnnotationImpl>& annotation)
    {
        const Object::ID id = annotation->data().id;
        const auto earlier = m_pageOf.find(id);
        if (earlier != m_pageOf.end())
            m_pages[earlier->second].erase(id);
        m_pages[page][id] = annotation;
        m_pageOf[id] = page;
    }

    // Moves the pages out but leaves m_pageOf as it was, so this is the last call on a builder.
    AnnotationStoreData take() { return std::move(m_pages); }

private:
    AnnotationStoreData m_pages;
    std::unordered_map<Object::ID, std::uint32_t, ObjectIDHash> m_pageOf;
};

std::shared_ptr<DocumentImpl> build(const corequill::Document& message)
{
    const std::optional<Document::State> state = stateWord(message);
    if (!state || *state == Document::StateDeleted || message.encryption_key().empty())
        return {};

    const std::shared_ptr<DocumentImpl> document = DocumentImpl::create(Document::ID());
    if (!document)
        return {};
    // A working copy: changes to it reach the document only through setData().
    DocumentData data = document->data();
    if (message.has_document_id())
        data.documentID = idFromProto(message.document_id());
    if (message.has_parent_id())
        data.parentID = idFromProto(message.parent_id());
    // With the plain key empty and the wrapped one set, the key used below comes from this
    // message.
    data.encryptionKey.clear();
    data.wrappedKey = message.encryption_key();
    data.state = *state;
    if (message.has_share_id())
        data.shareID = message.share_id();
    // Stored before the unwrapping, since syncEncryptionKeys() works on the document's own record
    // and not on this local copy.
    document->setData(data);
    // Without the user's private key the plain key stays empty; the texts
    // below then read as empty.
    (void)document->syncEncryptionKeys();
    // Read again to pick up the unwrapped key; without this the final setData() would write the
    // empty key back over it.
    data = document->data();
    // A reference into `data`, so `data` must not be replaced as a whole, nor its key changed,
    // while the fields are being read.
    const std::string& key = data.encryptionKey;

    const auto participants = document->getParticipantManagerImpl();
    DocumentParticipantManagerData people = participants->data();
    for (const corequill::DocumentUser& user : message.participants()) {
        DocumentParticipant record;
        participantFromProto(user, record);
        // Set after participantFromProto(), so the identity chosen here is the one that stays.
        record.id = identityOf(user);
        if (record.role == DocumentParticipant::RoleAuthor)
            people.author = std::move(record);
        else
            people.participants.push_back(std::move(record));
    }
    people.signOrder = message.sign_order() != 0;

    const auto content = document->getContentImpl();
    const auto store = content->getAnnotationStoreImpl();
    DocumentContentData contentData = content->data();
    PageMapBuilder pages;
    for (const corequill::DocumentField& field : message.fields()) {
        const Object::ID fieldID = idFromProto(field.field_id());
        switch (field.field_type()) {
        case corequill::PROPERTY_NAME:
            data.nameFieldID = fieldID;
            data.name = Crypto::decryptText(field.string_data(), key);
            break;
        case corequill::PROPERTY_NOTE:
            data.noteFieldID = fieldID;
            data.note = Crypto::decryptText(field.string_data(), key);
            break;
        case corequill::PROPERTY_CREATION_DATE:
            data.creationDateFieldID = fieldID;
            data.creationDate = field.timestamp_data();
            break;
        case corequill::PROPERTY_UPDATE_DATE:
            data.updateDateFieldID = fieldID;
            data.updateDate = field.timestamp_data();
            break;
        case corequill::PROPERTY_PREVIEW:
            data.previewFieldID = fieldID;
            data.previewFileID = idFromProto(field.file_id());
            break;
        case corequill::CONTENT_PDF:
            contentData.pdfFieldID = fieldID;
            contentData.pdfFileID = idFromProto(field.file_id());
            break;
        case corequill::CONTENT_PDF_PAGES:
            contentData.pagesFieldID = fieldID;
            contentData.pageCount = pageCountOf(field.integer_data());
            // The record and the annotation store must hold the same count, so the bound is
            // applied before either gets it.
            if (const auto bounded = boundedPageCount(contentData.pageCount);
                bounded != contentData.pageCount) {
                Log::warning("documents", "document " + data.documentID.toString() + ": page count " +
                                              std::to_string(contentData.pageCount) +
                                              " from the server taken as " + std::to_string(bounded));
                contentData.pageCount = bounded;
            }
            store->setPageCount(static_cast<std::uint32_t>(contentData.pageCount));
            break;
        case corequill::CONTENT_PDF_PWD:
            contentData.passwordFieldID = fieldID;
            contentData.password = Crypto::decryptText(field.string_data(), key);
            break;
        case corequill::ANNOTATION_SIGNATURE:
        case corequill::ANNOTATION_INITIALS:
        case corequill::ANNOTATION_TEXT:
        case corequill::ANNOTATION_DATE:
        case corequill::ANNOTATION_CHECKBOX:
        case corequill::ANNOTATION_FREEPAINT: {
            const std::int32_t kind = annotationTypeFromFieldType(field.field_type());
            const auto annotation = AnnotationImpl::createByType(fieldID, kind, document);
            AnnotationData record = annotation->data();
            // Page 0 is where the annotation lands when annotationFromField() sets no page.
            std::int32_t page = 0;
            // A field whose data does not read keeps what was read before.
            (void)annotationFromField(field, key, page, record);
            annotation->setData(record);
            pages.place(static_cast<std::uint32_t>(page), annotation);
            break;
        }
        case corequill::PROPERTY_FIRST_NAME:
        case corequill::PROPERTY_LAST_NAME: {
            // Only names of participants known by e-mail are taken; the
            // others come from the address book.
            if (!field.has_assigned_email())
                break;
            // Only the list is searched, not `people.author`. A name without a matching entry is
            // dropped, and a later field of the same type replaces the earlier name.
            const auto entry = findParticipant(DocumentParticipant::ID::fromEmail(field.assigned_email()),
                                               people.participants);
            if (entry != people.participants.end())
                entry->fields[field.field_type()] =
                    DocumentParticipant::Field(fieldID, Crypto::decryptText(field.string_data(), key));
            break;
        }
        default:
            break;
        }
    }

    // The document's record now goes back with the plain key and the properties read from the
    // fields.
    document->setData(data);
    content->setData(contentData);
    store->setData(pages.take());
    // Sorted once the name fields are in and before the manager receives the list.
    sortParticipants(people.participants);
    participants->setData(people);
    return document;
}

} // namespace

std::shared_ptr<DocumentImpl> documentFromProto(const corequill::Document& message) noexcept
{
    // The function is noexcept, so an exception leaving it would end the process. Caught here, it
    // becomes the same empty result as a refused message, and the half-filled document is not
    // handed out.
    try {
        return build(message);
    } catch (...) {
        return {};
    }
}

} // namespace CQ
