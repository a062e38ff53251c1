#include "protocol/SenderReceiver.h"

#include "protocol/ProtoRequest.h"
#include "support/NonReadingPeer.h"
#include "support/ProtocolPeer.h"
#include "support/SilentListener.h"
#include "support/TempFolder.h"
#include "support/TestCA.h"
#include "support/TestTime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Endpoint;
using CQ::SenderReceiver;
using CQ::Test::ProtocolPeer;
using namespace std::chrono_literals;

constexpr int kOk = 200;
constexpr int kNoReply = CQ::ReplyStatus::NoReply;

// Sends one user-info request through `pool` with `token`; the status of the
// exchange.
int send(SenderReceiver& pool, const std::string& token = ProtocolPeer::DefaultSessionToken)
{
    CQ::ProtoRequest request;
    request.init(corequill::CQ_USER_INFO);
    request.execute(token, pool);
    return request.status();
}

// send() on another thread, given the tests' wait (scaled); -1 when that was not enough. A
// caller still waiting for a place in the pool then is let go by emptying
// the pool, so the test can end.
int sendWithinWait(SenderReceiver& pool)
{
    std::promise<int> status;
    std::thread caller([&] { status.set_value(send(pool)); });
    auto result = status.get_future();
    const bool finished = result.wait_for(CQ::Test::scaled(CQ::Test::kWait)) == std::future_status::ready;
    if (!finished)
        pool.resetPool();
    caller.join();
    return finished ? result.get() : -1;
}

// Sends one change (a document's fields) through `pool`: a request the channel
// does not send again where it may have arrived.
int sendChange(SenderReceiver& pool)
{
    CQ::ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_FIELD_UPDATE);
    (void)request.requestBody();
    request.execute(ProtocolPeer::DefaultSessionToken, pool);
    return request.status();
}

ProtocolPeer::Action userInfoReply(const ProtocolPeer::Request& request)
{
    ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
    reply.mutable_user_info()->set_error_code(0);
    return ProtocolPeer::Action::send(reply);
}

class SenderReceiverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer.setHandler(corequill::CQ_USER_INFO, userInfoReply);
        ASSERT_TRUE(peer.start());
        pool = makePool();
        pool->setEndpoints({peer.endpoint()});
    }

    static std::unique_ptr<SenderReceiver> makePool(std::chrono::milliseconds timeout = 30'000ms)
    {
        auto made = std::make_unique<SenderReceiver>(timeout);
        made->setCertificateFolder(CQ::Test::TestCA::shared().folder() + "/");
        return made;
    }

    ProtocolPeer peer;
    std::unique_ptr<SenderReceiver> pool;
};

} // namespace

// Protocol requests reach the peer through the pool with their token, reuse
// one connection, and come back with the reply's status (401 for a wrong
// token); without endpoints nothing is sent.
TEST_F(SenderReceiverTest, CarriesProtocolRequests)
{
    EXPECT_EQ(send(*pool), kOk);
    EXPECT_EQ(send(*pool, "stale-token"), 401);
    EXPECT_EQ(send(*pool), kOk);
    const auto received = peer.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].request.session_id(), ProtocolPeer::DefaultSessionToken);
    EXPECT_EQ(received[0].request.service_type(), 1);
    EXPECT_EQ(peer.server().connectionsAccepted(), 1u);

    const auto empty = makePool();
    EXPECT_EQ(send(*empty), kNoReply);
    EXPECT_EQ(peer.requestCount(), 3u);
}

