// The operations on a document's fields and participants: annotation fields
// and the participants' own name fields sent enciphered with the document's
// content key, field deletion, and inviting, updating and removing
// participants.
//
// Every operation copies what its request needs from the document model
// (each getter takes its object's mutex only for the copy) and sends after
// that, so no model mutex is ever held across an exchange.

#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ProtoRequest.h"
#include "protocol/operations/OperationsDetail.h"
#include "protocol/operations/ProtoKernel.h"
#include "session/ContactsHelper.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace CQ {

namespace {

using ParticipantID = DocumentParticipant::ID;
// One page's fields by identifier, in sending order.
using PageFields = std::vector<std::pair<Object::ID, std::shared_ptr<AnnotationImpl>>>;

// Kind 1 with a number, or kind 2; the no-participant value and any other
// kind cannot be named on the wire.
bool isSendable(const ParticipantID& participant)
{
    return (participant.kind == ParticipantID::UserKind && participant.userID != 0) ||
           participant.kind == ParticipantID::EmailKind;
}

using OperationsDetail::availableContentKey;
using OperationsDetail::findDocument;
using OperationsDetail::noKeyStatus;
using OperationsDetail::requestStatus;

corequill::DocUserRole roleToProto(std::int32_t role)
{
    return corequill::DocUserRole_IsValid(role) ? static_cast<corequill::DocUserRole>(role)
                                                : corequill::Role_Unknown;
}

std::string uniqueToken(std::int64_t userID)
{
    try {
        return ContactsHelper::getInstance()->getUniqueToken(userID);
    } catch (const std::bad_weak_ptr&) {
        return {};
    }
}

// The checks before a request about a participant of a local document, and
// what it needs: the participant's record and the plain content key. BadInput for
// a participant that cannot be sent or the document or participant unknown
// here, Unauthorized without a token, NoDocumentKey without the key; Ok when all is there.
int participantRequest(ProtoKernel& kernel, const Document::ID& documentID, const ParticipantID& participant,
                       DocumentParticipant& record, std::string& key)
{
    if (!isSendable(participant))
        return ReplyStatus::BadInput;
    const auto document = findDocument(documentID);
    if (!document || document->getParticipantManagerImpl()->getParticipant(participant, record) != Result::Ok)
        return ReplyStatus::BadInput;
    if (kernel.sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    key = availableContentKey(*document);
    return key.empty() ? noKeyStatus(kernel) : ReplyStatus::Ok;
}

// After Ok: the first per-item code of a reply, NoItemResult without entries.
template <class Body, class Entries>
int firstItemCode(const ProtoRequest& request, int status, Entries entries)
{
    if (status != ReplyStatus::Ok)
        return status;
    const auto* reply = request.replyBodyAs<Body>();
    if (!reply)
        return ReplyStatus::NoReply;
    const auto& list = entries(*reply);
    if (list.empty())
        return ReplyStatus::NoItemResult;
    return list.Get(0).error_code();
}

// After Ok: the last per-item refusal of a reply, Ok when no item was
// refused (an entry without a code refuses nothing) or there are none;
// `noBody` without a body.
template <class Body, class Entries>
int lastRefusal(const ProtoRequest& request, int status, int noBody, Entries entries)
{
    if (status != ReplyStatus::Ok)
        return status;
    const auto* reply = request.replyBodyAs<Body>();
    if (!reply)
        return noBody;
    int result = ReplyStatus::Ok;
    for (const auto& entry : entries(*reply)) {
        if (entry.has_error_code() && entry.error_code() != ReplyStatus::Ok)
            result = entry.error_code();
    }
    return result;
}

// A change of fields is answered per field: one refused is not delivered.
int fieldUpdateAnswer(const ProtoRequest& request, int status)
{
    return lastRefusal<corequill::DocumentFieldUpdateResponse>(
        request, status, ReplyStatus::Ok, [](const auto& reply) -> const auto& { return reply.status(); });
}

} // namespace

int ProtoKernel::sendAnnotationMap(const AnnotationStoreData& pages, const Document::ID& documentID,
                                   const std::string& contentKey)
{
    // Pages in ascending order and fields by identifier, so a document's
    // fields always go out in the same order.
    std::vector<std::pair<std::uint32_t, PageFields>> ordered;
    for (const auto& page : pages) {
        PageFields fields;
        for (const auto& field : page.second) {
            if (field.second)
                fields.emplace_back(field.first, field.second);
        }
        if (fields.empty())
            continue;
        std::sort(fields.begin(), fields.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        ordered.emplace_back(page.first, std::move(fields));
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    if (ordered.empty())
        return ReplyStatus::BadInput;
    if (const int status = requestStatus(*this, documentID); status != ReplyStatus::Ok)
        return status;
    if (contentKey.empty())
        return ReplyStatus::NoDocumentKey;

    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_FIELD_UPDATE);
    auto* body = request.requestBodyAs<corequill::DocumentFieldUpdateRequest>();
    idToProto(documentID, *body->mutable_document_id());
    for (const auto& page : ordered) {
        for (const auto& field : page.second) {
            auto* entry = body->add_fields();
            idToProto(field.first, *entry->mutable_field_id());
            // A kind the protocol cannot express leaves the entry with its
            // identifier only.
            (void)annotationToField(field.second->dataForServer(), contentKey,
                                    static_cast<std::int32_t>(page.first), *entry);
        }
    }
    return fieldUpdateAnswer(request, exchange(request));
}

int ProtoKernel::sendAnnotationFields(const Document::ID& documentID, const Object::ID& annotationID)
{
    if (annotationID.isZero())
        return ReplyStatus::BadInput;
    const auto document = findDocument(documentID);
    if (!document)
        return ReplyStatus::BadInput;
    const std::string key = availableContentKey(*document);
    if (key.empty())
        return noKeyStatus(*this);

    const auto store = document->getContentImpl()->getAnnotationStoreImpl();
    std::uint32_t page = 0;
    if (store->getAnnotationPage(annotationID, page) != Result::Ok)
        page = 0;
    std::shared_ptr<AnnotationImpl> annotation;
    if (store->getAnnotation(annotationID, annotation) != Result::Ok || !annotation)
        return ReplyStatus::BadInput;

    AnnotationStoreData pages;
    pages[page][annotationID] = annotation;
    return sendAnnotationMap(pages, documentID, key);
}

int ProtoKernel::deleteDocumentField(const Document::ID& documentID, const Object::ID& fieldID)
{
    if (fieldID.isZero())
        return ReplyStatus::BadInput;
    if (const int status = requestStatus(*this, documentID); status != ReplyStatus::Ok)
        return status;

    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_FIELD_DELETE);
    auto* body = request.requestBodyAs<corequill::DocumentFieldDeleteRequest>();
    idToProto(documentID, *body->mutable_document_id());
    idToProto(fieldID, *body->add_fields());
    const int status = exchange(request);
    return firstItemCode<corequill::DocumentFieldDeleteResponse>(
        request, status, [](const auto& reply) -> const auto& { return reply.status(); });
}

int ProtoKernel::inviteDocumentUsers(const Document::ID& documentID,
                                     const DocumentParticipant::ID& participant)
{
    DocumentParticipant record;
    std::string key;
    if (const int status = participantRequest(*this, documentID, participant, record, key);
        status != ReplyStatus::Ok)
        return status;

    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_USER_INVITE);
    auto* body = request.requestBodyAs<corequill::DocumentUserInviteRequest>();
    idToProto(documentID, *body->mutable_document_id());
    auto* user = body->add_users();
    if (participant.kind == ParticipantID::UserKind) {
        // A registered user gets the key wrapped with their own public key;
        // a key the server hands out for someone else is no key for them.
        const UserKeyInfo invitee = singleUserInfo(participant.userID);
        if (invitee.publicKey.empty() || invitee.userID != participant.userID)
            return ReplyStatus::NoDocumentKey;
        std::string wrapped;
        if (!Crypto::encryptWithPublicKey(key, invitee.publicKey, wrapped) || wrapped.empty())
            return ReplyStatus::NoDocumentKey;
        user->set_encryption_key(wrapped);
        const std::string token = uniqueToken(participant.userID);
        if (!token.empty())
            user->set_invitation_key(token);
        user->set_user_id(participant.userID);
    } else {
        // Someone known only by e-mail has no key pair yet.
        user->set_email(participant.email);
        user->set_encryption_key(key);
    }
    user->set_user_role(roleToProto(record.role));
    const int status = exchange(request);
    return firstItemCode<corequill::DocumentUserInviteResponse>(
        request, status, [](const auto& reply) -> const auto& { return reply.invite_statuses(); });
}

