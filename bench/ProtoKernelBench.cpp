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

#include "BenchSupport.h"
#include "protocol/ProtoRequest.h"
#include "protocol/SenderReceiver.h"
#include "protocol/operations/ProtoKernel.h"
#include "support/KernelSessionFixture.h"
#include "support/ProtocolPeer.h"
#include "support/TestCA.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using CQ::Bench::Exchange;
using CQ::Bench::measure;
using CQ::Bench::median;
using CQ::Test::ProtocolPeer;

constexpr int kOk = 200;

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
    if (!CQ::Bench::compareRates("kernel req/s", "bare req/s", rounds, duration,
                                 CQ::Bench::everyClient(throughKernel), CQ::Bench::everyClient(onBareChannel),
                                 [&peer] { peer.clearReceived(); }))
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
    const CQ::Bench::RoundOptions options = CQ::Bench::roundOptions(argc, argv);
    return CQ::Bench::runReporting([&] { return run(options.duration, options.rounds); });
}
