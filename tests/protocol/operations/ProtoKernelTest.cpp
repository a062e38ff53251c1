#include "protocol/operations/ProtoKernel.h"

#include "protocol/ProtoRequest.h"
#include "protocol/operations/OperationsTestSupport.h"
#include "session/SessionImpl.h"
#include "support/KernelSessionFixture.h"
#include "support/ProtocolPeer.h"
#include "support/TempFolder.h"
#include "support/TestCA.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::ProtoKernel;
using CQ::ServerInfo;
using CQ::SessionImpl;
using CQ::Test::KernelSessionFixture;
using CQ::Test::kNoReply;
using CQ::Test::kNoToken;
using CQ::Test::kOk;
using CQ::Test::ProtocolPeer;
using namespace std::chrono_literals;

constexpr const char* kOldToken = "refused-session-token";
constexpr const char* kNewToken = "renewed-session-token";

ProtocolPeer::Action userInfoOk(const ProtocolPeer::Request& request)
{
    ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
    reply.mutable_user_info()->set_error_code(0);
    return ProtocolPeer::Action::send(reply);
}

// One exchange of `type` through the kernel; its status.
int exchange(corequill::MessageType type = corequill::CQ_USER_INFO)
{
    CQ::ProtoRequest request;
    request.init(type);
    return ProtoKernel::getInstance()->exchange(request);
}

// The session token of every request the peer received, in order.
std::vector<std::string> tokensSent(const ProtocolPeer& peer)
{
    std::vector<std::string> tokens;
    for (const auto& received : peer.received())
        tokens.push_back(received.request.session_id());
    return tokens;
}

class ProtoKernelTest : public ::testing::Test
{
protected:
    void SetUp() override { start(); }

    // A fresh session against a fresh peer that answers user-info requests.
    void start(const KernelSessionFixture::Options& options = {})
    {
        m_kernel.reset();
        m_kernel.emplace(options);
        peer().setHandler(corequill::CQ_USER_INFO, userInfoOk);
    }

    KernelSessionFixture& kernel() { return *m_kernel; }
    ProtocolPeer& peer() { return m_kernel->peer(); }

    // The session holds `token`; the provider hands out `token` and, when
    // asked to renew, `renewed`; the peer accepts `accepted` only.
    void stageTokens(const std::string& token, const std::string& renewed, const std::string& accepted)
    {
        ServerInfo current = kernel().serverInfo();
        current.sessionToken = token;
        ServerInfo fresh = current;
        fresh.sessionToken = renewed;
        kernel().provider().setAnswer(false, current);
        kernel().provider().setAnswer(true, fresh);
        SessionImpl::getInstance()->setServerInfo(current);
        peer().setSessionToken(accepted);
        peer().clearReceived();
    }

private:
    std::optional<KernelSessionFixture> m_kernel;
};

} // namespace

// A refused token is renewed once and the request sent again with the new
// one; a renewal that gives the same token back is sent once more and its
// 401 returned; no token at all, or an empty one from the renewal, is 401
// with nothing (more) sent. Each exchange asks the provider to renew once.
TEST_F(ProtoKernelTest, RenewsARefusedTokenOnce)
{
    struct Case
    {
        const char* name;
        std::string token;
        std::string renewed;
        std::string accepted;
        int status;
        std::vector<std::string> sent;
        std::size_t renewals;
    };
    const Case cases[] = {
        {"no token", "", "", kNewToken, kNoToken, {}, 1},
        {"renewed token accepted", kOldToken, kNewToken, kNewToken, kOk, {kOldToken, kNewToken}, 1},
        {"same token back", kOldToken, kOldToken, kNewToken, kNoToken, {kOldToken, kOldToken}, 1},
        {"renewal gives no token", kOldToken, "", kNewToken, kNoToken, {kOldToken}, 1},
        {"token accepted", kOldToken, kNewToken, kOldToken, kOk, {kOldToken}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stageTokens(c.token, c.renewed, c.accepted);
        const std::size_t renewalsBefore = kernel().provider().callCount(true);
        EXPECT_EQ(exchange(), c.status);
        EXPECT_EQ(tokensSent(peer()), c.sent);
        EXPECT_EQ(kernel().provider().callCount(true) - renewalsBefore, c.renewals);
    }
}

// Another thread renews the token while the refused request waits for its
// 401: the retry carries that token, and the provider is not asked again.
TEST_F(ProtoKernelTest, UsesATokenRenewedMeanwhile)
{
    stageTokens(kOldToken, kNewToken, kNewToken);
    peer().holdReplies();
    int status = 0;
    std::thread sender([&] { status = exchange(); });
    ASSERT_TRUE(peer().waitForRequests(1));
    EXPECT_EQ(ProtoKernel::getInstance()->sessionToken(true), kNewToken);
    peer().releaseReplies();
    sender.join();

    EXPECT_EQ(status, kOk);
    EXPECT_EQ(tokensSent(peer()), (std::vector<std::string>{kOldToken, kNewToken}));
    EXPECT_EQ(kernel().provider().callCount(true), 1u);
}

// Four threads whose requests are refused at the same moment renew the
// token once between them and all succeed with the new one.
TEST_F(ProtoKernelTest, SimultaneousRefusalsRenewOnce)
{
    constexpr std::size_t kThreads = 4;
    stageTokens(kOldToken, kNewToken, kNewToken);
    peer().holdReplies();
    std::vector<int> statuses(kThreads, 0);
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < kThreads; ++i)
        senders.emplace_back([&statuses, i] { statuses[i] = exchange(); });
    const bool lined = peer().waitForRequests(kThreads);
    peer().releaseReplies();
    for (auto& sender : senders)
        sender.join();
    ASSERT_TRUE(lined);

    EXPECT_EQ(statuses, std::vector<int>(kThreads, kOk));
    EXPECT_EQ(kernel().provider().callCount(true), 1u);
    std::size_t renewedRequests = 0;
    for (const std::string& token : tokensSent(peer()))
        renewedRequests += token == kNewToken ? 1 : 0;
    EXPECT_EQ(peer().requestCount(), 2 * kThreads);
    EXPECT_EQ(renewedRequests, kThreads);
}

