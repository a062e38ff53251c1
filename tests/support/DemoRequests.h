#pragma once

#include "foundation/Object.h"
#include "protobuf/corequill/corequill_message.pb.h"

#include <string>

/// Protocol requests the tests of the development server send to its model.
namespace CQ::Test::DemoRequests {

/// A request of `type` in `session`, its body still empty.
corequill::CoreQuillRequest request(corequill::MessageType type, const std::string& session);

/// The invitation, in `session`, of the signer account to `document` as a signer, with the
/// content key wrapped for it.
corequill::CoreQuillRequest signerInvite(const Object::ID& document, const std::string& session);

} // namespace CQ::Test::DemoRequests
