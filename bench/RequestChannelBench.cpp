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
// Usage: request_channel_bench [seconds per round, default 0.5] [rounds, default 10]

#include "BenchSupport.h"
#include "foundation/ByteOrder.h"
#include "protocol/SenderReceiver.h"
#include "protocol/TlsClient.h"
#include "support/ProtocolPeer.h"
#include "support/TestCA.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using CQ::Bench::Exchange;
using CQ::Test::ProtocolPeer;
using CQ::Test::TestCA;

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
    if (!CQ::Tls::configureClientContext(client->context, TestCA::shared().rootCertificatePath(), error))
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
    return ok ? 0 : 1;
}
