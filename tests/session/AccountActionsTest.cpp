#include "protocol/HttpRequestSettings.h"
#include "session/AccountServiceFixture.h"
#include "session/SessionImpl.h"
#include "session/TLAuthSessionImpl.h"
#include "session/TLSessionCredentialsProvider.h"
#include "support/NonReadingPeer.h"
#include "support/TestCA.h"
#include "support/TestTime.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace CQ;
using CQ::Test::AccountServiceFixture;
using CQ::Test::HttpTestResponse;
using CQ::Test::JsonActionPeer;
using CQ::Test::NonReadingPeer;
using CQ::Test::TestAppInfoProvider;
using CQ::Test::TestCA;
using CQ::Test::TlsServer;
using nlohmann::json;

namespace {

constexpr const char* kLogin = "user@example.test";

/// One account action: how to call it and the body the service must get.
struct Action
{
    std::string name;
    std::function<int()> call;
    json expected;
};

class AccountActionsTest : public AccountServiceFixture
{
protected:
    /// The four actions with fixed arguments; the password and name changes
    /// carry the account session's current token.
    [[nodiscard]] static std::vector<Action> actions()
    {
        const std::string service = SessionImpl::getInstance()->serviceSettings().serviceIdentifier;
        const std::string token = auth()->serverInfo().sessionToken;
        return {
            {"register_v2",
             [] {
                 return auth()->registerUser("new@example.test", "new-pw", "Grace", "Hopper", "Navy", true,
                                             true);
             },
             {{"action", "register_v2"},
              {"login", "new@example.test"},
              {"password", "new-pw"},
              {"firstname", "Grace"},
              {"lastname", "Hopper"},
              {"company", "Navy"},
              {"platform", TestAppInfoProvider::Platform},
              {"platformversion", TestAppInfoProvider::PlatformVersion},
              {"appversion", TestAppInfoProvider::AppVersion},
              {"service", service},
              {"do_not_receive_marketing_emails", false},
              {"i_agree_terms_and_conditions", true}}},
            {"recoveryaccountpasswordmailsend",
             [] { return auth()->remindPassword(kLogin); },
             {{"action", "recoveryaccountpasswordmailsend"}, {"login", kLogin}, {"service", service}}},
            {"changeaccountpassword",
             [] { return auth()->changePassword("pw-1", "pw-2"); },
             {{"action", "changeaccountpassword"},
              {"password", "pw-1"},
              {"newpassword", "pw-2"},
              {"session", token}}},
            {"changeuserflname",
             [] { return auth()->changeUserName("Grace", "Hopper", "Navy"); },
             {{"action", "changeuserflname"},
              {"firstname", "Grace"},
              {"lastname", "Hopper"},
              {"company", "Navy"},
              {"session", token}}},
        };
    }

    /// `action` answers {"response": 200} from now on, on `peer`.
    static void accept(JsonActionPeer& peer, const std::string& action)
    {
        peer.setHandler(action, [](const json&) { return JsonActionPeer::json({{"response", 200}}); });
    }

    /// Signs the account service in (the default reply, password "pw-1").
    void signInToTheService()
    {
        ASSERT_EQ(auth()->requestLogin(kLogin, "pw-1"), 0);
        ASSERT_FALSE(auth()->serverInfo().sessionToken.empty());
    }

