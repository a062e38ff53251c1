// The operations on whole documents and folders: listing and reading them,
// creating them on the server with everything they hold, moving, deleting
// and advancing them, and sending their own property fields.
//
// What a request needs from the document model is copied through the
// model's getters (each takes one record mutex for the copy), so no model
// lock is held while a request travels.

#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/ModelContext.h"
#include "foundation/Crypto.h"
#include "foundation/EventKind.h"
#include "foundation/Log.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ProtoRequest.h"
#include "protocol/operations/DocumentFromProto.h"
#include "protocol/operations/OperationsDetail.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/DocumentEvents.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "sync/ProtoEventer.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CQ {

namespace {

// The property-mask bits of updateDocumentFields().
constexpr int NameBit = 0x1;
constexpr int NoteBit = 0x2;
constexpr int CreationDateBit = 0x4;
constexpr int UpdateDateBit = 0x8;
constexpr int PreviewBit = 0x10;
constexpr int ContentBit = 0x20;
// The bits whose fields carry enciphered texts.
constexpr int TextBits = NameBit | NoteBit | ContentBit;
constexpr int AllFields = 0x3F;
// After a pending creation the server keeps the creation time and content
// it already has.
constexpr int PendingCreationFields = NameBit | NoteBit | UpdateDateBit | PreviewBit;

using OperationsDetail::availableContentKey;
using OperationsDetail::findDocument;
using OperationsDetail::noKeyStatus;
using OperationsDetail::requestStatus;

corequill::DocumentField& addField(google::protobuf::RepeatedPtrField<corequill::DocumentField>& fields,
                                   const Object::ID& fieldID, corequill::FieldType type,
                                   corequill::FieldFlag flags, const DocumentParticipant::ID& owner)
{
    corequill::DocumentField& field = *fields.Add();
    idToProto(fieldID, *field.mutable_field_id());
    field.set_field_type(type);
    field.set_field_flags(flags);
    setFieldOwner(owner, field);
    return field;
}

// An enciphered text; the empty text stays empty.
std::string encipher(const std::string& text, const std::string& key)
{
    return text.empty() ? std::string() : Crypto::encryptText(text, key);
}

// Fills a document or folder creation request.
template <class Body>
void describeCreation(Body& body, const DocumentData& data)
{
    idToProto(data.documentID, *body.mutable_document_id());
    if (!data.parentID.isZero())
        idToProto(data.parentID, *body.mutable_parent_id());
    body.set_encryption_key(data.wrappedKey);
    body.set_document_type(documentStateToProto(data.state).type);
}

// The share identifier and parent of a creation reply; empty and zero when
// absent.
template <class Body>
std::pair<std::string, Document::ID> createdAs(const ProtoRequest& request)
{
    const auto* reply = request.replyBodyAs<Body>();
    if (!reply)
        return {};
    return {reply->share_id(), reply->has_parent_id() ? idFromProto(reply->parent_id()) : Document::ID()};
}

// The first entry's document of an information reply, when the exchange gave
// Ok and so did the entry (an entry without a document gives the empty
// message); null otherwise.
template <class Body>
const corequill::Document* acceptedDocument(const ProtoRequest& request, int status)
{
    if (status != ReplyStatus::Ok)
        return nullptr;
    const auto* reply = request.replyBodyAs<Body>();
    if (!reply || reply->documents_size() == 0 || reply->documents(0).error_code() != ReplyStatus::Ok)
        return nullptr;
    return &reply->documents(0).document();
}

// The server's description of the document, asked for with `request` (which
// holds the reply); null without a token or an accepted entry. `status`, when
// given, receives Ok with a description, else the exchange's status, or the
// entry's code when the exchange gave Ok.
const corequill::Document* describedDocument(ProtoKernel& kernel, ProtoRequest& request,
                                             const Document::ID& documentID, int* status = nullptr)
{
    int answered = ReplyStatus::BadInput;
    const corequill::Document* document = nullptr;
    if (!documentID.isZero() && !kernel.sessionToken(false).empty()) {
        request.init(corequill::CQ_DOCUMENT_INFO);
        idToProto(documentID,
                  *request.requestBodyAs<corequill::DocumentInfoRequest>()->add_document_id_list());
        answered = kernel.exchange(request);
        document = acceptedDocument<corequill::DocumentInfoResponse>(request, answered);
        if (!document && answered == ReplyStatus::Ok) {
            const auto* reply = request.replyBodyAs<corequill::DocumentInfoResponse>();
            answered = reply && reply->documents_size() > 0 ? reply->documents(0).error_code()
                                                            : ReplyStatus::NoItemResult;
        }
    } else if (!documentID.isZero()) {
        answered = ReplyStatus::Unauthorized;
    }
    if (status)
        *status = answered;
    return document;
}

// The property-mask bits of what a creation sends that the server's
// description lacks: the creation date and the content (the PDF naming its
// file, the page count, the password), each sent as the first answer would
// have had them sent. A document without a password here has what a
// server that leaves out an empty field holds: an empty password goes out
// as an empty text, and a reader takes a missing one as none.
int fieldsTheServerLacks(const corequill::Document& held, bool passwordHere)
{
    bool creationDate = false;
    bool pdf = false;
    bool pages = false;
    bool password = !passwordHere;
    for (const auto& field : held.fields()) {
        switch (field.field_type()) {
        case corequill::PROPERTY_CREATION_DATE:
            creationDate = true;
            break;
        case corequill::CONTENT_PDF:
            pdf = field.has_file_id() && !idFromProto(field.file_id()).isZero();
            break;
        case corequill::CONTENT_PDF_PAGES:
            pages = true;
            break;
        case corequill::CONTENT_PDF_PWD:
            password = true;
            break;
        default:
            break;
        }
    }
    return (creationDate ? 0 : CreationDateBit) | (pdf && pages && password ? 0 : ContentBit);
}

// Sends a request whose body names only the document; the status of the
// exchange, or of requestStatus()'s checks.
template <class Body>
int sendDocumentOnly(ProtoKernel& kernel, corequill::MessageType type, const Document::ID& documentID)
{
    if (const int status = requestStatus(kernel, documentID); status != ReplyStatus::Ok)
        return status;
    ProtoRequest request;
    request.init(type);
    idToProto(documentID, *request.requestBodyAs<Body>()->mutable_document_id());
    return kernel.exchange(request);
}

// Who an entry of a state-switch reply names, as documentFromProto() reads
// participants.
DocumentParticipant::ID identityOf(const corequill::DocumentSwitchToNextStateResponse::UserStatus& user)
{
    if (user.level() == corequill::Level_Red && !user.email().empty())
        return DocumentParticipant::ID::fromEmail(user.email());
    return DocumentParticipant::ID::fromUser(user.user_id());
}

} // namespace

