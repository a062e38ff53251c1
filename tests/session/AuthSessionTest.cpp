#include "session/AccountServiceFixture.h"
#include "session/Session.h"
#include "session/SessionImpl.h"
#include "session/TLAuthSession.h"
#include "session/TLAuthSessionImpl.h"
#include "session/TLSessionCredentialsProvider.h"
#include "support/TestKeys.h"
#include "support/TestTime.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace CQ;
using CQ::Test::AccountServiceFixture;
using CQ::Test::HttpTestResponse;
using CQ::Test::JsonActionPeer;
using CQ::Test::TestAppInfoProvider;
using CQ::Test::TestKeys;
using namespace std::chrono_literals;

namespace {

class AuthSessionTest : public AccountServiceFixture
{
protected:
    // The default reply with `edit` applied.
    nlohmann::json editedReply(const std::function<void(nlohmann::json&)>& edit)
    {
        nlohmann::json reply = loginReply();
        edit(reply);
        return reply;
    }

    // The member names of a request body.
    static std::set<std::string> memberNames(const nlohmann::json& body)
    {
        std::set<std::string> names;
        for (const auto& member : body.items())
            names.insert(member.key());
        return names;
    }

    // Signs in through the interface's path; the first synchronisation's
    // account status goes unanswered, so the pass ends by itself.
    void signInAndLetThePassEnd()
    {
        ASSERT_EQ(TLAuthSession::login("user@example.test", TestKeys::user().password), 0);
        ASSERT_TRUE(SessionImpl::getInstance()->waitForPassEnd(10s));
        ASSERT_TRUE(Session::isLoggedIn());
    }
};

TEST_F(AuthSessionTest, SignInSendsTheApplicationsValuesAndNeedsItsProvider)
{
    // Without the application's provider nothing is sent; with it, the
    // request carries the login, the password, the provider's five answers
    // and the service identifier, signed.
    auth()->setAppInfoProvider(nullptr);
    EXPECT_EQ(auth()->requestLogin("user@example.test", "pw-1"), 1);
    EXPECT_TRUE(accounts().received().empty());

    auth()->setAppInfoProvider(appInfo());
    ASSERT_EQ(auth()->requestLogin("user@example.test", "pw-1"), 0);
    const auto requests = requestsOf("login");
    ASSERT_EQ(requests.size(), 1u);
    const nlohmann::json& body = requests[0].body;
    EXPECT_TRUE(requests[0].authorised);
    EXPECT_EQ(memberNames(body),
              (std::set<std::string>{"action", "login", "password", "device", "deviceid", "platform",
                                     "platformversion", "appversion", "service"}));
    EXPECT_EQ(body["login"], "user@example.test");
    EXPECT_EQ(body["password"], "pw-1");
    EXPECT_EQ(body["device"], TestAppInfoProvider::DeviceName);
    EXPECT_EQ(body["deviceid"], TestAppInfoProvider::DeviceID);
    EXPECT_EQ(body["platform"], TestAppInfoProvider::Platform);
    EXPECT_EQ(body["platformversion"], TestAppInfoProvider::PlatformVersion);
    EXPECT_EQ(body["appversion"], TestAppInfoProvider::AppVersion);
    EXPECT_EQ(body["service"], SessionImpl::getInstance()->serviceSettings().serviceIdentifier);

    const User user = auth()->user();
    EXPECT_EQ(user.userID, 42);
    EXPECT_EQ(user.publicKey, TestKeys::user().publicKey);
    EXPECT_EQ(user.privateKey, TestKeys::user().privateKey);
    EXPECT_EQ(user.privateKeySalt, TestKeys::user().privateKeySalt);
    const UserInfo info = auth()->userInfo();
    EXPECT_EQ(info.firstName, "Ada");
    EXPECT_EQ(info.userName, "user@example.test");
}

TEST_F(AuthSessionTest, RequestEndpointComesFromRpcServer)
{
    // The request endpoint is "rpcserver" split at its last colon, the
    // default request host when it names none; the push endpoint is always
    // the default push host. An unreadable one keeps the previous sign-in.
    struct Row
    {
        std::optional<nlohmann::json> rpcServer; // nullopt: member absent
        int result;
        Endpoint endpoint; // for result 0
    };
    const std::vector<Row> rows = {
        {nlohmann::json("h:8443"), 0, {"h", "8443"}},
        {nlohmann::json("a:b:8443"), 0, {"a:b", "8443"}},
        {nlohmann::json("h"), 0, {"h", "443"}},
        {nlohmann::json(nullptr), 0, {RequestHost, "443"}},
        {std::nullopt, 0, {RequestHost, "443"}},
        {nlohmann::json("h:0"), 1, {}},
        {nlohmann::json("h:x"), 1, {}},
        {nlohmann::json(":443"), 1, {}},
        {nlohmann::json("h:"), 1, {}},
        {nlohmann::json("h:65536"), 1, {}},
        {nlohmann::json(""), 1, {}},
        {nlohmann::json(8443), 1, {}},
    };
    int token = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rpcServer ? row.rpcServer->dump() : "absent");
        const ServerInfo before = auth()->serverInfo();
        const std::string sessionToken = "session-" + std::to_string(++token);
        setLoginReply(editedReply([&](nlohmann::json& reply) {
            reply["session"] = sessionToken;
            if (row.rpcServer)
                reply["rpcserver"] = *row.rpcServer;
            else
                reply.erase("rpcserver");
        }));
        EXPECT_EQ(auth()->requestLogin("user@example.test", "pw"), row.result);
        const ServerInfo info = auth()->serverInfo();
        if (row.result != 0) {
            EXPECT_EQ(info, before);
            continue;
        }
        EXPECT_EQ(info.sessionToken, sessionToken);
        EXPECT_EQ(info.eventSessionToken, EventToken);
        EXPECT_EQ(info.apiServers, std::vector<Endpoint>{row.endpoint});
        EXPECT_EQ(info.notificationServers, (std::vector<Endpoint>{{PushHost, "443"}}));
    }
}

