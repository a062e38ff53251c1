// Requests per second of small request/reply exchanges with the loopback
// protocol peer: through the request channel's pool (serialising, framing,
// pool, shared I/O thread), beside bare TLS sockets, one blocking socket per
// client thread, that write the same request bytes as one precomputed blob
// and read the reply's known size (no framing logic, no pool, no I/O
// thread). Both talk to the same peer, so the difference is the client's.
// Pool and bare rounds alternate, so that load from elsewhere on the machine
// hits both alike; each row gives the median rates and the median of the
// rounds' pool/bare ratios.
//
// Then letting stuck connections go, against a server that shakes hands and
// never reads (a 1 MB request fills its buffers; the rest stays unsent):
// a transport whose request timed out after a 200 ms step time-out is
// dropped, and a pool whose call failed after its three attempts is
// emptied. Timed, medians over the rounds: the drop or the emptying, and
// the healthy exchange right after it (a new transport's connect and
// request; the other pool's call), beside the same healthy exchange with
// nothing stuck. No target.
//
// Usage: request_channel_bench [seconds per round, default 0.5] [rounds, default 10]

#include "BenchSupport.h"
#include "foundation/ByteOrder.h"
#include "protocol/AsioRPCTransport.h"
#include "protocol/SenderReceiver.h"
#include "protocol/TlsClient.h"
#include "support/NonReadingPeer.h"
#include "support/ProtocolPeer.h"
#include "support/TestCA.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using CQ::AsioRPCTransport;
using CQ::Bench::Clock;
using CQ::Bench::Exchange;
using CQ::Bench::median;
using CQ::Test::ProtocolPeer;
using CQ::Test::TestCA;

// The stuck side's step time-out, and its request's size.
constexpr std::chrono::milliseconds kStuckTimeout{200};
constexpr std::size_t kStuckBytes = 1'000'000;

// The peer's answer to `request`.
ProtocolPeer::Response userInfoReply(const ProtocolPeer::Request& request)
{
    ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
    reply.mutable_user_info()->set_error_code(0);
    return reply;
}

// The request as the channel frames it on a new connection: a zero echo
// word (the peer does not check it), the length, the body.
std::string frameOf(const std::string& body)
{
    return std::string(8, '\0') + CQ::ByteOrder::littleEndian64(body.size()) + body;
}

// A blocking TLS client on its own socket, writing `request` and reading
// `replySize` bytes per exchange.
Exchange bareClient(std::uint16_t port, const std::string& request, std::size_t replySize)
{
    struct Client
    {
        asio::io_context io;
        asio::ssl::context context{asio::ssl::context::tls_client};
        std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream;
        std::string reply;
    };
    auto client = std::make_shared<Client>();
    std::error_code error;
    if (!CQ::Tls::configureClientContext(
            client->context, CQ::Tls::RootCertificate::fromFile(TestCA::shared().rootCertificatePath()),
            error))
        return nullptr;
    client->stream = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(client->io, client->context);
    if (!CQ::Tls::prepareClientStream(*client->stream, "127.0.0.1", error))
        return nullptr;
    client->stream->lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port}, error);
    if (!error)
        client->stream->handshake(asio::ssl::stream_base::client, error);
    if (error)
        return nullptr;
    client->reply.resize(replySize);
    return [client, request] {
        std::error_code e;
        asio::write(*client->stream, asio::buffer(request), e);
        if (!e)
            asio::read(*client->stream, asio::buffer(client->reply), e);
        return !e;
    };
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds of `step`; throws, naming `what`, when it fails.
double msOf(const char* what, const std::function<bool()>& step)
{
    return 1000 * CQ::Bench::secondsOf(what, step);
}

// A new transport to the peer at `port`'s connect and one request.
bool freshExchange(std::uint16_t port, const std::string& requestBytes)
{
    const auto transport =
        AsioRPCTransport::create("127.0.0.1", std::to_string(port), TestCA::shared().folder() + "/");
    std::string reply;
    return transport->connect() == AsioRPCTransport::ResultDone &&
           transport->request(requestBytes, reply) == AsioRPCTransport::ResultDone;
}

