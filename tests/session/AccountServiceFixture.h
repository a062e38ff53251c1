#pragma once

#include "session/UserInfo.h"
#include "support/AccountLoginReply.h"
#include "support/JsonActionPeer.h"
#include "support/KernelSessionFixture.h"
#include "support/TestAppInfoProvider.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ {

class TLAuthSessionImpl;

/// Profiles in failure messages, the same in every test file.
inline void PrintTo(const UserInfo& info, std::ostream* out)
{
    *out << "{" << info.firstName << ", " << info.lastName << ", " << info.company << ", " << info.userName
         << ", " << info.avatar << ", autoRegistered " << info.autoRegistered << "}";
}

} // namespace CQ

namespace CQ::Test {

/// The account service alone, for the account-service session's own tests:
/// a signed-out kernel session (KernelSessionFixture, its test provider
/// removed from the session), a JsonActionPeer whose "login" answers
/// loginReply() (accountLoginReply() with the kernel peer's token, event
/// token "event-token-1" and "rpcserver" naming the kernel peer), the
/// service settings pointing at it (default request host
/// "rpc.test.invalid", push host "push.test.invalid"), and the
/// account-service session reset with a TestAppInfoProvider.
///
///     setLoginReply([this] { auto reply = loginReply(); reply.erase("rpcserver"); return reply; }());
///     EXPECT_EQ(auth()->requestLogin("user@example.test", "pw"), 0);
///     EXPECT_EQ(requestsOf("login").size(), 1u);
///
/// TearDown signs out if signed in, stops synchronisation, waits for the
/// pass thread, resets the pump and the account-service session, uninstalls
/// the recorder; the kernel fixture resets the rest.
class AccountServiceFixture : public ::testing::Test
{
protected:
    static constexpr const char* RequestHost = "rpc.test.invalid";
    static constexpr const char* PushHost = "push.test.invalid";
    static constexpr const char* EventToken = "event-token-1";

    void SetUp() override;
    void TearDown() override;

    [[nodiscard]] static std::shared_ptr<TLAuthSessionImpl> auth();
    KernelSessionFixture& kernel() { return *m_kernel; }
    JsonActionPeer& accounts() { return *m_accounts; }
    [[nodiscard]] const std::shared_ptr<TestAppInfoProvider>& appInfo() const { return m_appInfo; }

    /// The default "login" reply (see the class comment).
    [[nodiscard]] nlohmann::json loginReply();
    /// "login" answers `reply` (status 200) from now on.
    void setLoginReply(nlohmann::json reply);
    /// Requests of `action` the peer received so far.
    [[nodiscard]] std::vector<JsonActionPeer::Received> requestsOf(const std::string& action) const;

private:
    std::optional<KernelSessionFixture> m_kernel;
    std::optional<JsonActionPeer> m_accounts;
    std::shared_ptr<TestAppInfoProvider> m_appInfo = std::make_shared<TestAppInfoProvider>();
};

} // namespace CQ::Test