    /// Points the account-service URL at `peer`.
    static void useService(const JsonActionPeer& peer)
    {
        const auto session = SessionImpl::getInstance();
        ServiceSettings settings = session->serviceSettings();
        settings.accountServiceURL = peer.url();
        session->setServiceSettings(settings);
    }
};

TEST_F(AccountActionsTest, ActionsSendTheirMembersAndMapTheirResponses)
{
    // Each action sends exactly its members, signed, and returns 0 for a 200
    // reply, the service's number for a refusal and 1 for an empty body.
    HttpTestResponse emptyBody;
    emptyBody.status = 200;
    const struct
    {
        const char* name;
        HttpTestResponse reply;
        int expected;
    } replies[] = {
        {"accepted", JsonActionPeer::json({{"response", 200}}), 0},
        {"refused", JsonActionPeer::json({{"response", 404}}), 404},
        {"empty body", emptyBody, 1},
    };
    for (const Action& action : actions()) {
        SCOPED_TRACE(action.name);
        for (const auto& reply : replies) {
            SCOPED_TRACE(reply.name);
            const std::size_t before = requestsOf(action.name).size();
            accounts().queueReply(action.name, reply.reply);
            EXPECT_EQ(action.call(), reply.expected);
            const auto sent = requestsOf(action.name);
            ASSERT_EQ(sent.size(), before + 1);
            EXPECT_TRUE(sent.back().authorised);
            EXPECT_EQ(sent.back().body, action.expected);
        }
    }
}

TEST_F(AccountActionsTest, RegistrationSendsItsFlagsAsBooleans)
{
    // The marketing wish goes out negated, the terms as given, both as JSON
    // booleans.
    accept(accounts(), "register_v2");
    const struct
    {
        bool receiveMarketing;
        bool acceptTerms;
        bool doNotReceive;
    } rows[] = {{true, true, false}, {false, false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "marketing " << row.receiveMarketing << ", terms " << row.acceptTerms);
        ASSERT_EQ(auth()->registerUser("new@example.test", "new-pw", "Grace", "Hopper", "Navy",
                                       row.receiveMarketing, row.acceptTerms),
                  0);
        const json body = requestsOf("register_v2").back().body;
        const json& doNotReceive = body["do_not_receive_marketing_emails"];
        const json& terms = body["i_agree_terms_and_conditions"];
        ASSERT_TRUE(doNotReceive.is_boolean());
        ASSERT_TRUE(terms.is_boolean());
        EXPECT_EQ(doNotReceive.get<bool>(), row.doNotReceive);
        EXPECT_EQ(terms.get<bool>(), row.acceptTerms);
    }
}

TEST_F(AccountActionsTest, RegistrationNeedsTheProvider)
{
    // Without the application's provider registration sends nothing.
    accept(accounts(), "register_v2");
    auth()->setAppInfoProvider(nullptr);
    EXPECT_EQ(auth()->registerUser("new@example.test", "new-pw", "Grace", "Hopper", "Navy", true, true), 1);
    EXPECT_TRUE(accounts().received().empty());
}

TEST_F(AccountActionsTest, EveryActionVerifiesTheServer)
{
    // Every action reaches the service of the test root and refuses one whose
    // certificate comes from another root before sending anything.
    const TestCA& ca = TestCA::shared();
    JsonActionPeer otherRoot(
        HttpRequestSettings::defaultApplicationKey(),
        TlsServer::Identity{ca.otherRootServerCertificatePath(), ca.otherRootServerKeyPath()});
    ASSERT_TRUE(otherRoot.start());
    std::size_t refusals = 0;
    for (const Action& action : actions()) {
        SCOPED_TRACE(action.name);
        accept(accounts(), action.name);
        accept(otherRoot, action.name);

        useService(accounts());
        EXPECT_EQ(action.call(), 0);

        useService(otherRoot);
        EXPECT_EQ(action.call(), 1);
        ++refusals;
        const TlsServer& server = otherRoot.http().server();
        EXPECT_TRUE(server.waitUntil([&] { return server.handshakesFailed() >= refusals; },
                                     std::chrono::seconds(30)));
    }
    EXPECT_TRUE(otherRoot.received().empty());
    otherRoot.stop();
}

TEST_F(AccountActionsTest, ChangedPasswordIsUsedByTheNextRenewal)
{
    // An accepted password change is what the next renewal signs in with; a
    // refused one changes nothing.
    ASSERT_NO_FATAL_FAILURE(signInToTheService());
    const std::string token = auth()->serverInfo().sessionToken;
    accounts().queueReply("changeaccountpassword", JsonActionPeer::json({{"response", 200}}));
    accounts().queueReply("changeaccountpassword", JsonActionPeer::json({{"response", 401}}));

    EXPECT_EQ(auth()->changePassword("pw-1", "pw-2"), 0);
    EXPECT_EQ(auth()->changePassword("pw-2", "pw-3"), 401);
    const auto changes = requestsOf("changeaccountpassword");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].body["password"], "pw-1");
    EXPECT_EQ(changes[0].body["newpassword"], "pw-2");
    EXPECT_EQ(changes[0].body["session"], token);

    (void)auth()->credentialsProvider()->getServerInfo(42, true);
    const auto logins = requestsOf("login");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].body["login"], kLogin);
    EXPECT_EQ(logins[1].body["password"], "pw-2");
}

