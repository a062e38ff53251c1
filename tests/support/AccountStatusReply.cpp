/*
 * Fills one account status message in memory from the fixed keys of TestKeys and the caller's
 * endpoint lists. Both seals are made before the message is begun, so a failure throws with no
 * reply half built.
 */
#include "support/AccountStatusReply.h"

#include "foundation/Crypto.h"
#include "support/TestKeys.h"

#include <stdexcept>

namespace CQ::Test {

namespace {

// A template so that one loop serves both endpoint fields. It appends in the given order, and an
// empty vector leaves the field empty.
template <class List>
void addEndpoints(const std::vector<Endpoint>& endpoints, List& list)
{
    for (const Endpoint& endpoint : endpoints) {
        auto* entry = list.Add();
        entry->set_address(endpoint.address);
        entry->set_port(endpoint.port);
    }
}

} // namespace

ProtocolPeer::Response accountStatusReply(const std::vector<Endpoint>& apiServers,
                                          const std::vector<Endpoint>& notificationServers,
                                          const std::string& accountEncryptionKey, bool withSalt)
{
    std::string sealedPassword;
    std::string sealedAccountKey;
    // Two different key pairs: the password opens with the user's private key, the encryption key
    // with the account's. Either failure ends in the same throw.
    if (!Crypto::encryptWithPublicKey(TestKeys::account().password, TestKeys::user().publicKey,
                                      sealedPassword) ||
        !Crypto::encryptWithPublicKey(accountEncryptionKey, TestKeys::account().publicKey, sealedAccountKey))
        throw std::runtime_error("The account status could not be sealed");

    ProtocolPeer::Response reply;
    reply.set_message_type(corequill::CQ_ACCOUNT_STATUS);
    // The message and its body each carry a code: 200 outside, 0 inside.
    reply.set_error_code(200);
    auto* body = reply.mutable_account_status();
    body->set_error_code(0);
    body->set_username("user@example.com");
    body->set_encrypted_password(sealedPassword);
    body->set_public_key(TestKeys::account().publicKey);
    body->set_private_key(TestKeys::account().privateKey);
    // Without a salt the field stays unset instead of being set to an empty text.
    if (withSalt)
        body->set_private_key_salt(TestKeys::account().privateKeySalt);
    body->set_account_encryption_key(sealedAccountKey);
    addEndpoints(apiServers, *body->mutable_api_servers());
    addEndpoints(notificationServers, *body->mutable_notification_servers());
    return reply;
}

} // namespace CQ::Test