// Every attempt fails, at the request (the peers drop the connection) or at
// the handshake (certificates from another root): one or two endpoints give
// three attempts, three endpoints give four, each on a new connection to the
// next endpoint from the first on. A change goes no further than an attempt
// whose request went out (the server may have carried it out); it is tried
// on every endpoint while its request never leaves.
TEST(SenderReceiverFailOver, TriesTheEndpointsInTurn)
{
    const CQ::Test::TestCA& ca = CQ::Test::TestCA::shared();
    const CQ::Test::TlsServer::Identity otherRoot{ca.otherRootServerCertificatePath(),
                                                  ca.otherRootServerKeyPath()};
    struct Case
    {
        bool failHandshake;
        std::size_t endpoints;
        bool change;
        std::vector<std::size_t> attempts; // endpoint of each attempt
    };
    const Case cases[] = {
        {false, 1, false, {0, 0, 0}}, {false, 2, false, {0, 1, 0}}, {false, 3, false, {0, 1, 2, 0}},
        {true, 1, false, {0, 0, 0}},  {true, 2, false, {0, 1, 0}},  {true, 3, false, {0, 1, 2, 0}},
        {false, 1, true, {0}},        {false, 3, true, {0}},        {true, 2, true, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        const std::size_t count = c.endpoints;
        SCOPED_TRACE(std::to_string(count) +
                     (c.failHandshake ? " refusing handshakes" : " dropping requests") +
                     (c.change ? ", a change" : ", a read"));
        std::mutex mutex;
        std::vector<std::size_t> attempts;
        std::vector<std::unique_ptr<ProtocolPeer>> peers;
        std::vector<Endpoint> endpoints;
        for (std::size_t k = 0; k < count; ++k) {
            peers.push_back(c.failHandshake
                                ? std::make_unique<ProtocolPeer>(ProtocolPeer::DefaultSessionToken, otherRoot)
                                : std::make_unique<ProtocolPeer>());
            for (const auto type : {corequill::CQ_USER_INFO, corequill::CQ_DOCUMENT_FIELD_UPDATE})
                peers.back()->setHandler(type, [&, k](const ProtocolPeer::Request&) {
                    const std::lock_guard lock(mutex);
                    attempts.push_back(k);
                    return ProtocolPeer::Action::drop();
                });
            ASSERT_TRUE(peers.back()->start());
            endpoints.push_back(peers.back()->endpoint());
        }
        SenderReceiver pool;
        pool.setCertificateFolder(ca.folder() + "/");
        pool.setEndpoints(endpoints);
        EXPECT_EQ(c.change ? sendChange(pool) : send(pool), kNoReply);

        for (std::size_t k = 0; k < count; ++k) {
            const auto expected =
                static_cast<std::size_t>(std::count(c.attempts.begin(), c.attempts.end(), k));
            const CQ::Test::TlsServer& server = peers[k]->server();
            EXPECT_TRUE(server.waitUntil([&] { return server.connectionsAccepted() == expected; })) << k;
        }
        if (!c.failHandshake) {
            const std::lock_guard lock(mutex);
            EXPECT_EQ(attempts, c.attempts);
        }
    }
}

// A first attempt that times out is followed by a second on a new
// connection, which succeeds; the timed-out connection is closed.
TEST_F(SenderReceiverTest, RetriesAfterATimeOut)
{
    // Long enough that the second attempt's handshake and answer fit in it
    // on a loaded machine; the first attempt waits it out in full.
    pool = makePool(1s);
    pool->setEndpoints({peer.endpoint()});
    peer.queue(corequill::CQ_USER_INFO, ProtocolPeer::Action::silence());
    EXPECT_EQ(send(*pool), kOk);
    const auto received = peer.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0].connection, received[1].connection);
    EXPECT_TRUE(peer.server().waitUntil([&] { return peer.server().connectionsOpen() == 1; }));
}

// An exchange whose every attempt times out (a server that reads and never
// answers) is told as timed out; one whose attempts are dropped is not, nor
// does a later answered exchange change what the last failure was.
TEST_F(SenderReceiverTest, TellsWhetherTheLastFailureTimedOut)
{
    pool = makePool(300ms);
    pool->setEndpoints({peer.endpoint()});
    EXPECT_FALSE(pool->lastFailureTimedOut());
    for (int i = 0; i < 3; ++i)
        peer.queue(corequill::CQ_USER_INFO, ProtocolPeer::Action::silence());
    EXPECT_EQ(send(*pool), kNoReply);
    EXPECT_TRUE(pool->lastFailureTimedOut());
    EXPECT_EQ(send(*pool), kOk);
    EXPECT_TRUE(pool->lastFailureTimedOut());

    for (int i = 0; i < 3; ++i)
        peer.queue(corequill::CQ_USER_INFO, ProtocolPeer::Action::drop());
    EXPECT_EQ(send(*pool), kNoReply);
    EXPECT_FALSE(pool->lastFailureTimedOut());
}