std::vector<Object::ID> ProtoKernel::documentIdList(corequill::DocumentType type, std::int64_t* lastEventID)
{
    if (sessionToken(false).empty())
        return {};
    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_ID_LIST);
    auto* body = request.requestBodyAs<corequill::DocumentIdListRequest>();
    body->set_document_type(type);
    body->set_sort_type(corequill::SORT_NONE);
    body->set_sort_field_type(0);
    if (exchange(request) != ReplyStatus::Ok)
        return {};
    const auto* reply = request.replyBodyAs<corequill::DocumentIdListResponse>();
    if (!reply)
        return {};
    if (lastEventID)
        *lastEventID = reply->last_event_id();
    std::vector<Object::ID> ids;
    ids.reserve(static_cast<std::size_t>(reply->document_id_list_size()));
    for (const corequill::IdType& id : reply->document_id_list())
        ids.push_back(idFromProto(id));
    return ids;
}

std::shared_ptr<DocumentImpl> ProtoKernel::documentInfo(const Document::ID& documentID)
{
    ProtoRequest request;
    const auto* document = describedDocument(*this, request, documentID);
    return document ? documentFromProto(*document) : nullptr;
}

int ProtoKernel::documentInfo(const Document::ID& documentID, std::shared_ptr<DocumentImpl>& document)
{
    document.reset();
    if (documentID.isZero())
        return ReplyStatus::BadInput;
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_INFO);
    idToProto(documentID, *request.requestBodyAs<corequill::DocumentInfoRequest>()->add_document_id_list());
    const int status = exchange(request);
    if (status != ReplyStatus::Ok)
        return status;
    const auto* reply = request.replyBodyAs<corequill::DocumentInfoResponse>();
    if (!reply || reply->documents_size() == 0)
        return ReplyStatus::NoItemResult;
    if (reply->documents(0).error_code() != ReplyStatus::Ok)
        return reply->documents(0).error_code();
    document = documentFromProto(reply->documents(0).document());
    return document ? ReplyStatus::Ok : ReplyStatus::BadInput;
}

