#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace CQ::Test {

/// The account a test signs in with: its number and profile. Its keys are
/// those of TestKeys::user(), its password TestKeys::user().password.
struct AccountProfile
{
    std::int64_t userID = 42;
    std::string firstName = "Ada";
    std::string lastName = "Quill";
    std::string company = "Test Company";
    /// The account's e-mail address, also its login.
    std::string userName = "user@example.test";
    std::string avatar = "https://avatars.example.test/42.png";
    bool autoRegistered = false;
};

/// The account service's 200 reply to "login" for `account`: "userinfo"
/// (number, five texts, "auto_registered"), "cryptokeys" (TestKeys::user():
/// public key, sealed private key, salt), "session", "eventsession" and,
/// when given, "rpcserver". Tests edit single members of the result.
///
///     nlohmann::json reply = accountLoginReply({}, "token-1", "event-1", "127.0.0.1:4433");
///     reply["userinfo"]["firstname"] = 5;
[[nodiscard]] nlohmann::json accountLoginReply(const AccountProfile& account, const std::string& sessionToken,
                                               const std::string& eventSessionToken,
                                               const std::optional<std::string>& rpcServer);

} // namespace CQ::Test
