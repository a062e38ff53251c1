#include "protocol/AsioRPCTransport.h"

#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/NonReadingPeer.h"
#include "support/ProtocolPeer.h"
#include "support/SilentListener.h"
#include "support/TempFolder.h"
#include "support/TestCA.h"
#include "support/TestTime.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

namespace {

using CQ::AsioRPCTransport;
using CQ::Test::ProtocolPeer;
using CQ::Test::TestCA;
using namespace std::chrono_literals;

constexpr int kDone = AsioRPCTransport::ResultDone;
constexpr int kFailed = AsioRPCTransport::ResultFailed;
constexpr int kTimedOut = AsioRPCTransport::ResultTimedOut;

std::string certificateFolder()
{
    return TestCA::shared().folder() + "/";
}

std::string requestBytes(corequill::MessageType type = corequill::CQ_USER_INFO)
{
    corequill::CoreQuillRequest request;
    request.set_message_type(type);
    request.set_session_id(ProtocolPeer::DefaultSessionToken);
    return request.SerializeAsString();
}

// Bytes whose order a reassembly mistake would show.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

std::shared_ptr<AsioRPCTransport> transportTo(std::uint16_t port,
                                              std::chrono::milliseconds timeout = 30'000ms,
                                              const std::string& host = "127.0.0.1")
{
    return AsioRPCTransport::create(host, std::to_string(port), certificateFolder(), timeout);
}

class AsioRPCTransportTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(peer.start()); }

    std::shared_ptr<AsioRPCTransport> connected(std::chrono::milliseconds timeout = 30'000ms)
    {
        auto transport = transportTo(peer.port(), timeout);
        EXPECT_EQ(transport->connect(), kDone);
        return transport;
    }

    ProtocolPeer peer;
};

} // namespace

// Two requests on one connection: the first carries a zero echo word and its
// body's length, the second the echo word of the first reply; a second
// connect is refused and leaves the transport idle.
TEST_F(AsioRPCTransportTest, CarriesTheEchoWordFromReplyToRequest)
{
    auto transport = connected();
    EXPECT_EQ(transport->connect(), kFailed);
    EXPECT_TRUE(transport->isIdle());

    const std::string first = requestBytes(corequill::CQ_USER_INFO);
    std::string reply;
    ASSERT_EQ(transport->request(first, reply), kDone);
    corequill::CoreQuillResponse response;
    ASSERT_TRUE(response.ParseFromString(reply));
    EXPECT_EQ(response.message_type(), corequill::CQ_USER_INFO);
    ASSERT_EQ(transport->request(requestBytes(corequill::CQ_ACCOUNT_STATUS), reply), kDone);
    ASSERT_TRUE(response.ParseFromString(reply));
    EXPECT_EQ(response.message_type(), corequill::CQ_ACCOUNT_STATUS);

    const auto received = peer.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].connection, received[1].connection);
    EXPECT_EQ(received[0].echoWord, ProtocolPeer::EchoWord{});
    EXPECT_EQ(received[0].lengthField, first.size());
    EXPECT_EQ(received[0].body, first);
    EXPECT_NE(received[0].echoWordSent, ProtocolPeer::EchoWord{});
    EXPECT_EQ(received[1].echoWord, received[0].echoWordSent);
    EXPECT_TRUE(transport->isIdle());
}

// The reply length decides: out of range fails with 2 and ends the
// connection; in range (only the first four bytes count) the whole body is
// read in order, also when it spans many TLS records.
TEST_F(AsioRPCTransportTest, AcceptsReplyLengthsUpTo15999999)
{
    struct Case
    {
        std::uint64_t lengthField;
        std::size_t bodySize;
        int result;
    };
    const Case cases[] = {
        {16'000'000, 0, kFailed},           {0, 0, kFailed},
        {0xFFFFFFFF, 0, kFailed},           {15'999'999, 15'999'999, kDone},
        {0xDEADBEEF0000000AULL, 10, kDone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lengthField);
        const std::string body = patterned(c.bodySize);
        peer.queue(corequill::CQ_USER_INFO, ProtocolPeer::Action::frame(body, c.lengthField));
        auto transport = connected();
        std::string reply = "untouched";
        EXPECT_EQ(transport->request(requestBytes(), reply), c.result);
        if (c.result == kDone) {
            EXPECT_TRUE(reply == body);
            EXPECT_TRUE(transport->isIdle());
        } else {
            EXPECT_EQ(reply, "untouched");
            EXPECT_EQ(transport->state(), AsioRPCTransport::StateFailed);
            EXPECT_EQ(transport->request(requestBytes(), reply), kFailed);
        }
    }
}