// Five callers at once use four connections, the fifth waiting for one to
// come back; afterwards a look into the pool keeps two idle connections.
TEST_F(SenderReceiverTest, FiveCallersShareFourConnections)
{
    peer.holdReplies();
    std::vector<int> statuses(5, 0);
    std::vector<std::thread> callers;
    for (auto& status : statuses)
        callers.emplace_back([&] { status = send(*pool); });
    ASSERT_TRUE(peer.waitForRequests(SenderReceiver::MaxConnections));
    EXPECT_EQ(peer.server().connectionsAccepted(), SenderReceiver::MaxConnections);
    peer.releaseReplies();
    for (auto& caller : callers)
        caller.join();

    EXPECT_EQ(statuses, std::vector<int>(5, kOk));
    EXPECT_EQ(peer.requestCount(), 5u);
    EXPECT_EQ(peer.server().connectionsAccepted(), SenderReceiver::MaxConnections);

    EXPECT_EQ(send(*pool), kOk);
    EXPECT_TRUE(peer.server().waitUntil(
        [&] { return peer.server().connectionsOpen() == SenderReceiver::MaxIdleConnections; }));
    EXPECT_EQ(peer.server().connectionsAccepted(), SenderReceiver::MaxConnections);
}

// The same endpoint list keeps the pool's connection; another port empties
// the pool and sends to the new list's first endpoint.
TEST_F(SenderReceiverTest, NewEndpointsEmptyThePool)
{
    ProtocolPeer other;
    other.setHandler(corequill::CQ_USER_INFO, userInfoReply);
    ASSERT_TRUE(other.start());

    EXPECT_EQ(send(*pool), kOk);
    pool->setEndpoints({peer.endpoint()});
    EXPECT_EQ(send(*pool), kOk);
    EXPECT_EQ(peer.server().connectionsAccepted(), 1u);

    pool->setEndpoints({other.endpoint(), peer.endpoint()});
    EXPECT_TRUE(peer.server().waitUntil([&] { return peer.server().connectionsOpen() == 0; }));
    EXPECT_EQ(send(*pool), kOk);
    EXPECT_EQ(other.requestCount(), 1u);
    EXPECT_EQ(peer.requestCount(), 2u);
}

// Connections that cannot be made (no root certificate: making them throws)
// fail their calls without holding on to their places in the pool: later
// callers go ahead.
TEST_F(SenderReceiverTest, AThrowingConnectionAttemptDoesNotStallLaterCallers)
{
    CQ::Test::TempFolder noCertificate;
    pool->setCertificateFolder(noCertificate.path() + "/");
    for (std::size_t i = 0; i < SenderReceiver::MaxConnections; ++i)
        EXPECT_EQ(send(*pool), kNoReply);
    EXPECT_EQ(peer.server().connectionsAccepted(), 0u);

    pool->setCertificateFolder(CQ::Test::TestCA::shared().folder() + "/");
    EXPECT_EQ(sendWithinWait(*pool), kOk);
}

// Requests that throw (out of memory while copying the body, four times)
// fail their calls without keeping their connections: those are closed, and
// a fifth caller gets a new connection and goes ahead.
TEST_F(SenderReceiverTest, ThrowingRequestsDoNotStallLaterCallers)
{
    // Shared: the pool's connections keep the hook after this test's end.
    const auto throwsLeft =
        std::make_shared<std::atomic<int>>(static_cast<int>(SenderReceiver::MaxConnections));
    pool->setRequestHookForTests([throwsLeft] {
        if (throwsLeft->fetch_sub(1) > 0)
            throw std::bad_alloc();
    });
    // sendReceive() lets the exception go on; call() turns it into false.
    std::string reply;
    EXPECT_THROW((void)pool->sendReceive("request", reply), std::bad_alloc);
    for (std::size_t i = 1; i < SenderReceiver::MaxConnections; ++i)
        EXPECT_EQ(send(*pool), kNoReply);
    EXPECT_EQ(peer.requestCount(), 0u);

    EXPECT_EQ(sendWithinWait(*pool), kOk);
    EXPECT_EQ(peer.requestCount(), 1u);
    EXPECT_EQ(peer.server().connectionsAccepted(), SenderReceiver::MaxConnections + 1);
    EXPECT_TRUE(peer.server().waitUntil([&] { return peer.server().connectionsOpen() == 1; }));
}

