/*
 * Builds, sends and reads one request and reply through protobuf reflection, without naming the
 * body classes. A message type's number is also the field number of its body in both envelopes, so
 * the type set by init() leads to the request body and the reply's own type to the reply body.
 * execute() needs a type set by init(), and what it leaves in the reply is what status() and
 * replyBody() read afterwards. Body pointers lead into the two envelopes, so keep none across the
 * next init(), and no reply body across the next execute().
 */
#include "protocol/ProtoRequest.h"

#include "protocol/ProtoConnection.h"

#include <exception>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace CQ {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

constexpr int kServiceType = 1;

// The envelope field that carries the body of `type`; its number is the type.
const FieldDescriptor* bodyField(const Message& envelope, int type)
{
    if (!ProtoRequest::hasBody(type)) {
        return nullptr;
    }
    const FieldDescriptor* field = envelope.GetDescriptor()->FindFieldByNumber(type);
    // Reflection treats access with the wrong field kind as a fatal error, not an exception, so
    // callers may use MutableMessage() and GetMessage() only on a singular message field.
    if (field == nullptr || field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || field->is_repeated()) {
        return nullptr;
    }
    return field;
}

// Whether a request of `type` only reads: the server changes nothing for
// it, so the channel may send it again after an attempt without answer.
// Every other type may change something: sent at most once where it may
// have arrived.
bool onlyReads(int type)
{
    switch (type) {
    case corequill::CQ_USER_INFO:
    case corequill::CQ_ACCOUNT_STATUS:
    case corequill::CQ_UPDATE_INFO:
    case corequill::CQ_DOCUMENT_ID_LIST:
    case corequill::CQ_DOCUMENT_INFO:
    case corequill::CQ_DOCUMENT_INFO_BY_SHARE_ID:
    // Unlike the other types here, this one is not in hasBody(): init() returns null for it, and a
    // reply of this type gives NoReply from status().
    case corequill::CQ_DOCUMENT_ID_BY_SHARE:
    case corequill::CQ_FOLDERS_TREE:
    case corequill::CQ_FILE_DOWNLOAD:
    case corequill::CQ_FILE_CHECK:
    case corequill::CQ_LEGALS_LIST:
    case corequill::CQ_EVENTS_LIST:
        return true;
    // A type not listed is treated as changing something, so a forgotten entry costs a retry and
    // not a repeated change.
    default:
        return false;
    }
}

} // namespace

bool ProtoRequest::hasBody(int messageType) noexcept
{
    switch (messageType) {
    case corequill::CQ_USER_INFO:
    case corequill::CQ_ACCOUNT_STATUS:
    case corequill::CQ_UPDATE_INFO:
    case corequill::CQ_DOCUMENT_ID_LIST:
    case corequill::CQ_DOCUMENT_INFO:
    case corequill::CQ_DOCUMENT_INFO_BY_SHARE_ID:
    case corequill::CQ_DOCUMENT_CREATE:
    case corequill::CQ_DOCUMENT_DELETE:
    case corequill::CQ_DOCUMENT_CHANGE_PARENT:
    case corequill::CQ_FOLDER_CREATE:
    case corequill::CQ_FOLDERS_TREE:
    case corequill::CQ_DOCUMENT_FIELD_UPDATE:
    case corequill::CQ_DOCUMENT_FIELD_DELETE:
    case corequill::CQ_DOCUMENT_USER_INVITE:
    case corequill::CQ_DOCUMENT_USER_UPDATE:
    case corequill::CQ_DOCUMENT_USER_DELETE:
    case corequill::CQ_DOCUMENT_UNSUBSCRIBE:
    case corequill::CQ_DOCUMENT_SWITCH_STATE:
    case corequill::CQ_DOCUMENT_MARK_AS_READ:
    case corequill::CQ_DOCUMENT_SIGN_ORDER:
    case corequill::CQ_FILE_DELETE:
    case corequill::CQ_FILE_UPLOAD:
    case corequill::CQ_FILE_UPLOAD_APPROVE:
    case corequill::CQ_FILE_DOWNLOAD:
    case corequill::CQ_FILE_CHECK:
    case corequill::CQ_LEGALS_UPDATE:
    case corequill::CQ_LEGALS_LIST:
    case corequill::CQ_CONTACTS_UPDATE:
    case corequill::CQ_CONTACTS_DELETE:
    case corequill::CQ_EVENTS_LIST:
    case corequill::CQ_MESSAGE_SEND:
        return true;
    // A new message type must be listed above before requestBody() or replyBody() give anything
    // but null for it.
    default:
        return false;
    }
}

