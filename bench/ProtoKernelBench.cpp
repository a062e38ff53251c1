// Requests per second of small protocol requests with the loopback protocol
// peer: through the protocol kernel (session token from the session, the
// kernel's pooled connection with its endpoints and certificate folder read
// from the session, the status reported back) beside the same requests
// executed on a bare request channel that the benchmark set up once. Both
// make one request object per exchange and talk to the same peer, so the
// difference is what the kernel adds per request. Kernel and bare rounds
// alternate, so that load from elsewhere on the machine hits both alike;
// each row gives the median rates and the median of the rounds'
// kernel/bare ratios. A last row times the kernel's own steps alone (token,
// connection, status report) without any exchange, per call and thread.
//
// Usage: proto_kernel_bench [seconds per round, default 0.5] [rounds, default 10]

#include "protocol/ProtoRequest.h"
#include "protocol/SenderReceiver.h"
#include "protocol/operations/ProtoKernel.h"
#include "support/KernelSessionFixture.h"
#include "support/ProtocolPeer.h"
#include "support/TestCA.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using CQ::Test::ProtocolPeer;

constexpr int kWarmUpExchanges = 200;
constexpr int kOk = 200;

// One client thread's exchange; false ends the measurement as failed.
using Exchange = std::function<bool()>;

// Runs `threads` clients, each warming up first, then exchanging until the
// time is up. Returns exchanges per second, or -1 on a failure.
double measure(int threads, std::chrono::duration<double> duration, const Exchange& exchange)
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
            bool warm = true;
            for (int k = 0; k < kWarmUpExchanges && warm; ++k)
                warm = exchange();
            {
                std::unique_lock lock(mutex);
                ++ready;
                changed.notify_all();
                changed.wait(lock, [&] { return go; });
            }
            if (!warm) {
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

ProtocolPeer::Action userInfoReply(const ProtocolPeer::Request& request)
{
    ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
    reply.mutable_user_info()->set_error_code(0);
    return ProtocolPeer::Action::send(reply);
}

int run(std::chrono::duration<double> duration, int rounds)
{
    // A signed-in session whose provider hands out the peer's token and
    // endpoint.
    CQ::Test::KernelSessionFixture kernel;
    ProtocolPeer& peer = kernel.peer();
    peer.setHandler(corequill::CQ_USER_INFO, userInfoReply);
    const auto protoKernel = CQ::ProtoKernel::getInstance();

    CQ::SenderReceiver bare;
    bare.setCertificateFolder(CQ::Test::TestCA::shared().folder() + "/");
    bare.setEndpoints({peer.endpoint()});
    const std::string token = ProtocolPeer::DefaultSessionToken;

    const Exchange throughKernel = [&protoKernel] {
        CQ::ProtoRequest request;
        request.init(corequill::CQ_USER_INFO);
        return protoKernel->exchange(request) == kOk;
    };
    const Exchange onBareChannel = [&bare, &token] {
        CQ::ProtoRequest request;
        request.init(corequill::CQ_USER_INFO);
        request.execute(token, bare);
        return request.status() == kOk;
    };

    std::printf("user-info requests; median of %d rounds of %.1f s\n", rounds, duration.count());
    std::printf("%-8s %14s %14s %8s\n", "threads", "kernel req/s", "bare req/s", "ratio");
    bool ok = true;
    for (const int threads : {1, 4}) {
        std::vector<double> viaKernel;
        std::vector<double> direct;
        std::vector<double> ratios;
        for (int round = 0; round < rounds && ok; ++round) {
            viaKernel.push_back(measure(threads, duration, throughKernel));
            direct.push_back(measure(threads, duration, onBareChannel));
            ok = viaKernel.back() > 0 && direct.back() > 0;
            if (ok)
                ratios.push_back(viaKernel.back() / direct.back());
            peer.clearReceived();
        }
        if (!ok) {
            std::printf("%-8d failed\n", threads);
            break;
        }
        std::printf("%-8d %14.0f %14.0f %7.1f%%\n", threads, median(viaKernel), median(direct),
                    100.0 * median(ratios));
    }
    if (!ok)
        return 1;

    // What the kernel adds around each exchange, without the exchange.
    const Exchange kernelSteps = [&protoKernel] {
        const bool ready = !protoKernel->sessionToken(false).empty() && protoKernel->connection() != nullptr;
        protoKernel->reportStatus(kOk);
        return ready;
    };
    for (const int threads : {1, 4}) {
        std::vector<double> rates;
        for (int round = 0; round < rounds; ++round)
            rates.push_back(measure(threads, duration / 5, kernelSteps));
        const double rate = median(rates);
        if (rate <= 0) {
            std::printf("kernel steps alone, %d threads: failed\n", threads);
            return 1;
        }
        std::printf("kernel steps alone, %d threads: %.0f ns per call\n", threads, 1e9 * threads / rate);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    const std::chrono::duration<double> duration(seconds > 0 ? seconds : 0.5);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    try {
        return run(duration, rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