// Any reply of the server, 404 included, marks it reachable; a stopped
// server (502, no reply) marks it unreachable.
TEST_F(ProtoKernelTest, ReportsReachabilityByReply)
{
    KernelSessionFixture::Options options;
    options.stepTimeout = 2s;
    start(options);
    struct Case
    {
        const char* name;
        corequill::MessageType type;
        bool stopPeer;
        int status;
        bool reachable;
    };
    const Case cases[] = {
        {"200", corequill::CQ_USER_INFO, false, kOk, true},
        {"404 for a type the server does not serve", corequill::CQ_LEGALS_LIST, false, 404, true},
        {"stopped server", corequill::CQ_USER_INFO, true, kNoReply, false},
    };
    const auto session = SessionImpl::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)session->setServerReachable(!c.reachable);
        if (c.stopPeer)
            peer().stop();
        EXPECT_EQ(exchange(c.type), c.status);
        EXPECT_EQ(session->isServerReachable(), c.reachable);
    }
}

// The CA bundle is read from the session at every use: a kernel used before
// the session has one sends nothing (502, no connection), as with a path
// without a folder; the bundle given later is used, and a change of folder
// drops connections made under the former root.
TEST_F(ProtoKernelTest, TakesTheCertificateFolderFromTheSession)
{
    KernelSessionFixture::Options options;
    options.stepTimeout = 2s;
    start(options);
    // A folder whose root is the unrelated CA, which the peer's certificate
    // does not come from.
    const CQ::Test::TempFolder otherRoot;
    std::filesystem::copy_file(CQ::Test::TestCA::shared().otherCABundlePath(), otherRoot / "rootCA.crt");

    struct Step
    {
        const char* name;
        std::string caBundlePath;
        int status;
        bool connects;
    };
    const Step steps[] = {
        {"no bundle yet", "", kNoReply, false},
        {"a path without a folder", "cacert.pem", kNoReply, false},
        {"the bundle given later", kernel().config().caBundlePath, kOk, true},
        {"another root", otherRoot / "cacert.pem", kNoReply, true},
        {"the right root again", kernel().config().caBundlePath, kOk, true},
    };
    const auto session = SessionImpl::getInstance();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        CQ::SessionConfig config = kernel().config();
        config.caBundlePath = step.caBundlePath;
        (void)session->init(config);
        const std::size_t connectionsBefore = peer().server().connectionsAccepted();
        EXPECT_EQ(exchange(), step.status);
        EXPECT_EQ(peer().server().connectionsAccepted() > connectionsBefore, step.connects);
    }
    EXPECT_EQ(peer().requestCount(), 2u);
}

// The connection takes the session's request endpoints while it has none:
// without any, nothing is sent; a list that arrives later is used; a list
// that replaces it once the connection has one does not reach it.
TEST_F(ProtoKernelTest, TakesEndpointsWhileItHasNone)
{
    ServerInfo withoutEndpoints = kernel().serverInfo();
    withoutEndpoints.apiServers.clear();
    kernel().provider().setAnswer(false, withoutEndpoints);
    kernel().provider().setAnswer(true, withoutEndpoints);
    const auto session = SessionImpl::getInstance();
    session->setServerInfo(withoutEndpoints);
    EXPECT_EQ(exchange(), kNoReply);
    EXPECT_EQ(peer().requestCount(), 0u);

    session->setServerInfo(kernel().serverInfo());
    EXPECT_EQ(exchange(), kOk);
    EXPECT_EQ(peer().requestCount(), 1u);

    ProtocolPeer other;
    ASSERT_TRUE(other.start());
    ServerInfo moved = kernel().serverInfo();
    moved.apiServers = {other.endpoint()};
    session->setServerInfo(moved);
    EXPECT_EQ(exchange(), kOk);
    EXPECT_EQ(peer().requestCount(), 2u);
    EXPECT_EQ(other.requestCount(), 0u);
}