TEST_F(AccountActionsTest, NameChangeTakesEffectOnlyWhenAccepted)
{
    // A refused name change leaves the profile; an accepted one replaces the
    // three texts and nothing else.
    setLoginReply([this] {
        json reply = loginReply();
        reply["userinfo"]["auto_registered"] = true;
        return reply;
    }());
    ASSERT_NO_FATAL_FAILURE(signInToTheService());
    const UserInfo signedIn = auth()->userInfo();
    ASSERT_TRUE(signedIn.autoRegistered);
    ASSERT_FALSE(signedIn.userName.empty());
    ASSERT_FALSE(signedIn.avatar.empty());
    UserInfo renamed = signedIn;
    renamed.firstName = "Grace";
    renamed.lastName = "Hopper";
    renamed.company = "Navy";

    const struct
    {
        const char* name;
        int response;
        int expected;
        UserInfo profile;
    } rows[] = {
        {"refused", 401, 401, signedIn},
        {"accepted", 200, 0, renamed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        accounts().queueReply("changeuserflname", JsonActionPeer::json({{"response", row.response}}));
        EXPECT_EQ(auth()->changeUserName("Grace", "Hopper", "Navy"), row.expected);
        EXPECT_EQ(requestsOf("changeuserflname").back().body["session"], auth()->serverInfo().sessionToken);
        EXPECT_EQ(auth()->userInfo(), row.profile);
    }
}

TEST_F(AccountActionsTest, AChangeAcceptedAfterAResetKeepsNothing)
{
    // The service accepts a change while the account session is reset (signed
    // out) meanwhile: the answer is the service's, but no password or name
    // comes back into the emptied record.
    ASSERT_NO_FATAL_FAILURE(signInToTheService());
    const struct
    {
        const char* action;
        std::function<int()> call;
    } rows[] = {
        {"changeaccountpassword", [] { return auth()->changePassword("pw-1", "pw-2"); }},
        {"changeuserflname", [] { return auth()->changeUserName("Grace", "Hopper", "Navy"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        accounts().setHandler(row.action, [](const json&) {
            (void)auth()->reset();
            return JsonActionPeer::json({{"response", 200}});
        });
        EXPECT_EQ(row.call(), 0);
    }
    EXPECT_EQ(auth()->userInfo(), UserInfo());

    (void)auth()->credentialsProvider()->getServerInfo(42, true);
    const auto logins = requestsOf("login");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].body["password"], "");
}

TEST_F(AccountActionsTest, ShutdownCutsAnExchangeTheServiceNeverAnswers)
{
    // The account service shakes hands and never reads: a sign-in under way
    // (an automatic one at start, say) would wait out its exchange's time
    // limit, a minute, and the application's end with it. The end of the
    // session cuts it: the sign-in returns failed, well within the wait.
    NonReadingPeer deaf;
    ASSERT_TRUE(deaf.start());
    const auto session = SessionImpl::getInstance();
    ServiceSettings settings = session->serviceSettings();
    settings.accountServiceURL = "https://127.0.0.1:" + std::to_string(deaf.port()) + "/api/v1";
    session->setServiceSettings(settings);

    auto login = std::async(std::launch::async, [] { return auth()->requestLogin(kLogin, "pw"); });
    ASSERT_TRUE(deaf.server().waitUntil([&] { return deaf.server().connectionsAccepted() >= 1; },
                                        CQ::Test::scaled(CQ::Test::kWait)));
    EXPECT_EQ(session->shutdown(), Result::Ok);
    ASSERT_EQ(login.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_NE(login.get(), 0);
    deaf.stop();
}

} // namespace