// Letting stuck connections go (see the top of the file); throws on a failure.
void stuckConnections(ProtocolPeer& peer, CQ::SenderReceiver& pool, const ProtocolPeer::Request& request,
                      const std::string& requestBytes, int rounds)
{
    const auto call = [&pool, &request] {
        ProtocolPeer::Response reply;
        return pool.call(request, reply) && reply.has_error_code();
    };
    std::vector<double> baseline, drops, afterDrops, poolBaseline, empties, afterEmpties, stuckFor;
    for (int round = 0; round < rounds; ++round) {
        CQ::Test::NonReadingPeer deaf;
        if (!deaf.start())
            throw std::runtime_error("cannot start the non-reading peer");

        baseline.push_back(
            msOf("a healthy exchange", [&] { return freshExchange(peer.port(), requestBytes); }));
        auto stuck = AsioRPCTransport::create("127.0.0.1", std::to_string(deaf.port()),
                                              TestCA::shared().folder() + "/", kStuckTimeout);
        if (stuck->connect() != AsioRPCTransport::ResultDone)
            throw std::runtime_error("cannot connect to the non-reading peer");
        std::string reply;
        const auto sending = Clock::now();
        if (stuck->request(std::string(kStuckBytes, 'x'), reply) != AsioRPCTransport::ResultTimedOut)
            throw std::runtime_error("the stuck request did not time out");
        stuckFor.push_back(msSince(sending));
        drops.push_back(msOf("the drop", [&] {
            stuck.reset();
            return true;
        }));
        afterDrops.push_back(
            msOf("the exchange after the drop", [&] { return freshExchange(peer.port(), requestBytes); }));

        poolBaseline.push_back(msOf("a healthy call", call));
        CQ::SenderReceiver stuckPool(kStuckTimeout);
        stuckPool.setCertificateFolder(TestCA::shared().folder() + "/");
        stuckPool.setEndpoints({deaf.endpoint()});
        if (stuckPool.sendReceive(std::string(kStuckBytes, 'x'), reply))
            throw std::runtime_error("the stuck pool's call succeeded");
        empties.push_back(msOf("emptying the pool", [&] {
            stuckPool.resetPool();
            return true;
        }));
        afterEmpties.push_back(msOf("the call after emptying", call));
        peer.clearReceived();
    }
    std::printf("\nletting go of connections stuck on a non-reading server (1 MB unsent, %lld ms step "
                "time-out); medians of %d rounds\n",
                static_cast<long long>(kStuckTimeout.count()), rounds);
    std::printf("%-44s %10s\n", "", "ms");
    std::printf("%-44s %10.3f\n", "transport: the stuck request, until timed out", median(stuckFor));
    std::printf("%-44s %10.3f\n", "transport: dropped", median(drops));
    std::printf("%-44s %10.3f\n", "  then a new connection's exchange", median(afterDrops));
    std::printf("%-44s %10.3f\n", "  (the same, nothing stuck)", median(baseline));
    std::printf("%-44s %10.3f\n", "pool: emptied after its failed call", median(empties));
    std::printf("%-44s %10.3f\n", "  then the other pool's call", median(afterEmpties));
    std::printf("%-44s %10.3f\n", "  (the same, nothing stuck)", median(poolBaseline));
}

} // namespace

int main(int argc, char** argv)
{
    const CQ::Bench::RoundOptions options = CQ::Bench::roundOptions(argc, argv);

    ProtocolPeer::Request request;
    request.set_message_type(corequill::CQ_USER_INFO);
    request.set_session_id(ProtocolPeer::DefaultSessionToken);
    request.set_service_type(1);
    request.mutable_user_info();
    const std::string requestBytes = request.SerializeAsString();
    const std::string replyBytes = userInfoReply(request).SerializeAsString();

    ProtocolPeer peer;
    peer.setHandler(corequill::CQ_USER_INFO, [](const ProtocolPeer::Request& r) {
        return ProtocolPeer::Action::send(userInfoReply(r));
    });
    if (!peer.start()) {
        std::fprintf(stderr, "cannot start the loopback peer\n");
        return 1;
    }
    const std::string requestFrame = frameOf(requestBytes);
    const std::size_t replyFrameSize = 16 + replyBytes.size();

    CQ::SenderReceiver pool;
    pool.setCertificateFolder(TestCA::shared().folder() + "/");
    pool.setEndpoints({peer.endpoint()});

    std::printf("request %zu bytes, reply %zu bytes; median of %d rounds of %.1f s\n", requestBytes.size(),
                replyBytes.size(), options.rounds, options.duration.count());
    const bool ok = CQ::Bench::compareRates(
        "pool req/s", "bare req/s", options.rounds, options.duration,
        [&]() -> Exchange {
            return [&pool, &request] {
                ProtocolPeer::Response reply;
                return pool.call(request, reply) && reply.has_error_code();
            };
        },
        [&] { return bareClient(peer.port(), requestFrame, replyFrameSize); },
        [&peer] { peer.clearReceived(); });
    if (!ok)
        return 1;
    return CQ::Bench::runReporting([&] {
        stuckConnections(peer, pool, request, requestBytes, options.rounds);
        return 0;
    });
}
