#pragma once

#include "protocol/Endpoint.h"
#include "support/ProtocolPeer.h"

#include <string>
#include <vector>

namespace CQ::Test {

/// The reply to message 17 (account status) for TestKeys::user(), as the
/// account service's server gives it: the account password sealed for the
/// user's public key, the account key pair of TestKeys::account() (its salt
/// only when `withSalt`), `accountEncryptionKey` sealed for the account's
/// public key, and the two endpoint lists. Sealing is randomised, so two
/// calls give different bytes that open to the same texts. Throws
/// std::runtime_error when sealing fails.
///
///     peer.setHandler(corequill::CQ_ACCOUNT_STATUS, [&](const ProtocolPeer::Request&) {
///         return ProtocolPeer::Action::send(
///             accountStatusReply({peer.endpoint()}, {Endpoint{"127.0.0.1", std::to_string(push.port())}}));
///     });
[[nodiscard]] ProtocolPeer::Response
accountStatusReply(const std::vector<Endpoint>& apiServers, const std::vector<Endpoint>& notificationServers,
                   const std::string& accountEncryptionKey = "the account's own encryption key",
                   bool withSalt = true);

} // namespace CQ::Test