TEST_F(AuthSessionTest, UnreadableRepliesChangeNothing)
{
    // After one good sign-in, refusals and replies with a missing or
    // mistyped member return their number or 1 and leave the user, the
    // profile, the server information and the saved credentials as they were.
    ASSERT_EQ(auth()->requestLogin("a@example.test", "pw-1"), 0);
    const User user = auth()->user();
    const UserInfo info = auth()->userInfo();
    const ServerInfo server = auth()->serverInfo();

    // Every row's reply would change all three if it were taken.
    const auto changed = [this](const std::function<void(nlohmann::json&)>& edit) {
        return JsonActionPeer::json(editedReply([&](nlohmann::json& reply) {
            reply["userinfo"]["id"] = 43;
            reply["userinfo"]["firstname"] = "Changed";
            reply["session"] = "changed-token";
            reply["rpcserver"] = "changed.test:1";
            edit(reply);
        }));
    };
    struct Row
    {
        const char* name;
        HttpTestResponse reply;
        int result;
    };
    const std::vector<Row> rows = {
        {"refused", JsonActionPeer::json({{"response", 302}}, 302), 302},
        {"id as text", changed([](nlohmann::json& r) { r["userinfo"]["id"] = "42"; }), 1},
        {"id zero", changed([](nlohmann::json& r) { r["userinfo"]["id"] = 0; }), 1},
        {"no userinfo", changed([](nlohmann::json& r) { r.erase("userinfo"); }), 1},
        {"no salt", changed([](nlohmann::json& r) { r["cryptokeys"].erase("private_key_salt"); }), 1},
        {"no session", changed([](nlohmann::json& r) { r.erase("session"); }), 1},
        {"eventsession number", changed([](nlohmann::json& r) { r["eventsession"] = 7; }), 1},
        {"bad rpcserver", changed([](nlohmann::json& r) { r["rpcserver"] = "h:x"; }), 1},
        {"not json", HttpTestResponse::text(200, "not json"), 1},
        {"response as text", changed([](nlohmann::json& r) { r["response"] = "200"; }), 1},
        {"empty body", HttpTestResponse::text(200, ""), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        accounts().queueReply("login", row.reply);
        EXPECT_EQ(auth()->requestLogin("b@example.test", "pw-2"), row.result);
        EXPECT_EQ(auth()->user(), user);
        EXPECT_EQ(auth()->userInfo(), info);
        EXPECT_EQ(auth()->serverInfo(), server);
    }

    // A renewal still signs in with the first sign-in's credentials.
    (void)auth()->credentialsProvider()->getServerInfo(42, true);
    const auto requests = requestsOf("login");
    ASSERT_EQ(requests.size(), rows.size() + 2);
    EXPECT_EQ(requests.back().body["login"], "a@example.test");
    EXPECT_EQ(requests.back().body["password"], "pw-1");
}

TEST_F(AuthSessionTest, NonTextProfileMembersReadAsEmpty)
{
    // A profile text that is not a string reads as empty and an
    // "auto_registered" that is not a boolean as false; the reply is taken.
    setLoginReply(editedReply([](nlohmann::json& reply) { reply["userinfo"]["auto_registered"] = true; }));
    ASSERT_EQ(auth()->requestLogin("user@example.test", "pw"), 0);
    ASSERT_TRUE(auth()->userInfo().autoRegistered);

    setLoginReply(editedReply([](nlohmann::json& reply) {
        reply["userinfo"]["firstname"] = 5;
        reply["userinfo"]["auto_registered"] = "yes";
    }));
    EXPECT_EQ(auth()->requestLogin("user@example.test", "pw"), 0);
    const UserInfo info = auth()->userInfo();
    EXPECT_EQ(info.firstName, "");
    EXPECT_FALSE(info.autoRegistered);
    EXPECT_EQ(info.lastName, "Quill");
    EXPECT_EQ(info.company, "Test Company");
    EXPECT_EQ(info.userName, "user@example.test");
    EXPECT_EQ(info.avatar, "https://avatars.example.test/42.png");
}

TEST_F(AuthSessionTest, ProviderSignsInOnlyOnRefresh)
{
    // The credentials provider answers the held information; only a refresh
    // signs in again, with the saved login and password.
    ASSERT_EQ(auth()->requestLogin("user@example.test", "pw-1"), 0);
    const auto provider = auth()->credentialsProvider();

    EXPECT_EQ(provider->getServerInfo(42, false), auth()->serverInfo());
    EXPECT_EQ(requestsOf("login").size(), 1u);

    setLoginReply(editedReply([](nlohmann::json& reply) { reply["session"] = "renewed-token"; }));
    const ServerInfo renewed = provider->getServerInfo(42, true);
    const auto requests = requestsOf("login");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body["login"], "user@example.test");
    EXPECT_EQ(requests[1].body["password"], "pw-1");
    EXPECT_EQ(renewed.sessionToken, "renewed-token");
    EXPECT_EQ(renewed, auth()->serverInfo());
}

