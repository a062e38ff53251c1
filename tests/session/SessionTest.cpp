#include "session/Session.h"

#include "session/SessionImpl.h"
#include "storage/DocumentFilters.h"
#include "support/KernelSessionFixture.h"
#include "support/RecordingListener.h"
#include "support/TestKeys.h"
#include "support/TestTime.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace CQ;
using CQ::Test::KernelSessionFixture;
using CQ::Test::RecordingListener;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kSessionUser = 42;

ServerInfo info(const std::string& token, const std::string& eventToken, const std::string& apiHost = {},
                const std::string& pushHost = {})
{
    ServerInfo result;
    result.sessionToken = token;
    result.eventSessionToken = eventToken;
    if (!apiHost.empty())
        result.apiServers = {Endpoint{apiHost, "443"}};
    if (!pushHost.empty())
        result.notificationServers = {Endpoint{pushHost, "444"}};
    return result;
}

KernelSessionFixture::Options signedOut()
{
    KernelSessionFixture::Options options;
    options.signIn = false;
    return options;
}

class SessionTest : public ::testing::Test
{
protected:
    std::shared_ptr<SessionImpl> session = SessionImpl::getInstance();
};

} // namespace

// Before anyone signs in the session answers without asking the provider:
// no user number, no server information, state 0.
TEST_F(SessionTest, BeforeSignInNothingIsAskedOrHandedOut)
{
    KernelSessionFixture kernel(signedOut());

    std::int64_t userID = -7;
    EXPECT_EQ(session->getUserID(userID), Result::NotReady);
    EXPECT_EQ(userID, -7);
    EXPECT_EQ(session->userID(), 0);
    EXPECT_EQ(Session::state(), SessionImpl::SignedOut);
    EXPECT_FALSE(Session::isLoggedIn());
    EXPECT_EQ(session->sessionData(false), ServerInfo());
    EXPECT_EQ(session->sessionData(true), ServerInfo());
    ServerInfo out = info("untouched", "untouched");
    EXPECT_EQ(Session::getServerInfo(out), Result::NotReady);
    EXPECT_EQ(out, info("untouched", "untouched"));
    EXPECT_TRUE(kernel.provider().calls().empty());

    kernel.signIn(CQ::Test::TestKeys::userWith(kSessionUser));
    EXPECT_EQ(Session::getUserID(userID), Result::Ok);
    EXPECT_EQ(userID, kSessionUser);
    EXPECT_EQ(Session::state(), SessionImpl::SignedIn);

    // The document filters ask the session for the user.
    const auto context = SQLRequestFilters<SelectDocuments>::context();
    ASSERT_TRUE(context);
    userID = 0;
    EXPECT_EQ(context->getUserID(userID), Result::Ok);
    EXPECT_EQ(userID, kSessionUser);
    EXPECT_FALSE(context->compareClientVersion());
}