std::string ProtoKernel::documentShareId(const Document::ID& documentID)
{
    ProtoRequest request;
    const auto* document = describedDocument(*this, request, documentID);
    return document ? document->share_id() : std::string();
}

std::shared_ptr<DocumentImpl> ProtoKernel::documentInfoByShareId(const std::string& shareID)
{
    if (sessionToken(false).empty())
        return {};
    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_INFO_BY_SHARE_ID);
    request.requestBodyAs<corequill::DocumentInfoByShareIdRequest>()->add_share_id_list(shareID);
    const int status = exchange(request);
    const auto* document = acceptedDocument<corequill::DocumentInfoByShareIdResponse>(request, status);
    return document ? documentFromProto(*document) : nullptr;
}

int ProtoKernel::createDocumentOnServer(const Document::ID& documentID)
{
    const auto document = findDocument(documentID);
    if (!document)
        return ReplyStatus::BadInput;
    // Both keys before the first request: the server keeps the wrapped one,
    // and the fields sent after the creation are enciphered with the plain
    // one, so a document is never created without its fields.
    if ((document->getWrappedKey().empty() || document->getEncryptionKey().empty()) &&
        !document->syncEncryptionKeys())
        return noKeyStatus(*this);
    const DocumentData data = document->data();
    if (data.state == Document::StateDeleted)
        return ReplyStatus::BadInput;
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;

    const bool folder = (data.state & Document::FolderFlag) != 0;
    ProtoRequest request;
    if (folder) {
        request.init(corequill::CQ_FOLDER_CREATE);
        describeCreation(*request.requestBodyAs<corequill::FolderCreateRequest>(), data);
    } else {
        request.init(corequill::CQ_DOCUMENT_CREATE);
        describeCreation(*request.requestBodyAs<corequill::DocumentCreateRequest>(), data);
    }
    const int created = exchange(request);
    int fields = 0;
    const auto keepShareID = [&](const std::string& shareID) {
        // Under the write lock, which a save holds from its copy of the
        // document to its commit: one under way cannot write the old
        // identifier back over this one.
        const std::unique_lock<std::mutex> writing = document->lockForWrite();
        document->setShareID(shareID);
        const auto storage = Storage::getInstance();
        if (const auto documents = storage->isOpen() ? storage->documentsStorage() : nullptr)
            (void)documents->setShareID(documentID, shareID);
    };
    if (created == ReplyStatus::Ok) {
        const auto [shareID, parentID] = folder ? createdAs<corequill::FolderCreateResponse>(request)
                                                : createdAs<corequill::DocumentCreateResponse>(request);
        keepShareID(shareID);
        applyParentChange(document, parentID);
        fields = AllFields;
    } else if (created == ReplyStatus::Pending) {
        // The server holds the document already (this creation sent before,
        // its answer lost) and names no share identifier here. Its
        // description is read back: the share identifier it gives is kept,
        // so the document counts as acknowledged and no later sign-in queues
        // its creation again, and what the server lacks of the creation (the
        // creation date, the content) is sent with the properties, so that
        // every device opening it gets the PDF. What it holds is kept. A read
        // without a usable answer keeps the creation for a later pass; one
        // refused sends the properties alone.
        ProtoRequest read;
        int described = ReplyStatus::Ok;
        const corequill::Document* held = describedDocument(*this, read, documentID, &described);
        if (!held && !ProtoEventer::pushSucceeded(described))
            return described;
        fields = PendingCreationFields;
        if (held) {
            if (!held->share_id().empty())
                keepShareID(held->share_id());
            fields |= fieldsTheServerLacks(*held, !document->getContentImpl()->data().password.empty());
        }
    } else {
        return created;
    }

    // The server holds the document now, so the creation row is delivered
    // whatever follows. Each request below that gets no usable answer is
    // queued as a row of its own, pushed in order with the document's other
    // rows; a refusal is logged and not sent again.
    const auto pump = ProtoEventer::getInstance();
    const auto followedUp = [&](const char* what, int status) {
        if (status == ReplyStatus::Ok)
            return false;
        if (ProtoEventer::pushSucceeded(status)) {
            Log::warning("sync", std::string("push: ") + what + " of created document " +
                                     documentID.toString() + " refused (" + std::to_string(status) + ")");
            return false;
        }
        Log::info("sync", std::string("push: ") + what + " of created document " + documentID.toString() +
                              " got no usable answer (" + std::to_string(status) +
                              "); queued as a row of its own");
        return true;
    };
    const DocumentParticipant::ID acting = Model::actingParticipant();
    // A request without an answer may have been carried out all the same:
    // its row waits for the server's events before it goes again.
    int status = ReplyStatus::Ok;
    const auto queueRow = [&](const std::shared_ptr<Event>& event) {
        try {
            pump->queueUnansweredEvent(event, status);
        } catch (const std::exception&) {
            // Out of memory: nothing more can be kept.
        }
    };

    if (followedUp("property fields", status = updateDocumentFields(documentID, fields))) {
        // The name and the note each go as a row of their own, as a change
        // of either does: a row holds one property against other devices'
        // changes, and a note sharing the name's row would not be held.
        for (const int part : {fields & NameBit, fields & NoteBit, fields & ~(NameBit | NoteBit)}) {
            if (part != 0)
                queueRow(std::make_shared<DocumentFieldsUpdateEventImpl>(
                    Event::Info{0, EventKind::DocumentPropertiesChanged}, documentID, acting,
                    DocumentFieldsUpdateEventImpl::Fields(static_cast<unsigned long>(part))));
        }
    }
    pump->queueDocumentEvent79(documentID);
    if (!folder) {
        pump->queueDocumentEvent76(documentID);
        const auto store = document->getContentImpl()->getAnnotationStoreImpl();
        const AnnotationStoreData pages = store->data();
        std::vector<Object::ID> placed;
        for (const auto& page : pages) {
            for (const auto& field : page.second) {
                if (field.second)
                    placed.push_back(field.first);
            }
        }
        if (!placed.empty() &&
            followedUp("field map",
                       status = sendAnnotationMap(pages, documentID, document->getEncryptionKey()))) {
            for (const Object::ID& fieldID : placed)
                queueRow(std::make_shared<DocumentAnnotationEventImpl>(
                    Event::Info{0, EventKind::FieldChanged}, documentID, fieldID, acting));
        }
    }
    const auto participants = document->getParticipantManagerImpl();
    const DocumentParticipantManagerData people = participants->data();
    std::vector<DocumentParticipant> records;
    records.reserve(people.participants.size() + 1);
    records.push_back(people.author);
    records.insert(records.end(), people.participants.begin(), people.participants.end());
    if (followedUp("participants", status = sendParticipants(records, documentID))) {
        for (const DocumentParticipant& record : records)
            queueRow(std::make_shared<DocumentParticipantEventImpl>(
                Event::Info{0, EventKind::ParticipantChanged}, documentID, record.id, acting));
    }
    if (followedUp("sign order", status = setDocumentSignOrder(documentID)))
        queueRow(std::make_shared<DocumentEventImpl>(Event::Info{0, EventKind::SignOrderChanged}, documentID,
                                                     acting));
    if ((fields & ContentBit) != 0 && followedUp("read mark", status = markDocumentAsRead(documentID)))
        queueRow(
            std::make_shared<DocumentEventImpl>(Event::Info{0, EventKind::DocumentRead}, documentID, acting));
    return ReplyStatus::Ok;
}

