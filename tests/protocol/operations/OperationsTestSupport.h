#pragma once

#include "protocol/ReplyStatus.h"
#include "protocol/operations/ProtoKernel.h"
#include "support/ProtocolPeer.h"

#include <functional>
#include <initializer_list>
#include <memory>

namespace CQ::Test {

/// The reply codes by the names the operations' tests give them.
constexpr int kOk = ReplyStatus::Ok;
constexpr int kBadInput = ReplyStatus::BadInput;
constexpr int kNoToken = ReplyStatus::Unauthorized;
constexpr int kNoReply = ReplyStatus::NoReply;
constexpr int kNoItemResult = ReplyStatus::NoItemResult;

inline std::shared_ptr<ProtoKernel> protoKernel()
{
    return ProtoKernel::getInstance();
}

/// A reply of `type` with the envelope code `code` and a body that `fill`
/// completes.
inline ProtocolPeer::Action reply(corequill::MessageType type, int code,
                                  const std::function<void(ProtocolPeer::Response&)>& fill = {})
{
    ProtocolPeer::Response response;
    response.set_message_type(type);
    response.set_error_code(code);
    if (fill)
        fill(response);
    return ProtocolPeer::Action::send(response);
}

/// From now on the peer answers every request of `types` with 200 and an
/// empty body.
inline void answerOk(ProtocolPeer& peer, std::initializer_list<corequill::MessageType> types)
{
    for (const corequill::MessageType type : types) {
        peer.setHandler(type, [](const ProtocolPeer::Request& request) {
            return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request));
        });
    }
}

} // namespace CQ::Test