TEST_F(AuthSessionTest, ARenewalLeavesTheSessionsEndpoints)
{
    // After sign-in the session holds endpoint lists of its own (as the
    // account status hands them out); a renewal through the provider
    // replaces the tokens and keeps those lists.
    signInAndLetThePassEnd();
    const auto session = SessionImpl::getInstance();
    ServerInfo own = session->sessionData(false);
    EXPECT_EQ(own.notificationServers, (std::vector<Endpoint>{{PushHost, "443"}}));
    own.apiServers = {{"127.0.0.1", "8"}};
    own.notificationServers = {{"127.0.0.1", "9"}};
    session->setServerInfo(own);

    setLoginReply(editedReply([](nlohmann::json& reply) { reply["session"] = "token-2"; }));
    const std::size_t before = requestsOf("login").size();
    const ServerInfo renewed = session->sessionData(true);
    EXPECT_EQ(requestsOf("login").size(), before + 1);
    EXPECT_EQ(renewed.sessionToken, "token-2");
    EXPECT_EQ(renewed.apiServers, own.apiServers);
    EXPECT_EQ(renewed.notificationServers, own.notificationServers);
}

TEST_F(AuthSessionTest, LogoutEmptiesTheAccountButKeepsAutoRegistered)
{
    // Signing out through the account session empties its record and the
    // kernel session; whether the account was made for the user stays. A
    // second log-out finds nobody signed in.
    setLoginReply(editedReply([](nlohmann::json& reply) { reply["userinfo"]["auto_registered"] = true; }));
    signInAndLetThePassEnd();

    EXPECT_EQ(TLAuthSession::logout(), 0);
    EXPECT_EQ(Session::state(), 0);
    EXPECT_EQ(auth()->serverInfo(), ServerInfo());
    EXPECT_EQ(auth()->user(), User());
    UserInfo expected;
    expected.autoRegistered = true;
    EXPECT_EQ(auth()->userInfo(), expected);
    EXPECT_EQ(TLAuthSession::logout(), 5);
}

