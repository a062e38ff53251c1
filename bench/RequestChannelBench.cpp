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

#include "foundation/ByteOrder.h"
#include "protocol/SenderReceiver.h"
#include "protocol/TlsClient.h"
#include "support/ProtocolPeer.h"
#include "support/TestCA.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using CQ::Test::ProtocolPeer;
using CQ::Test::TestCA;

constexpr int kWarmUpExchanges = 200;

// One client thread's exchange; false ends the measurement as failed.
using Exchange = std::function<bool()>;

// Runs `threads` clients; each makes its exchange with `makeClient` (its
// connection set up outside the measured time), warms up, then exchanges
// until the time is up. Returns exchanges per second, or -1 on a failure.
double measure(int threads, std::chrono::duration<double> duration,
               const std::function<Exchange()>& makeClient)
{
    std::mutex mutex;
    std::condition_variable changed;
    int ready = 0;
    bool go = false;
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<long long> total{0};

    std::vector<std::thread> clients;
    for (int i = 0; i < threads; ++i) {
        clients.emplace_back([&] {
            Exchange exchange = makeClient();
            for (int k = 0; k < kWarmUpExchanges && exchange; ++k) {
                if (!exchange()) {
                    exchange = nullptr;
                }
            }
            {
                std::unique_lock lock(mutex);
                ++ready;
                changed.notify_all();
                changed.wait(lock, [&] { return go; });
            }
            if (!exchange) {
                failed = true;
                return;
            }
            long long count = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (!exchange()) {
                    failed = true;
                    break;
                }
                ++count;
            }
            total += count;
        });
    }
    Clock::time_point start;
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ready == threads; });
        go = true;
        start = Clock::now();
    }
    changed.notify_all();
    std::this_thread::sleep_for(duration);
    stop = true;
    for (auto& client : clients)
        client.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return failed ? -1.0 : static_cast<double>(total.load()) / seconds;
}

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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    const std::chrono::duration<double> duration(seconds > 0 ? seconds : 0.5);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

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
                replyBytes.size(), rounds, duration.count());
    std::printf("%-8s %14s %14s %8s\n", "threads", "pool req/s", "bare req/s", "ratio");
    bool ok = true;
    for (const int threads : {1, 4}) {
        std::vector<double> pooled;
        std::vector<double> direct;
        std::vector<double> ratios;
        for (int round = 0; round < rounds && ok; ++round) {
            pooled.push_back(measure(threads, duration, [&]() -> Exchange {
                return [&pool, &request] {
                    ProtocolPeer::Response reply;
                    return pool.call(request, reply) && reply.has_error_code();
                };
            }));
            direct.push_back(measure(threads, duration,
                                     [&] { return bareClient(peer.port(), requestFrame, replyFrameSize); }));
            ok = pooled.back() > 0 && direct.back() > 0;
            if (ok)
                ratios.push_back(pooled.back() / direct.back());
            peer.clearReceived();
        }
        if (!ok) {
            std::printf("%-8d failed\n", threads);
            break;
        }
        std::printf("%-8d %14.0f %14.0f %7.1f%%\n", threads, median(pooled), median(direct),
                    100.0 * median(ratios));
    }
    return ok ? 0 : 1;
}