int ProtoKernel::sendParticipants(const std::vector<DocumentParticipant>& participants,
                                  const Document::ID& documentID)
{
    if (participants.empty())
        return ReplyStatus::BadInput;
    for (const DocumentParticipant& participant : participants) {
        if (!isSendable(participant.id))
            return ReplyStatus::BadInput;
    }
    if (const int status = requestStatus(*this, documentID); status != ReplyStatus::Ok)
        return status;

    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_USER_UPDATE);
    auto* body = request.requestBodyAs<corequill::DocumentUserUpdateRequest>();
    idToProto(documentID, *body->mutable_document_id());
    for (const DocumentParticipant& participant : participants) {
        auto* user = body->add_user();
        if (participant.id.kind == ParticipantID::UserKind)
            user->set_user_id(participant.id.userID);
        else
            user->set_email(participant.id.email);
        user->set_is_new(participant.role == DocumentParticipant::RoleAuthor ? 1 : 0);
        participantToProto(participant, *user);
    }
    return lastRefusal<corequill::DocumentUserUpdateResponse>(
        request, exchange(request), ReplyStatus::NoReply,
        [](const auto& reply) -> const auto& { return reply.update_statuses(); });
}

int ProtoKernel::sendDocumentUsers(const Document::ID& documentID, const DocumentParticipant::ID& participant)
{
    if (!isSendable(participant))
        return ReplyStatus::BadInput;
    const auto document = findDocument(documentID);
    if (!document)
        return ReplyStatus::BadInput;
    const auto participants = document->getParticipantManagerImpl();
    DocumentParticipant record = participants->getAuthor();
    if (record.id != participant && participants->getParticipant(participant, record) != Result::Ok)
        return ReplyStatus::BadInput;
    return sendParticipants({record}, documentID);
}

