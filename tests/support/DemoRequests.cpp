/*
 * Builds protobuf requests by value: the invitation starts from the bare request, which sets type
 * and session, and then fills the one body that belongs to its type.
 */
#include "support/DemoRequests.h"

#include "protocol/ProtoConversions.h"
#include "support/DemoModel.h"

namespace CQ::Test::DemoRequests {

corequill::CoreQuillRequest request(corequill::MessageType type, const std::string& session)
{
    corequill::CoreQuillRequest request;
    request.set_message_type(type);
    request.set_session_id(session);
    return request;
}

corequill::CoreQuillRequest signerInvite(const Object::ID& document, const std::string& session)
{
    auto invite = request(corequill::CQ_DOCUMENT_USER_INVITE, session);
    // The mutable accessor creates the body, so it counts as present from here on.
    auto* body = invite.mutable_document_user_invite();
    CQ::idToProto(document, *body->mutable_document_id());
    auto* user = body->add_users();
    user->set_user_id(DemoModel::SignerUserID);
    user->set_user_role(corequill::Role_Signer);
    user->set_encryption_key("wrapped-for-the-signer");
    return invite;
}

} // namespace CQ::Test::DemoRequests