int ProtoKernel::deleteDocument(const Document::ID& documentID)
{
    if (const int status = requestStatus(*this, documentID); status != ReplyStatus::Ok)
        return status;
    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_DELETE);
    idToProto(documentID, *request.requestBodyAs<corequill::DocumentDeleteRequest>()->add_document_id());
    const int status = exchange(request);
    if (status != ReplyStatus::Ok)
        return status;
    const auto* reply = request.replyBodyAs<corequill::DocumentDeleteResponse>();
    if (!reply || reply->documents_size() == 0)
        return ReplyStatus::NoItemResult;
    return reply->documents(0).error_code();
}

int ProtoKernel::changeDocumentParent(const Document::ID& documentID, const Document::ID& parentID)
{
    const auto document = findDocument(documentID);
    if (!document)
        return ReplyStatus::BadInput;
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_CHANGE_PARENT);
    auto* body = request.requestBodyAs<corequill::DocumentChangeParentRequest>();
    idToProto(documentID, *body->mutable_document_id());
    if (!parentID.isZero())
        idToProto(parentID, *body->mutable_parent_id());
    const int status = exchange(request);
    if (status != ReplyStatus::Ok)
        return status;
    const auto* reply = request.replyBodyAs<corequill::DocumentChangeParentResponse>();
    applyParentChange(document,
                      reply && reply->has_parent_id() ? idFromProto(reply->parent_id()) : Document::ID());
    return ReplyStatus::Ok;
}