// A pool whose server shakes hands and never reads: every attempt's 1 MB
// request fills the server's buffers and times out, and the call fails
// after its three attempts. While such a request is stuck (its step time-out
// far away), a second pool's requests, sharing the I/O thread, go through,
// and after the stuck pool is emptied they still do: letting the stuck
// connections go waits for none of their unsent bytes.
TEST_F(SenderReceiverTest, AStuckServerHoldsUpNoOtherRequest)
{
    const auto stuckCall = [](SenderReceiver& stuck) {
        return std::async(std::launch::async, [&stuck] {
            std::string reply;
            return stuck.sendReceive(std::string(1'000'000, 'x'), reply);
        });
    };

    // Held: the step time-out cannot end the request while the test runs.
    CQ::Test::NonReadingPeer holding;
    ASSERT_TRUE(holding.start());
    const auto held = makePool(60s);
    held->setEndpoints({holding.endpoint()});
    auto holdingCall = stuckCall(*held);
    ASSERT_TRUE(holding.server().waitUntil([&] { return holding.server().connectionsAccepted() == 1; }));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(send(*pool), kOk) << i;
    EXPECT_EQ(holdingCall.wait_for(0s), std::future_status::timeout) << "the stuck request ended early";
    holding.stop(); // ends the stuck write
    ASSERT_EQ(holdingCall.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_FALSE(holdingCall.get());

    // Timed out: three attempts, then the call fails.
    constexpr auto timeout = 500ms;
    CQ::Test::NonReadingPeer deaf;
    ASSERT_TRUE(deaf.start());
    const auto stuck = makePool(timeout);
    stuck->setEndpoints({deaf.endpoint()});
    auto call = stuckCall(*stuck);
    const bool returned = call.wait_for(CQ::Test::scaled(CQ::Test::kWait)) == std::future_status::ready;
    if (!returned)
        deaf.stop(); // ends writes that never finished, so the test can end
    ASSERT_TRUE(returned) << "the call never ended";
    EXPECT_FALSE(call.get());
    EXPECT_EQ(deaf.server().connectionsAccepted(), 3u);

    // Emptying the pool while the deaf peer still holds the unsent bytes,
    // then a request of the other pool: both end while it does.
    auto emptyAndSend = std::async(std::launch::async, [&] {
        stuck->resetPool();
        return send(*pool);
    });
    const bool ended = emptyAndSend.wait_for(CQ::Test::scaled(CQ::Test::kWait)) == std::future_status::ready;
    if (!ended)
        deaf.stop();
    ASSERT_TRUE(ended) << "emptying the stuck pool waited for its unsent bytes";
    EXPECT_EQ(emptyAndSend.get(), kOk);
}

// Two callers connecting to a server that stalls its handshake connect at
// the same time: making a connection does not hold the pool.
TEST(SenderReceiverConnecting, ConnectsInParallel)
{
    CQ::Test::SilentListener stalled;
    ASSERT_TRUE(stalled.start());
    SenderReceiver pool(60'000ms);
    pool.setCertificateFolder(CQ::Test::TestCA::shared().folder() + "/");
    pool.setEndpoints({{"127.0.0.1", std::to_string(stalled.port())}});

    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&] { EXPECT_EQ(send(pool), kNoReply); });
    EXPECT_TRUE(stalled.waitForOpen(2));
    stalled.stop(); // the handshakes fail, later attempts are refused
    for (auto& caller : callers)
        caller.join();
}
