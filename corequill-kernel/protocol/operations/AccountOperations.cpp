// The operations that concern the signed-in account rather than one
// document: user keys, account status, legals, contacts, events, messages.

#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ProtoRequest.h"
#include "protocol/operations/ProtoKernel.h"
#include "session/ServerInfo.h"
#include "session/UserKeys.h"
#include "storage/Storage.h"
#include "storage/UsersStorage.h"

namespace CQ {

namespace {

// Adds to the end of the list without clearing it, so a caller that wants only the server's
// current endpoints has to pass an empty list.
void appendEndpoints(const google::protobuf::RepeatedPtrField<corequill::ConnectionEndpoint>& from,
                     std::vector<Endpoint>& to)
{
    for (const auto& endpoint : from)
        to.push_back(Endpoint{endpoint.address(), endpoint.port()});
}

} // namespace

// The result can be shorter than the list of IDs asked for, since entries the server could not
// answer are left out. Callers must match users by the ID in each entry, not by position. No IDs,
// no session, a failed exchange and an unusable reply all give an empty list.
std::vector<UserKeyInfo> ProtoKernel::userInfo(const std::vector<std::int64_t>& userIDs)
{
    if (userIDs.empty() || sessionToken(false).empty())
        return {};
    ProtoRequest request;
    request.init(corequill::CQ_USER_INFO);
    auto* body = request.requestBodyAs<corequill::UserInfoRequest>();
    for (const std::int64_t id : userIDs)
        body->add_user_id_list(id);
    if (exchange(request) != ReplyStatus::Ok)
        return {};
    const auto* reply = request.replyBodyAs<corequill::UserInfoResponse>();
    // The first entry decides whether the reply is used at all; later ones are judged singly.
    // Codes 200, 404, 200 give two users, provided both carry an ID, while 404, 200 give none.
    if (!reply || reply->user_info_list_size() == 0 ||
        reply->user_info_list(0).error_code() != ReplyStatus::Ok)
        return {};
    std::vector<UserKeyInfo> users;
    for (const auto& entry : reply->user_info_list()) {
        if (entry.error_code() != ReplyStatus::Ok || !entry.has_user_id())
            continue;
        users.push_back(UserKeyInfo{entry.user_id(), static_cast<std::int32_t>(entry.account_status()),
                                    entry.public_key()});
    }
    return users;
}

// A user that could not be fetched comes back as a default UserKeyInfo, so the caller has to
// recognise that value as a failure.
UserKeyInfo ProtoKernel::singleUserInfo(std::int64_t userID)
{
    std::vector<UserKeyInfo> users = userInfo({userID});
    return users.empty() ? UserKeyInfo() : std::move(users.front());
}

// Updates the caller's objects in place. Fields the reply leaves out keep their earlier values in
// keys, and false means that neither object was touched, because the first write comes after the
// last check.
bool ProtoKernel::accountStatus(UserKeys& keys, ServerInfo& serverInfo, bool autoRegistered)
{
    if (sessionToken(false).empty())
        return false;
    ProtoRequest request;
    request.init(corequill::CQ_ACCOUNT_STATUS);
    auto* body = request.requestBodyAs<corequill::AccountStatusRequest>();
    body->set_create_if_null(true);
    body->set_auto_registered(autoRegistered);
    if (exchange(request) != ReplyStatus::Ok)
        return false;
    const auto* reply = request.replyBodyAs<corequill::AccountStatusResponse>();
    if (!reply)
        return false;
    if (reply->has_username())
        keys.username = reply->username();
    if (reply->has_account_status())
        keys.accountStatus = static_cast<std::uint32_t>(reply->account_status());
    if (reply->has_encrypted_password())
        keys.encryptedPassword = reply->encrypted_password();
    if (reply->has_account_encryption_key())
        keys.encryptedAccountEncryptionKey = reply->account_encryption_key();
    // The key pair is taken whole or not at all.
    if (reply->has_public_key() && reply->has_private_key() && reply->has_private_key_salt()) {
        // Replacing only some of these would mix parts of two key pairs. A reply with both keys
        // but no salt therefore leaves all three as they were.
        keys.accountPublicKey = reply->public_key();
        keys.accountPrivateKey = reply->private_key();
        keys.accountPrivateKeySalt = reply->private_key_salt();
    }
    appendEndpoints(reply->api_servers(), serverInfo.apiServers);
    appendEndpoints(reply->notification_servers(), serverInfo.notificationServers);
    return true;
}

// Tells the server which stored file is now the user's signature or initials; the request carries
// the file's ID, not its content. The local checks come before the session check, so a missing
// image is reported as BadInput even when nobody is signed in.
int ProtoKernel::updateLegals(bool signature)
{
    const std::optional<std::int64_t> userID = currentUserID();
    if (!userID)
        return ReplyStatus::BadInput;
    const auto storage = Storage::getInstance();
    // Closed storage becomes a null pointer here, so the check below covers both that case and a
    // users storage that is not available.
    const auto users = storage->isOpen() ? storage->usersStorage() : nullptr;
    if (!users)
        return ReplyStatus::BadInput;
    Object::ID fileID;
    Object::ID previewID;
    const Result read = signature ? users->getSignatureFileIDs(*userID, fileID, previewID)
                                  : users->getInitialsFileIDs(*userID, fileID, previewID);
    // A read can succeed and still yield the default ID, which names no file, so that is refused
    // as well. The preview ID is filled by the same call but is not sent.
    if (read != Result::Ok || fileID == Object::ID())
        return ReplyStatus::BadInput;
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;

    ProtoRequest request;
    request.init(corequill::CQ_LEGALS_UPDATE);
    auto* body = request.requestBodyAs<corequill::LegalsUpdateRequest>();
    body->set_type(signature ? corequill::LEGALS_SIGNATURE : corequill::LEGALS_INITIALS);
    body->set_metadata("");
    idToProto(fileID, *body->mutable_file());
    return exchange(request);
}

// Drops the status, so an empty result can mean either no files or a failed request. Callers that
// must tell these apart use the form that returns a status.
std::vector<corequill::LegalsListResponse::Legals> ProtoKernel::legalsList()
{
    std::vector<corequill::LegalsListResponse::Legals> files;
    (void)legalsList(files);
    return files;
}

// The caller's list is replaced only on success; after any failure it still holds what it held
// before. eventList() differs, as it clears its list first.
int ProtoKernel::legalsList(std::vector<corequill::LegalsListResponse::Legals>& files)
{
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    ProtoRequest request;
    request.init(corequill::CQ_LEGALS_LIST);
    const int status = exchange(request);
    if (status != ReplyStatus::Ok)
        return status;
    const auto* reply = request.replyBodyAs<corequill::LegalsListResponse>();
    if (!reply)
        return ReplyStatus::NoItemResult;
    files.assign(reply->files().begin(), reply->files().end());
    return ReplyStatus::Ok;
}

// The contacts travel as one JSON text in a single field, and the status of the exchange is
// returned unchanged. An empty list is sent like any other.
int ProtoKernel::updateContacts(const std::vector<ContactInfo>& contacts)
{
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    ProtoRequest request;
    request.init(corequill::CQ_CONTACTS_UPDATE);
    request.requestBodyAs<corequill::UpdateContactsRequest>()->set_contacts(contactsToJson(contacts));
    return exchange(request);
}

int ProtoKernel::deleteContacts(const std::vector<DocumentParticipant::ID>& participants)
{
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    ProtoRequest request;
    request.init(corequill::CQ_CONTACTS_DELETE);
    request.requestBodyAs<corequill::DeleteContactsRequest>()->set_contacts(
        participantIdsToJson(participants));
    return exchange(request);
}

// Fetches one batch; the position and the limit are passed on unchecked, and the caller keeps
// track of the last event ID for the next call.
int ProtoKernel::eventList(std::int64_t lastEventID, std::int64_t limit,
                           std::vector<corequill::EventListResponse::EventInfo>& events)
{
    // Cleared before the first way out, so a caller that ignores the status cannot process the
    // events of an earlier batch again.
    events.clear();
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    ProtoRequest request;
    request.init(corequill::CQ_EVENTS_LIST);
    auto* body = request.requestBodyAs<corequill::EventListRequest>();
    body->set_last_event_id(lastEventID);
    body->set_events_limit(limit);
    const int status = exchange(request);
    if (status != ReplyStatus::Ok)
        return status;
    const auto* reply = request.replyBodyAs<corequill::EventListResponse>();
    // The exchange succeeded but its body is not an event list. This is reported as a failure so
    // that it is not mistaken for a batch without events.
    if (!reply)
        return ReplyStatus::NoReply;
    events.assign(reply->event_info_list().begin(), reply->event_info_list().end());
    return status;
}

// Addresses the participant either by user ID or by e-mail, depending on the kind of the ID. A
// default document ID, or a user ID of 0 for a participant of the user kind, is refused before the
// session is looked at.
int ProtoKernel::sendMessage(const Document::ID& documentID, const std::string& documentName,
                             const std::string& contentKey, const DocumentParticipant::ID& participant)
{
    const bool byUser = participant.kind == DocumentParticipant::ID::UserKind;
    if (documentID == Document::ID() || (byUser && participant.userID == 0))
        return ReplyStatus::BadInput;
    if (sessionToken(false).empty())
        return ReplyStatus::Unauthorized;
    ProtoRequest request;
    request.init(corequill::CQ_MESSAGE_SEND);
    auto* body = request.requestBodyAs<corequill::MessageSendRequest>();
    idToProto(documentID, *body->mutable_document_id());
    body->set_document_name(documentName);
    // The content key goes out only with an e-mail address; for a participant known by user ID the
    // argument is ignored.
    if (byUser) {
        body->set_user_id(participant.userID);
    } else {
        body->set_email(participant.email);
        body->set_encryption_key(contentKey);
    }
    return exchange(request);
}

// Looks up the document's name and key locally, then hands over to the longer form, which makes
// the remaining checks. A document the manager cannot supply gives BadInput without any request.
int ProtoKernel::sendMessage(const Document::ID& documentID, const DocumentParticipant::ID& participant)
{
    std::shared_ptr<DocumentImpl> document;
    try {
        // The reset makes a null pointer the one sign of failure, whatever the lookup may have
        // left in it, so the check after the try block covers a failed lookup and the exception
        // alike.
        if (DocumentManagerImpl::getInstance()->getDocumentImpl(documentID, document) != Result::Ok)
            document.reset();
    } catch (const std::bad_weak_ptr&) {
        // Process exit: the document manager is gone.
    }
    if (!document)
        return ReplyStatus::BadInput;
    return sendMessage(documentID, document->getName(), document->getEncryptionKey(), participant);
}

} // namespace CQ
