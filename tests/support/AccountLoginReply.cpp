/*
 * Builds the account service's sign-in answer as one JSON object, joining the caller's profile and
 * tokens with the fixed key material from TestKeys.
 */
#include "support/AccountLoginReply.h"

#include "support/TestKeys.h"

namespace CQ::Test {

nlohmann::json accountLoginReply(const AccountProfile& account, const std::string& sessionToken,
                                 const std::string& eventSessionToken,
                                 const std::optional<std::string>& rpcServer)
{
    const TestKeyPair& keys = TestKeys::user();
    // A nested list becomes a JSON object only while its elements are pairs starting with a
    // string; one entry of another shape would turn it into an array.
    nlohmann::json reply = {{"response", 200},
                            {"userinfo",
                             {{"id", account.userID},
                              {"firstname", account.firstName},
                              {"lastname", account.lastName},
                              {"company", account.company},
                              {"username", account.userName},
                              {"avatar", account.avatar},
                              {"auto_registered", account.autoRegistered}}},
                            {"cryptokeys",
                             {{"public_key", keys.publicKey},
                              {"private_key", keys.privateKey},
                              {"private_key_salt", keys.privateKeySalt}}},
                            {"session", sessionToken},
                            {"eventsession", eventSessionToken}};
    // Without a value the member is left out entirely, not set to null.
    if (rpcServer)
        reply["rpcserver"] = *rpcServer;
    return reply;
}

} // namespace CQ::Test