int ProtoKernel::deleteDocumentUser(const Document::ID& documentID,
                                    const DocumentParticipant::ID& participant)
{
    if (!isSendable(participant))
        return ReplyStatus::BadInput;
    if (const int status = requestStatus(*this, documentID); status != ReplyStatus::Ok)
        return status;

    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_USER_DELETE);
    auto* body = request.requestBodyAs<corequill::DocumentUserDeleteRequest>();
    idToProto(documentID, *body->mutable_document_id());
    if (participant.kind == ParticipantID::UserKind)
        body->add_user_id(participant.userID);
    else
        body->add_email(participant.email);
    const int status = exchange(request);
    return firstItemCode<corequill::DocumentUserDeleteResponse>(
        request, status, [](const auto& reply) -> const auto& { return reply.delete_statuses(); });
}

int ProtoKernel::updateParticipantFields(const Document::ID& documentID,
                                         const DocumentParticipant::ID& participant)
{
    DocumentParticipant record;
    std::string key;
    if (const int status = participantRequest(*this, documentID, participant, record, key);
        status != ReplyStatus::Ok)
        return status;

    // By field type, so the fields always go out in the same order.
    std::vector<std::pair<std::int32_t, DocumentParticipant::Field>> fields(record.fields.begin(),
                                                                            record.fields.end());
    std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_FIELD_UPDATE);
    auto* body = request.requestBodyAs<corequill::DocumentFieldUpdateRequest>();
    idToProto(documentID, *body->mutable_document_id());
    for (const auto& field : fields) {
        auto* entry = body->add_fields();
        idToProto(field.second.first, *entry->mutable_field_id());
        entry->set_field_type(field.first);
        entry->set_field_flags(corequill::STRING);
        entry->set_string_data(Crypto::encryptText(field.second.second, key));
        setFieldOwner(record.id, *entry);
    }
    return fieldUpdateAnswer(request, exchange(request));
}

} // namespace CQ