// The provider is asked only when a token is missing or a renewal is
// forced, and only with a provider and a signed-in user; endpoint lists the
// session holds survive a renewal, emptied ones are refilled.
TEST_F(SessionTest, SessionDataRenewsOnlyWhenItMust)
{
    const ServerInfo plain = info("t0", "e0", "api-0", "push-0");
    const ServerInfo renewed = info("t1", "e1", "api-1", "push-1");
    const struct
    {
        const char* name;
        ServerInfo held;
        bool refresh;
        bool provider;
        bool signedIn;
        std::vector<bool> calls;
        ServerInfo expected;
    } cases[] = {
        {"both tokens, no refresh", info("a", "b", "api-s"), false, true, true, {}, info("a", "b", "api-s")},
        {"both tokens, refresh",
         info("a", "b", "api-s"),
         true,
         true,
         true,
         {true},
         info("t1", "e1", "api-s", "push-1")},
        {"no session token",
         info("", "b", "api-s", "push-s"),
         false,
         true,
         true,
         {false},
         info("t0", "e0", "api-s", "push-s")},
        {"no event token", info("a", ""), false, true, true, {false}, plain},
        {"no provider", info("", ""), true, false, true, {}, info("", "")},
        {"nobody signed in", info("", ""), true, true, false, {}, info("", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KernelSessionFixture kernel(signedOut());
        kernel.provider().setAnswer(false, plain);
        kernel.provider().setAnswer(true, renewed);
        if (c.signedIn)
            kernel.signIn(CQ::Test::TestKeys::userWith(kSessionUser));
        if (!c.provider)
            session->setCredentialsProvider(nullptr);
        session->setServerInfo(c.held);

        EXPECT_EQ(session->sessionData(c.refresh), c.expected);
        std::vector<bool> calls;
        for (const auto& call : kernel.provider().calls()) {
            calls.push_back(call.refresh);
            EXPECT_EQ(call.userID, kSessionUser);
        }
        EXPECT_EQ(calls, c.calls);
    }
}

// The provider may store its answer through the session while the session
// asks it (the account service's log-in does): the call holds the recursive
// server mutex, and the answer it returns is what the session keeps.
TEST_F(SessionTest, ProviderMayStoreThroughTheSessionInsideTheCall)
{
    KernelSessionFixture kernel;
    kernel.provider().setAnswer(true, info("t1", "e1", "api-1"));
    kernel.provider().setInsideCall(
        [this](bool) { session->setServerInfo(info("stored", "stored", "api-stored", "push-stored")); });
    session->setServerInfo(info("a", "b"));

    EXPECT_EQ(session->sessionData(true), info("t1", "e1", "api-stored", "push-stored"));
}

// getUserID takes no lock: it answers while another thread holds the state
// mutex (a log-in or log-out in progress) and while a first-synchronisation
// job is blocked inside its adopt step.
TEST_F(SessionTest, GetUserIDNeverWaitsForTheStateMutex)
{
    KernelSessionFixture kernel;
    const auto answersPromptly = [this] {
        auto call = std::async(std::launch::async, [this] {
            std::int64_t userID = 0;
            return session->getUserID(userID) == Result::Ok ? userID : -1;
        });
        if (call.wait_for(CQ::Test::scaled(CQ::Test::kWait)) != std::future_status::ready) {
            ADD_FAILURE() << "getUserID waited";
            return false;
        }
        return call.get() == kSessionUser;
    };

    {
        std::promise<void> held;
        std::promise<void> done;
        std::thread holder([&] {
            const std::lock_guard lock(session->stateMutex());
            held.set_value();
            done.get_future().wait();
        });
        held.get_future().wait();
        EXPECT_TRUE(answersPromptly());
        done.set_value();
        holder.join();
    }

    std::promise<void> inside;
    std::promise<void> finish;
    auto finished = finish.get_future().share();
    session->setFirstSyncJob([&] {
        const std::lock_guard lock(session->stateMutex());
        inside.set_value();
        finished.wait();
        return Result::Ok;
    });
    auto job = std::async(std::launch::async, [this] { return session->runFirstSyncJob(); });
    inside.get_future().wait();
    EXPECT_TRUE(answersPromptly());
    finish.set_value();
    EXPECT_EQ(job.get(), Result::Ok);
}

// Readers of the account record and the user fields see whole records while
// a writer swaps two of them 10,000 times.
TEST_F(SessionTest, KeyRecordsAreReadWhole)
{
    KernelSessionFixture kernel;
    const auto record = [](const std::string& tag) {
        UserKeys keys;
        keys.username = tag + "-user";
        keys.accountStatus = tag == "a" ? 1 : 2;
        keys.accountPassword = tag + "-password";
        keys.encryptedPassword = tag + "-encrypted-password";
        keys.accountEncryptionKey = tag + "-key";
        keys.encryptedAccountEncryptionKey = tag + "-encrypted-key";
        keys.accountPublicKey = tag + "-public";
        keys.accountPrivateKey = tag + "-private";
        keys.accountPrivateKeySalt = tag + "-salt";
        return keys;
    };
    const UserKeys a = record("a");
    const UserKeys b = record("b");
    session->setUserKeys(a);

    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            while (writing.load()) {
                const UserKeys seen = session->userKeys();
                const std::string key = session->accountEncryptionKey();
                if ((seen != a && seen != b) ||
                    (key != a.accountEncryptionKey && key != b.accountEncryptionKey))
                    ++torn;
            }
        });
    }
    for (int i = 0; i < 10'000; ++i)
        session->setUserKeys(i % 2 ? a : b);
    writing = false;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
}

// The synchronisation notices move the state only 1 -> 2 and 2 -> 1 and are
// heard through the facade; signed out, they change and broadcast nothing.
TEST_F(SessionTest, SyncNoticesReachFacadeListenersWhileSignedIn)
{
    KernelSessionFixture kernel;
    auto listener = std::make_shared<RecordingListener>(std::vector<int>{1, 3, 4});
    ASSERT_EQ(Session::getInstance()->addListener(listener), Result::Ok);

    session->notifySyncStarted();
    EXPECT_EQ(Session::state(), SessionImpl::Synchronising);
    session->notifySyncFinished();
    EXPECT_EQ(Session::state(), SessionImpl::SignedIn);
    EXPECT_EQ(listener->received(), (std::vector<int>{3, 4}));

    kernel.signOut();
    listener->clear();
    session->notifySyncStarted();
    session->notifySyncFinished();
    EXPECT_EQ(Session::state(), SessionImpl::SignedOut);
    EXPECT_TRUE(listener->received().empty());
    EXPECT_EQ(Session::getInstance()->removeListener(listener), Result::Ok);
}

// A second init replaces the configuration and points the storage owner at
// the second data folder.
TEST_F(SessionTest, InitTwiceKeepsTheSecondConfiguration)
{
    KernelSessionFixture kernel(signedOut());
    SessionConfig second = kernel.config();
    second.dataFolder = kernel.folder() / "second";
    second.deviceID = "second-device";
    ASSERT_EQ(::mkdir(second.dataFolder.c_str(), 0700), 0);

    EXPECT_EQ(Session::init(second), Result::Ok);
    EXPECT_EQ(Session::config(), second);
    struct stat folder
    {};
    EXPECT_EQ(::stat((second.dataFolder + "/db").c_str(), &folder), 0);
}

// The reachability flag answers with its previous value.
TEST_F(SessionTest, ServerReachabilityReportsThePreviousValue)
{
    KernelSessionFixture kernel;
    EXPECT_TRUE(Session::isServerReachable());
    EXPECT_FALSE(session->setServerReachable(false));
    EXPECT_FALSE(Session::isServerReachable());
    EXPECT_TRUE(session->setServerReachable(true));
    EXPECT_TRUE(Session::isServerReachable());
}