int ProtoKernel::foldersTree(std::vector<std::pair<Object::ID, Object::ID>>& pairs)
{
    ProtoRequest request;
    request.init(corequill::CQ_FOLDERS_TREE);
    const int status = exchange(request);
    if (status != ReplyStatus::Ok)
        return status;
    const auto* reply = request.replyBodyAs<corequill::FoldersTreeResponse>();
    if (!reply)
        return ReplyStatus::NoReply;
    for (const auto& entry : reply->entries())
        pairs.emplace_back(entry.has_document_id() ? idFromProto(entry.document_id()) : Object::ID(),
                           entry.has_parent_id() ? idFromProto(entry.parent_id()) : Object::ID());
    return status;
}

int ProtoKernel::updateDocumentFields(const Document::ID& documentID, int fields)
{
    const auto document = findDocument(documentID);
    if (!document)
        return ReplyStatus::BadInput;
    const DocumentParticipant::ID owner = document->getParticipantManagerImpl()->getAuthor().id;
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    // Sending a text without the key would wipe it on the server for every
    // device: such a request waits until the key can be had.
    std::string key;
    if ((fields & TextBits) != 0) {
        key = availableContentKey(*document);
        if (key.empty())
            return ReplyStatus::NoDocumentKey;
    }
    const DocumentData data = document->data();
    const DocumentContentData content = document->getContentImpl()->data();

    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_FIELD_UPDATE);
    auto* body = request.requestBodyAs<corequill::DocumentFieldUpdateRequest>();
    idToProto(documentID, *body->mutable_document_id());
    auto& list = *body->mutable_fields();
    if ((fields & NameBit) != 0)
        addField(list, data.nameFieldID, corequill::PROPERTY_NAME, corequill::STRING, owner)
            .set_string_data(encipher(data.name, key));
    if ((fields & NoteBit) != 0)
        addField(list, data.noteFieldID, corequill::PROPERTY_NOTE, corequill::STRING, owner)
            .set_string_data(encipher(data.note, key));
    if ((fields & CreationDateBit) != 0)
        addField(list, data.creationDateFieldID, corequill::PROPERTY_CREATION_DATE, corequill::TIMESTAMP,
                 owner)
            .set_timestamp_data(data.creationDate);
    if ((fields & UpdateDateBit) != 0)
        addField(list, data.updateDateFieldID, corequill::PROPERTY_UPDATE_DATE, corequill::TIMESTAMP, owner)
            .set_timestamp_data(data.updateDate);
    if ((fields & PreviewBit) != 0)
        idToProto(data.previewFileID,
                  *addField(list, data.previewFieldID, corequill::PROPERTY_PREVIEW, corequill::UUID, owner)
                       .mutable_file_id());
    if ((fields & ContentBit) != 0) {
        idToProto(content.pdfFileID,
                  *addField(list, content.pdfFieldID, corequill::CONTENT_PDF, corequill::UUID, owner)
                       .mutable_file_id());
        addField(list, content.passwordFieldID, corequill::CONTENT_PDF_PWD, corequill::STRING, owner)
            .set_string_data(encipher(content.password, key));
        addField(list, content.pagesFieldID, corequill::CONTENT_PDF_PAGES, corequill::INTEGER32, owner)
            .set_integer_data(content.pageCount);
    }
    return exchange(request);
}