TEST_F(AuthSessionTest, AFailedKernelLogInLeavesNothingBehind)
{
    // The service accepts the sign-in but the kernel's log-in fails (the
    // password does not open the private key): nothing of the sign-in stays,
    // neither here nor in the kernel session.
    EXPECT_EQ(auth()->login("user@example.test", "not the password"), 6);
    EXPECT_EQ(requestsOf("login").size(), 1u);
    EXPECT_EQ(Session::state(), 0);
    EXPECT_EQ(auth()->user(), User());
    EXPECT_EQ(auth()->serverInfo(), ServerInfo());
    EXPECT_EQ(Session::credentialsProvider(), nullptr);
    const ServerInfo held = SessionImpl::getInstance()->sessionData(false);
    EXPECT_EQ(held.sessionToken, "");
    EXPECT_EQ(held.eventSessionToken, "");
    // Nor the password: a renewal now would sign in with nothing.
    (void)auth()->credentialsProvider()->getServerInfo(42, true);
    ASSERT_EQ(requestsOf("login").size(), 2u);
    EXPECT_EQ(requestsOf("login")[1].body["password"], "");
}

TEST_F(AuthSessionTest, SignInWhileSignedInSendsNothing)
{
    // While the kernel session is signed in, a sign-in is refused before
    // anything is sent: no change for the saved login, invalid for another.
    ASSERT_EQ(auth()->requestLogin("a@example.test", "pw"), 0);
    kernel().signIn(TestKeys::userWith(42));
    struct Row
    {
        const char* login;
        int result;
    };
    for (const Row& row : {Row{"a@example.test", 8}, Row{"b@example.test", 6}}) {
        SCOPED_TRACE(row.login);
        EXPECT_EQ(auth()->login(row.login, "pw"), row.result);
        EXPECT_EQ(requestsOf("login").size(), 1u);
    }
}

TEST_F(AuthSessionTest, AResetDuringTheExchangeKeepsNothing)
{
    // A reset (a log-out) lands while the sign-in's reply is on its way:
    // the reply is dropped, the password with it.
    const nlohmann::json reply = loginReply();
    accounts().setHandler("login", [reply](const nlohmann::json&) {
        (void)TLAuthSession::reset();
        return JsonActionPeer::json(reply);
    });
    EXPECT_EQ(auth()->requestLogin("user@example.test", "pw-1"), 1);
    EXPECT_EQ(auth()->serverInfo(), ServerInfo());
    EXPECT_EQ(auth()->user(), User());

    setLoginReply(reply);
    (void)auth()->credentialsProvider()->getServerInfo(42, true);
    const auto requests = requestsOf("login");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body["login"], "");
    EXPECT_EQ(requests[1].body["password"], "");
}

TEST_F(AuthSessionTest, RenewalsAndReadsDoNotRace)
{
    // Two threads renew through the provider while a third copies the
    // fields; all finish and the record stays whole.
    ASSERT_EQ(auth()->requestLogin("user@example.test", "pw"), 0);
    const ServerInfo expected = auth()->serverInfo();
    const auto provider = auth()->credentialsProvider();
    const auto renew = [provider] {
        for (int i = 0; i < 10; ++i)
            (void)provider->getServerInfo(42, true);
    };
    std::atomic<bool> renewing{true};
    auto first = std::async(std::launch::async, renew);
    auto second = std::async(std::launch::async, renew);
    auto reader = std::async(std::launch::async, [&renewing] {
        int torn = 0;
        while (renewing.load()) {
            const ServerInfo info = auth()->serverInfo();
            const UserInfo profile = auth()->userInfo();
            if (info.sessionToken.empty() || profile.firstName != "Ada")
                ++torn;
        }
        return torn;
    });
    EXPECT_EQ(first.wait_for(CQ::Test::scaled(30s)), std::future_status::ready);
    EXPECT_EQ(second.wait_for(CQ::Test::scaled(30s)), std::future_status::ready);
    renewing = false;
    ASSERT_EQ(reader.wait_for(CQ::Test::scaled(30s)), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
    EXPECT_EQ(requestsOf("login").size(), 21u);
    EXPECT_EQ(auth()->serverInfo(), expected);
}

} // namespace