google::protobuf::Message* ProtoRequest::init(corequill::MessageType type, const std::string& deviceID)
{
    m_request.Clear();
    m_reply.Clear();
    m_request.set_message_type(type);
    m_request.set_service_type(kServiceType);
    if (!deviceID.empty()) {
        m_request.set_device_id(deviceID);
    }
    return requestBody();
}

google::protobuf::Message* ProtoRequest::requestBody()
{
    const FieldDescriptor* field = bodyField(m_request, m_request.message_type());
    if (field == nullptr) {
        return nullptr;
    }
    // Since init() comes through here, a request without parameters still carries its empty body.
    return m_request.GetReflection()->MutableMessage(&m_request, field);
}

const google::protobuf::Message* ProtoRequest::execute(const std::string& sessionToken,
                                                       ProtoConnection& connection) noexcept
{
    try {
        // Cleared before the checks, so that an early return leaves status() at NoReply and not at
        // the code of an earlier exchange.
        m_reply.Clear();
        if (sessionToken.empty() || m_request.message_type() == corequill::CQ_UNKNOWN) {
            return nullptr;
        }
        m_request.set_session_id(sessionToken);
        const auto resend = onlyReads(m_request.message_type()) ? ProtoConnection::Resend::Allowed
                                                                : ProtoConnection::Resend::OnlyUnsent;
        if (!connection.callWith(m_request, m_reply, resend)) {
            // Whatever a failed parse left behind is no reply.
            m_reply.Clear();
            return nullptr;
        }
        // The reply is kept here, so status() can still tell the code. An error code without any
        // error_message does not stop the body from being returned, so a non-null result alone
        // does not mean success.
        if (m_reply.error_message_size() > 0 && m_reply.error_code() != ReplyStatus::Ok) {
            return nullptr;
        }
        return replyBody();
    } catch (const std::exception&) {
        // The exception may come after part of the reply was filled; emptied, it reads as NoReply.
        m_reply.Clear();
        return nullptr;
    }
}

const google::protobuf::Message* ProtoRequest::replyBody() const
{
    if (!m_reply.has_message_type()) {
        return nullptr;
    }
    const FieldDescriptor* field = bodyField(m_reply, m_reply.message_type());
    if (field == nullptr) {
        return nullptr;
    }
    // An absent body reads as the type's default instance.
    return &m_reply.GetReflection()->GetMessage(m_reply, field);
}

int ProtoRequest::status() const
{
    if (!m_reply.has_message_type() || !m_reply.has_error_code()) {
        return ReplyStatus::NoReply;
    }
    const Message* body = replyBody();
    if (body == nullptr) {
        return ReplyStatus::NoReply;
    }
    // Every reply body starts with its own int32 error_code.
    const FieldDescriptor* code = body->GetDescriptor()->FindFieldByName("error_code");
    if (code != nullptr && code->cpp_type() == FieldDescriptor::CPPTYPE_INT32 && !code->is_repeated()) {
        const int bodyCode = body->GetReflection()->GetInt32(*body, code);
        // The body's code wins over the envelope's: envelope 5 and body 7 give 7, envelope 5 and
        // body 0 give 5.
        if (bodyCode != 0) {
            return bodyCode;
        }
    }
    return m_reply.error_code();
}

} // namespace CQ