// Bodies of 0 and of 16,000,000 bytes are refused at once: nothing reaches
// the peer and the transport stays usable.
TEST_F(AsioRPCTransportTest, RefusesEmptyAndOversizedBodiesWithoutSending)
{
    auto transport = connected();
    std::string reply;
    for (const std::size_t size : {std::size_t{0}, std::size_t{16'000'000}}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(transport->request(std::string(size, 'x'), reply), kFailed);
        EXPECT_TRUE(transport->isIdle());
    }
    const std::string body = requestBytes();
    ASSERT_EQ(transport->request(body, reply), kDone);
    const auto received = peer.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body, body);
}

// A peer that goes silent after a request, and a server that never starts
// its handshake, both give 3 after the injected step time-out: each call
// gives up while a transport with the default (30 s) step time-out, stalled
// the same way just before it, is still waiting. Stopping the peer then ends
// the patient one.
TEST_F(AsioRPCTransportTest, SilenceTimesOutAfterTheStepTimeout)
{
    constexpr auto timeout = 200ms;
    const auto patiently = [](const std::shared_ptr<AsioRPCTransport>& transport) {
        return std::async(std::launch::async, [transport] {
            std::string reply;
            return transport->request(requestBytes(), reply);
        });
    };

    peer.queue(corequill::CQ_USER_INFO, ProtocolPeer::Action::silence());
    peer.queue(corequill::CQ_USER_INFO, ProtocolPeer::Action::silence());
    auto patient = connected();
    auto transport = connected(timeout);
    auto waiting = patiently(patient);
    ASSERT_TRUE(peer.waitForRequests(1));
    std::string reply;
    EXPECT_EQ(transport->request(requestBytes(), reply), kTimedOut);
    EXPECT_EQ(transport->state(), AsioRPCTransport::StateTimedOut);
    EXPECT_EQ(peer.requestCount(), 2u);
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the default time-out ended first";
    peer.stop();
    ASSERT_EQ(waiting.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);

    CQ::Test::SilentListener stalled;
    ASSERT_TRUE(stalled.start());
    auto connecting =
        std::async(std::launch::async, [port = stalled.port()] { return transportTo(port)->connect(); });
    ASSERT_TRUE(stalled.waitForOpen(1));
    auto handshaking = transportTo(stalled.port(), timeout);
    EXPECT_EQ(handshaking->connect(), kTimedOut);
    EXPECT_EQ(connecting.wait_for(0s), std::future_status::timeout) << "the default time-out ended first";
    stalled.stop();
    ASSERT_EQ(connecting.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
}

// The server is accepted only with a certificate from the configured root
// that names the host connected to.
TEST(AsioRPCTransport, VerifiesTheServerCertificate)
{
    const TestCA& ca = TestCA::shared();
    struct Case
    {
        const char* name;
        CQ::Test::TlsServer::Identity identity;
        const char* host;
        int result;
    };
    const Case cases[] = {
        {"by address", CQ::Test::TlsServer::testIdentity(), "127.0.0.1", kDone},
        {"by name", CQ::Test::TlsServer::testIdentity(), "localhost", kDone},
        {"another root",
         {ca.otherRootServerCertificatePath(), ca.otherRootServerKeyPath()},
         "127.0.0.1",
         kFailed},
        {"another host", {ca.otherHostCertificatePath(), ca.otherHostKeyPath()}, "127.0.0.1", kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolPeer peer(ProtocolPeer::DefaultSessionToken, c.identity);
        ASSERT_TRUE(peer.start());
        auto transport = transportTo(peer.port(), 30'000ms, c.host);
        EXPECT_EQ(transport->connect(), c.result);
        EXPECT_EQ(transport->isIdle(), c.result == kDone);
    }

    CQ::Test::TempFolder empty;
    EXPECT_THROW((void)AsioRPCTransport::create("127.0.0.1", "443", empty.path() + "/"), std::runtime_error);
}

// A dropped connection, a refused connection and a request before connecting
// all fail with 2.
TEST_F(AsioRPCTransportTest, FailuresGive2)
{
    peer.queue(corequill::CQ_USER_INFO, ProtocolPeer::Action::drop());
    auto transport = connected();
    std::string reply;
    EXPECT_EQ(transport->request(requestBytes(), reply), kFailed);

    std::uint16_t closedPort = 0;
    {
        ProtocolPeer gone;
        ASSERT_TRUE(gone.start());
        closedPort = gone.port();
    }
    auto refused = transportTo(closedPort);
    EXPECT_EQ(refused->request(requestBytes(), reply), kFailed);
    EXPECT_EQ(refused->connect(), kFailed);
    EXPECT_EQ(refused->state(), AsioRPCTransport::StateFailed);
}

// A server that shakes hands and then never reads: a 1 MB request fills its
// receive buffer, the rest stays unsent, and the request times out after its
// step deadline. Letting the transport go then returns at once, and the
// shared I/O thread, wherever the transport ended, serves a healthy peer at
// once too: closing does not wait for the unsent bytes.
TEST_F(AsioRPCTransportTest, LettingAStuckTransportGoDoesNotWait)
{
    constexpr auto timeout = 500ms;
    CQ::Test::NonReadingPeer deaf;
    ASSERT_TRUE(deaf.start());
    auto stuck = transportTo(deaf.port(), timeout);
    ASSERT_EQ(stuck->connect(), kDone);

    auto request = std::async(std::launch::async, [&] {
        std::string reply;
        return stuck->request(std::string(1'000'000, 'x'), reply);
    });
    const bool returned = request.wait_for(CQ::Test::scaled(CQ::Test::kWait)) == std::future_status::ready;
    if (!returned)
        deaf.stop(); // ends a write that never finished, so the test can end
    ASSERT_TRUE(returned) << "the request never ended: the peer's buffers took the whole body";
    EXPECT_EQ(request.get(), kTimedOut);

    // The deaf peer keeps the connection with the unsent bytes open until it
    // stops: dropping the transport and then a healthy exchange end while it
    // does, so neither waited for those bytes.
    auto dropAndExchange = std::async(std::launch::async, [&] {
        stuck.reset();
        auto healthy = connected();
        std::string reply;
        return healthy->request(requestBytes(), reply);
    });
    const bool ended =
        dropAndExchange.wait_for(CQ::Test::scaled(CQ::Test::kWait)) == std::future_status::ready;
    if (!ended)
        deaf.stop();
    ASSERT_TRUE(ended) << "letting the stuck transport go waited for its unsent bytes";
    EXPECT_EQ(dropAndExchange.get(), kDone);
}

// A server that shakes hands and then never reads: a request far larger
// than the socket buffers stalls in its write, which its step deadline cuts
// as it cuts a read; interrupt() cuts a stalled write at once, and a request
// asked after it sends nothing.
TEST_F(AsioRPCTransportTest, AStalledWriteIsCutByItsDeadlineOrAnInterrupt)
{
    CQ::Test::NonReadingPeer deaf;
    ASSERT_TRUE(deaf.start());
    const std::string body(15'000'000, 'x');
    struct Case
    {
        const char* name;
        std::chrono::milliseconds timeout;
        bool interrupt;
    };
    const Case cases[] = {{"deadline", 500ms, false}, {"interrupt", 600s, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CQ::Test::LogCapture log;
        auto stuck = transportTo(deaf.port(), c.timeout);
        ASSERT_EQ(stuck->connect(), kDone);
        const std::size_t accepted = deaf.server().connectionsAccepted();
        auto request = std::async(std::launch::async, [&] {
            std::string reply;
            return stuck->request(body, reply);
        });
        if (c.interrupt) {
            ASSERT_TRUE(
                CQ::Test::eventually([&] { return stuck->state() == AsioRPCTransport::StateWriting; }));
            stuck->interrupt();
        }
        const bool returned =
            request.wait_for(CQ::Test::scaled(CQ::Test::kWait)) == std::future_status::ready;
        if (!returned)
            deaf.stop(); // ends the write, so the test can end
        ASSERT_TRUE(returned) << "the stalled write was never cut";
        EXPECT_EQ(request.get(), kTimedOut);
        EXPECT_EQ(log.count("write cut by its deadline"), c.interrupt ? 0 : 1);
        EXPECT_EQ(deaf.server().connectionsAccepted(), accepted);
        std::string reply;
        EXPECT_NE(stuck->request("x", reply), kDone);
    }
}

// A request that throws once it has left the idle state (out of memory while
// copying the body) lets the exception go on and fails the transport for
// good: it is closed, and later requests are refused without sending.
TEST_F(AsioRPCTransportTest, ARequestThatThrowsFailsTheTransport)
{
    auto transport = transportTo(peer.port());
    transport->setRequestHookForTests([] { throw std::bad_alloc(); });
    ASSERT_EQ(transport->connect(), kDone);

    std::string reply = "untouched";
    EXPECT_THROW((void)transport->request(requestBytes(), reply), std::bad_alloc);
    EXPECT_EQ(transport->state(), AsioRPCTransport::StateFailed);
    EXPECT_EQ(transport->request(requestBytes(), reply), kFailed);
    EXPECT_EQ(reply, "untouched");
    EXPECT_TRUE(peer.server().waitUntil([&] { return peer.server().connectionsOpen() == 0; }));
    EXPECT_EQ(peer.requestCount(), 0u);
}