int ProtoKernel::unsubscribeDocument(const Document::ID& documentID)
{
    return sendDocumentOnly<corequill::DocumentUnsubscribeRequest>(*this, corequill::CQ_DOCUMENT_UNSUBSCRIBE,
                                                                   documentID);
}

int ProtoKernel::switchDocumentState(const Document::ID& documentID)
{
    if (const int status = requestStatus(*this, documentID); status != ReplyStatus::Ok)
        return status;
    // An unknown document is still moved on; only the reply is not applied.
    const auto document = findDocument(documentID);

    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_SWITCH_STATE);
    auto* body = request.requestBodyAs<corequill::DocumentSwitchToNextStateRequest>();
    idToProto(documentID, *body->mutable_document_id());
    if (document && Document::plainState(document->getState()) == Document::StateDraft)
        body->set_document_name(document->getName());
    const int status = exchange(request);
    if (status != ReplyStatus::Ok && status != ReplyStatus::Pending)
        return status;
    const auto* reply = request.replyBodyAs<corequill::DocumentSwitchToNextStateResponse>();
    if (!document || !reply)
        return ReplyStatus::Ok;

    bool changed = false;
    if (reply->has_doc_state() && reply->doc_state() >= 0) {
        const auto state = static_cast<Document::State>(reply->doc_state());
        if (status == ReplyStatus::Pending) {
            document->setState(state);
        } else if (Document::plainState(document->getState()) < state) {
            document->setState(state);
            changed = true;
        }
    }
    if (reply->users_size() > 0) {
        const std::optional<std::int64_t> me = currentUserID();
        const auto participants = document->getParticipantManagerImpl();
        for (const auto& user : reply->users()) {
            const std::int32_t userStatus =
                me && user.user_id() == *me ? std::int32_t{DocumentParticipant::StatusSent} : user.status();
            const Result raised = user.role() == DocumentParticipant::RoleAuthor
                                      ? participants->raiseCounter(userStatus)
                                      : participants->raiseParticipantCounter(identityOf(user), userStatus);
            changed = changed || raised == Result::Ok;
        }
    }
    if (changed) {
        try {
            (void)DocumentManagerImpl::getInstance()->markDirty(document);
        } catch (const std::exception&) {
            // The manager is gone at process exit; nothing can be written now.
        }
    }
    return ReplyStatus::Ok;
}

int ProtoKernel::markDocumentAsRead(const Document::ID& documentID)
{
    return sendDocumentOnly<corequill::DocumentMarkAsReadRequest>(*this, corequill::CQ_DOCUMENT_MARK_AS_READ,
                                                                  documentID);
}

int ProtoKernel::setDocumentSignOrder(const Document::ID& documentID)
{
    const auto document = findDocument(documentID);
    if (!document)
        return ReplyStatus::BadInput;
    const bool signOrder = document->getParticipantManagerImpl()->hasSignOrder();
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_SIGN_ORDER);
    auto* body = request.requestBodyAs<corequill::DocumentSignOrderRequest>();
    idToProto(documentID, *body->mutable_document_id());
    body->set_sign_order(signOrder ? 1 : 0);
    return exchange(request);
}

void ProtoKernel::applyParentChange(const std::shared_ptr<DocumentImpl>& document,
                                    const Document::ID& parentID)
{
    if (!document || document->getParentID() == parentID)
        return;
    document->setParentID(parentID);
    document->setChanged(true);
    const std::optional<std::int64_t> me = currentUserID();
    try {
        // The flag tells listeners the move was applied here from the
        // server's word, not made by the user.
        ProtoEventer::getInstance()->broadcast(DocumentChangeParentEventImpl(
            Event::Info{0, EventKind::DocumentMoved}, document->getID(), parentID,
            me ? DocumentParticipant::ID::fromUser(*me) : DocumentParticipant::noParticipant(), true));
    } catch (const std::exception&) {
        // The pump is gone at process exit: nobody listens any more.
    }
}

} // namespace CQ
