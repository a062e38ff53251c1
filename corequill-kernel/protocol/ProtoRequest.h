#pragma once

#include "protobuf/corequill/corequill_message.pb.h"
#include "protocol/ReplyStatus.h"

#include <string>

namespace CQ {

class ProtoConnection;

/// One exchange on the request channel: the request envelope an operation
/// fills and the reply envelope it reads, both owned by value. An object is
/// used by one thread; every operation makes its own.
///
/// Status numbers (ReplyStatus): NoReply when the reply lacks `message_type` or the envelope's
/// `error_code`, or has a type without a body; otherwise the reply body's own
/// non-zero `error_code`, else the envelope's `error_code`.
class ProtoRequest
{
public:
    /// True for the message types whose bodies the kernel sends and reads
    /// (every type of the schema but CQ_DOCUMENT_ID_BY_SHARE and CQ_UNKNOWN).
    [[nodiscard]] static bool hasBody(int messageType) noexcept;

    /// Starts a new request: clears both envelopes, sets `message_type` and
    /// `service_type` 1, and `device_id` only when `deviceID` is not empty.
    /// Returns the request body as requestBody() does.
    google::protobuf::Message* init(corequill::MessageType type, const std::string& deviceID = {});

    /// The body of the request's own type, created and marked present on
    /// first access; null for a type without a body.
    google::protobuf::Message* requestBody();

    /// The request body as its generated class; null for a type without a
    /// body or when `Body` is not the class of the request's type.
    template <class Body>
    Body* requestBodyAs()
    {
        return dynamic_cast<Body*>(requestBody());
    }

    /// Sends the request with `sessionToken` as `session_id` (replacing an
    /// earlier one, so the object can be sent again after a token renewal)
    /// and fills the reply, which is emptied first. Sends nothing for an
    /// empty token or the type CQ_UNKNOWN. Returns replyBody(), or null when
    /// nothing was sent, the exchange failed (the reply is then left empty)
    /// or the reply carries an `error_message` with an envelope `error_code`
    /// other than Ok. Never throws.
    const google::protobuf::Message* execute(const std::string& sessionToken,
                                             ProtoConnection& connection) noexcept;

    /// The reply body of the reply's own `message_type`, or that type's
    /// default instance when the body is absent; null when the reply has no
    /// type or a type without a body.
    [[nodiscard]] const google::protobuf::Message* replyBody() const;

    /// The reply body as its generated class; null as for replyBody() and
    /// when the reply's type is not the one of `Body` (a reply of another
    /// type than the request is never read as the request's own).
    template <class Body>
    const Body* replyBodyAs() const
    {
        return dynamic_cast<const Body*>(replyBody());
    }

    /// The status number of the exchange (see the class comment).
    [[nodiscard]] int status() const;

    const corequill::CoreQuillRequest& request() const { return m_request; }
    const corequill::CoreQuillResponse& reply() const { return m_reply; }

private:
    corequill::CoreQuillRequest m_request;
    corequill::CoreQuillResponse m_reply;
};

} // namespace CQ
