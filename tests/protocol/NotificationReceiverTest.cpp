#include "protocol/NotificationReceiver.h"

#include "protocol/ReplyStatus.h"
#include "support/PushPeer.h"
#include "support/TempFolder.h"
#include "support/TestCA.h"
#include "support/TestTime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using CQ::NotificationReceiver;
using CQ::NotificationTimeouts;
using CQ::OperationStatus;
using CQ::Test::PushPeer;
using CQ::Test::TestCA;
using namespace std::chrono_literals;

namespace {

using Report = std::pair<OperationStatus, bool>;

// Records what a receiver calls back, in order, and lets the test wait for it.
class Recorder
{
public:
    struct Entry
    {
        bool isEvent = false;
        std::string body;
        Report report{};
    };

    NotificationReceiver::EventCallback onEvent()
    {
        return [this](const std::string& body) { add({true, body, {}}); };
    }
    NotificationReceiver::ErrorCallback onError()
    {
        return [this](OperationStatus status, bool started) { add({false, {}, {status, started}}); };
    }

    std::vector<Entry> entries() const
    {
        const std::lock_guard lock(m_mutex);
        return m_entries;
    }
    std::vector<std::string> events() const
    {
        std::vector<std::string> events;
        for (const auto& entry : entries())
            if (entry.isEvent)
                events.push_back(entry.body);
        return events;
    }
    std::vector<Report> reports() const
    {
        std::vector<Report> reports;
        for (const auto& entry : entries())
            if (!entry.isEvent)
                reports.push_back(entry.report);
        return reports;
    }

    bool waitFor(const std::function<bool(const Recorder&)>& condition,
                 std::chrono::milliseconds timeout = CQ::Test::kWait)
    {
        const auto deadline = std::chrono::steady_clock::now() + CQ::Test::scaled(timeout);
        std::unique_lock lock(m_mutex);
        for (;;) {
            const std::size_t seen = m_entries.size();
            lock.unlock();
            if (condition(*this))
                return true;
            lock.lock();
            if (!m_changed.wait_until(lock, deadline, [&] { return m_entries.size() != seen; })) {
                lock.unlock();
                return condition(*this);
            }
        }
    }
    bool waitForEvents(std::size_t count)
    {
        return waitFor([count](const Recorder& r) { return r.events().size() >= count; });
    }
    bool waitForReports(std::size_t count)
    {
        return waitFor([count](const Recorder& r) { return r.reports().size() >= count; });
    }

private:
    void add(Entry entry)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_entries.push_back(std::move(entry));
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// Destroys a case's receiver before the case's recorder, also when an
// assertion leaves the case early.
struct ReceiverReset
{
    std::unique_ptr<NotificationReceiver>& receiver;
    ~ReceiverReset() { receiver.reset(); }
};

corequill::EventListResponse::EventInfo event(std::int64_t id, std::size_t padding = 0)
{
    corequill::EventListResponse::EventInfo info;
    info.set_event_id(id);
    info.set_event_type(3);
    info.set_device_id("device-" + std::to_string(id) + std::string(padding, '-'));
    return info;
}

// A port on 127.0.0.1 where nobody listens.
std::string refusingPort()
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    return std::to_string(acceptor.local_endpoint().port());
}

class NotificationReceiverTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(peer.start()); }

    NotificationReceiver::Endpoint peerEndpoint() const { return {"127.0.0.1", std::to_string(peer.port())}; }

    // A receiver with `timeouts` for the peer alone, unless other endpoints
    // are given.
    NotificationReceiver& makeReceiver(std::vector<NotificationReceiver::Endpoint> endpoints = {},
                                       std::string certificateFolder = TestCA::shared().folder() + "/")
    {
        if (endpoints.empty())
            endpoints.push_back(peerEndpoint());
        receiver = std::make_unique<NotificationReceiver>(std::move(endpoints), std::move(certificateFolder),
                                                          timeouts, 0);
        return *receiver;
    }

    std::int32_t subscribe(const std::string& token = "event-token")
    {
        return receiver->subscribe(token, recorder.onEvent(), recorder.onError());
    }

    bool peerConnectionsClosed()
    {
        return peer.waitUntil([this] { return peer.server().connectionsOpen() == 0; });
    }

    // Every frame the peer sent has been acknowledged with its body length.
    void expectAllAcknowledged(std::size_t frames)
    {
        EXPECT_TRUE(peer.waitUntil([&] { return peer.acknowledgementCount() >= frames; }));
        EXPECT_EQ(peer.acknowledgementCount(), frames);
        EXPECT_EQ(peer.faults(), std::vector<std::string>{});
    }

    NotificationTimeouts timeouts{10s, 60s, 10ms};
    PushPeer peer;
    Recorder recorder;
    std::unique_ptr<NotificationReceiver> receiver;
};

} // namespace

// After 200 the start is announced before any event; every frame, the reply
// and heartbeats included, is acknowledged with its body length; heartbeats
// are not delivered; a burst of frames keeps its order.
TEST_F(NotificationReceiverTest, StreamsAndAcknowledgesEveryFrame)
{
    const std::string first = event(1).SerializeAsString();
    peer.setAnswer(PushPeer::Answer::Reply, 200, {first, ""});
    makeReceiver();

    EXPECT_EQ(subscribe("token-1"), 200);
    EXPECT_TRUE(receiver->isConnected());
    const auto subscriptions = peer.subscriptions();
    ASSERT_EQ(subscriptions.size(), 1U);
    EXPECT_TRUE(subscriptions[0].parsed);
    EXPECT_EQ(subscriptions[0].sessionId, "token-1");
    EXPECT_EQ(subscriptions[0].signature, " ");
    EXPECT_EQ(subscriptions[0].serviceType, 1);

    std::vector<std::string> expected{first};
    for (int i = 2; i <= 200; ++i) {
        const std::string body = event(i, static_cast<std::size_t>(i) * 37).SerializeAsString();
        expected.push_back(body);
        peer.sendFrame(body);
        if (i % 3 == 0)
            peer.sendHeartbeat();
    }
    ASSERT_TRUE(recorder.waitForEvents(expected.size()));

    const auto entries = recorder.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_FALSE(entries[0].isEvent);
    EXPECT_EQ(entries[0].report, Report(OperationStatus::Ok, true));
    EXPECT_EQ(recorder.events(), expected);
    EXPECT_EQ(recorder.reports(), std::vector<Report>{Report(OperationStatus::Ok, true)});

    // The reply, the two frames behind it, 199 events and 66 heartbeats.
    expectAllAcknowledged(1 + 2 + 199 + 66);
    std::size_t zeros = 0;
    for (const auto& acknowledgement : peer.acknowledgements())
        zeros += acknowledgement.received == 0 ? 1 : 0;
    EXPECT_EQ(zeros, 67U);
    EXPECT_TRUE(receiver->isConnected());
}

// The longest body is delivered whole; a length of 1,600,000 or a negative
// one ends the stream with Failed; the last four length bytes are ignored.
TEST_F(NotificationReceiverTest, FrameLengthLimits)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::optional<std::uint64_t> acknowledgement;
        std::size_t deliveredLength; // 0: the stream fails instead
    };
    std::string tenWithFiller = PushPeer::lengthField(10);
    tenWithFiller.replace(4, 4, "\xff\x01\x02\x03");
    const Case cases[] = {
        {"1,599,999", PushPeer::frame(std::string(1'599'999, 'a')), 1'599'999, 1'599'999},
        {"filler in the high half", tenWithFiller + std::string(10, 'b'), 10, 10},
        {"1,600,000", PushPeer::lengthField(1'600'000) + std::string(64, 'c'), std::nullopt, 0},
        {"negative", PushPeer::lengthField(-1), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder caseRecorder;
        const ReceiverReset reset{receiver};
        makeReceiver();
        ASSERT_EQ(receiver->subscribe("token", caseRecorder.onEvent(), caseRecorder.onError()), 200);
        peer.sendRaw(c.bytes, c.acknowledgement);
        if (c.deliveredLength != 0) {
            ASSERT_TRUE(caseRecorder.waitForEvents(1));
            EXPECT_EQ(caseRecorder.events()[0].size(), c.deliveredLength);
            EXPECT_TRUE(peer.waitUntil([&] {
                const auto acknowledgements = peer.acknowledgements();
                return !acknowledgements.empty() && acknowledgements.back().received == c.deliveredLength;
            }));
            EXPECT_TRUE(receiver->isConnected());
        } else {
            ASSERT_TRUE(caseRecorder.waitForReports(2));
            EXPECT_EQ(caseRecorder.reports()[1], Report(OperationStatus::Failed, false));
            EXPECT_FALSE(receiver->isConnected());
        }
        receiver.reset();
        EXPECT_EQ(caseRecorder.reports().size(), c.deliveredLength != 0 ? 1U : 2U);
    }
    EXPECT_EQ(peer.faults(), std::vector<std::string>{});
}

// A refused subscription is reported (401 as Unauthorized, other codes as
// Failed, a reply without a code not at all), returns the code, is not
// retried, and closes the connection.
TEST_F(NotificationReceiverTest, RefusedSubscriptionClosesTheConnection)
{
    struct Case
    {
        std::int32_t code;
        std::vector<Report> reports;
    };
    const Case cases[] = {
        {401, {Report(OperationStatus::Unauthorized, false)}},
        {500, {Report(OperationStatus::Failed, false)}},
        {0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        peer.setAnswer(PushPeer::Answer::Reply, c.code);
        Recorder caseRecorder;
        const ReceiverReset reset{receiver};
        const std::size_t before = peer.subscriptions().size();
        makeReceiver();
        EXPECT_EQ(receiver->subscribe("token", caseRecorder.onEvent(), caseRecorder.onError()), c.code);
        EXPECT_EQ(caseRecorder.reports(), c.reports);
        EXPECT_FALSE(receiver->isConnected());
        EXPECT_TRUE(peerConnectionsClosed());
        EXPECT_EQ(peer.subscriptions().size(), before + 1);
        receiver.reset();
        EXPECT_EQ(caseRecorder.reports(), c.reports);
        EXPECT_TRUE(caseRecorder.events().empty());
    }
    EXPECT_EQ(peer.faults(), std::vector<std::string>{});
}

// A running stream ends once, with TimedOut when the peer goes silent past
// the frame deadline and with Failed when the connection drops, also in the
// middle of a frame.
TEST_F(NotificationReceiverTest, StreamEndingsAreReportedOnce)
{
    struct Case
    {
        const char* name;
        std::chrono::milliseconds frameTimeout;
        std::function<void(PushPeer&)> act;
        OperationStatus status;
    };
    const Case cases[] = {
        {"silence", 300ms, [](PushPeer&) {}, OperationStatus::TimedOut},
        {"silence after a heartbeat", 300ms, [](PushPeer& p) { p.sendHeartbeat(); },
         OperationStatus::TimedOut},
        {"dropped", 60s, [](PushPeer& p) { p.dropConnection(); }, OperationStatus::Failed},
        {"dropped inside a frame", 60s,
         [](PushPeer& p) {
             p.sendRaw(PushPeer::lengthField(100) + std::string(10, 'x'));
             p.dropConnection();
         },
         OperationStatus::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder caseRecorder;
        const ReceiverReset reset{receiver};
        timeouts.frame = c.frameTimeout;
        makeReceiver();
        ASSERT_EQ(receiver->subscribe("token", caseRecorder.onEvent(), caseRecorder.onError()), 200);
        c.act(peer);
        ASSERT_TRUE(caseRecorder.waitForReports(2));
        EXPECT_FALSE(receiver->isConnected());
        EXPECT_TRUE(peerConnectionsClosed());
        receiver.reset();
        EXPECT_EQ(caseRecorder.reports(),
                  (std::vector<Report>{Report(OperationStatus::Ok, true), Report(c.status, false)}));
    }
}

// When the endpoint taken first refuses connections, or accepts them and
// never completes the handshake (ended by the connect deadline), the next
// pass subscribes through the second one.
TEST_F(NotificationReceiverTest, SkipsADeadEndpoint)
{
    asio::io_context io;
    asio::ip::tcp::acceptor neverAccepts(io, {asio::ip::address_v4::loopback(), 0});
    const std::string silentPort = std::to_string(neverAccepts.local_endpoint().port());
    timeouts.connect = 300ms;
    for (const auto& deadPort : {refusingPort(), silentPort}) {
        SCOPED_TRACE(deadPort == silentPort ? "no handshake" : "refused");
        Recorder caseRecorder;
        const ReceiverReset reset{receiver};
        const std::size_t before = peer.subscriptions().size();
        makeReceiver({{"127.0.0.1", deadPort}, peerEndpoint()});
        EXPECT_EQ(receiver->subscribe("token", caseRecorder.onEvent(), caseRecorder.onError()), 200);
        EXPECT_EQ(peer.subscriptions().size(), before + 1);
        EXPECT_TRUE(receiver->isConnected());
        receiver.reset();
        EXPECT_EQ(caseRecorder.reports(), std::vector<Report>{Report(OperationStatus::Ok, true)});
    }
}

// stop() ends a running stream without any report, also when called from
// inside the event callback.
TEST_F(NotificationReceiverTest, StopEndsTheStreamSilently)
{
    for (const bool fromCallback : {false, true}) {
        SCOPED_TRACE(fromCallback ? "from the callback" : "from the test");
        Recorder caseRecorder;
        const ReceiverReset reset{receiver};
        makeReceiver();
        auto onEvent = caseRecorder.onEvent();
        if (fromCallback)
            onEvent = [this, record = onEvent](const std::string& body) {
                record(body);
                receiver->stop();
            };
        ASSERT_EQ(receiver->subscribe("token", onEvent, caseRecorder.onError()), 200);
        peer.sendEvent(event(1));
        ASSERT_TRUE(caseRecorder.waitForEvents(1));
        if (!fromCallback)
            receiver->stop();
        peer.sendEvent(event(2));
        EXPECT_TRUE(peerConnectionsClosed());
        EXPECT_FALSE(receiver->isConnected());
        receiver.reset();
        EXPECT_EQ(caseRecorder.events().size(), 1U);
        EXPECT_EQ(caseRecorder.reports(), std::vector<Report>{Report(OperationStatus::Ok, true)});
    }
}

// While events pour in, no callback runs once stop() has returned.
TEST_F(NotificationReceiverTest, NoCallbackAfterStopReturns)
{
    std::vector<std::string> flood;
    for (int i = 0; i < 3000; ++i)
        flood.push_back(event(i).SerializeAsString());
    peer.setAnswer(PushPeer::Answer::Reply, 200, flood);
    makeReceiver();
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    auto onEvent = [&, record = recorder.onEvent()](const std::string& body) {
        if (stopped)
            ++late;
        record(body);
    };
    ASSERT_EQ(receiver->subscribe("token", onEvent, recorder.onError()), 200);
    ASSERT_TRUE(recorder.waitForEvents(20));
    receiver->stop();
    stopped = true;
    EXPECT_TRUE(peerConnectionsClosed());
    receiver.reset();
    EXPECT_EQ(late, 0);
    EXPECT_EQ(recorder.reports(), std::vector<Report>{Report(OperationStatus::Ok, true)});
}

// stop() ends a subscription that is still trying, whether the server never
// answers or its certificate is refused on every pass; nothing is reported.
TEST_F(NotificationReceiverTest, StopEndsASubscriptionInProgress)
{
    CQ::Test::TempFolder otherRoot;
    {
        std::ifstream in(TestCA::shared().otherCABundlePath(), std::ios::binary);
        std::ofstream out(otherRoot / "rootCA.crt", std::ios::binary);
        out << in.rdbuf();
    }
    struct Case
    {
        const char* name;
        std::string certificateFolder;
        std::function<bool()> attempting;
    };
    const Case cases[] = {
        {"unanswered", TestCA::shared().folder() + "/", [this] { return !peer.subscriptions().empty(); }},
        {"untrusted", otherRoot.path() + "/", [this] { return peer.server().handshakesFailed() >= 2; }},
    };
    peer.setAnswer(PushPeer::Answer::Silence);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeReceiver({}, c.certificateFolder);
        auto result = std::async(std::launch::async, [this] { return subscribe(); });
        EXPECT_TRUE(peer.waitUntil(c.attempting));
        receiver->stop();
        ASSERT_EQ(result.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
        EXPECT_EQ(result.get(), 0);
        EXPECT_FALSE(receiver->isConnected());
        receiver.reset();
    }
    EXPECT_TRUE(recorder.entries().empty());
}

// Without a readable root certificate nothing is attempted and nothing reported.
TEST_F(NotificationReceiverTest, MissingRootCertificate)
{
    CQ::Test::TempFolder empty;
    makeReceiver({}, empty.path() + "/");
    EXPECT_EQ(subscribe(), 0);
    EXPECT_EQ(peer.server().connectionsAccepted(), 0U);
    EXPECT_FALSE(receiver->isConnected());
    EXPECT_TRUE(recorder.entries().empty());
}

// An event callback that throws stops the reading; the frame's deadline then
// ends the stream with TimedOut, and later frames are not delivered.
TEST_F(NotificationReceiverTest, ThrowingEventCallbackEndsTheStreamAtTheDeadline)
{
    timeouts.frame = 300ms;
    makeReceiver();
    auto onEvent = [record = recorder.onEvent()](const std::string& body) {
        record(body);
        throw std::runtime_error("cannot take it");
    };
    ASSERT_EQ(receiver->subscribe("token", onEvent, recorder.onError()), 200);
    peer.sendEvent(event(1));
    peer.sendEvent(event(2));
    ASSERT_TRUE(recorder.waitForReports(2));
    EXPECT_EQ(recorder.reports()[1], Report(OperationStatus::TimedOut, false));
    EXPECT_EQ(recorder.events().size(), 1U);
    EXPECT_FALSE(receiver->isConnected());
}

// With an attempt limit the round ends after that many attempts, with 0,
// nothing reported and no pause after the last one: one attempt meets only
// the dead endpoint taken first (a 30 s retry pause would follow without
// the limit), two reach the live one.
TEST_F(NotificationReceiverTest, AttemptLimitEndsTheRound)
{
    struct Case
    {
        const char* name;
        std::size_t limit;
        std::chrono::milliseconds retryDelay;
        std::int32_t code;
        std::size_t subscriptions;
    };
    const Case cases[] = {
        {"one attempt", 1, 30s, 0, 0},
        {"two attempts", 2, 10ms, 200, 1},
        {"no limit", NotificationReceiver::UnlimitedAttempts, 10ms, 200, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder caseRecorder;
        const ReceiverReset reset{receiver};
        const std::size_t before = peer.subscriptions().size();
        timeouts.retryDelay = c.retryDelay;
        makeReceiver({{"127.0.0.1", refusingPort()}, peerEndpoint()});
        auto result = std::async(std::launch::async, [&] {
            return receiver->subscribe("token", caseRecorder.onEvent(), caseRecorder.onError(), c.limit);
        });
        const bool returned = result.wait_for(CQ::Test::scaled(CQ::Test::kWait)) == std::future_status::ready;
        if (!returned)
            receiver->stop();
        EXPECT_TRUE(returned);
        EXPECT_EQ(result.get(), c.code);
        EXPECT_EQ(peer.subscriptions().size(), before + c.subscriptions);
        receiver.reset();
        EXPECT_EQ(caseRecorder.reports().size(), c.subscriptions);
    }
}

// A stop() made after the caller read stopCount() is kept by a subscribe()
// given that count: 0 at once, no connection, nothing reported. A stop()
// made before the count was read is cleared as usual.
TEST_F(NotificationReceiverTest, AStopAfterTheCountIsKept)
{
    struct Case
    {
        const char* name;
        bool stopAfterCount;
        std::int32_t code;
        std::size_t connections;
    };
    const Case cases[] = {
        {"stopped after the count", true, 0, 0},
        {"stopped before the count", false, 200, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder caseRecorder;
        const ReceiverReset reset{receiver};
        const std::size_t before = peer.server().connectionsAccepted();
        makeReceiver();
        if (!c.stopAfterCount)
            receiver->stop();
        const std::uint64_t count = receiver->stopCount();
        if (c.stopAfterCount)
            receiver->stop();
        EXPECT_EQ(receiver->subscribe("token", caseRecorder.onEvent(), caseRecorder.onError(),
                                      NotificationReceiver::UnlimitedAttempts, count),
                  c.code);
        EXPECT_EQ(peer.server().connectionsAccepted(), before + c.connections);
        EXPECT_EQ(receiver->isConnected(), c.code == CQ::ReplyStatus::Ok);
        receiver.reset();
        EXPECT_EQ(caseRecorder.reports().size(), c.connections);
    }
}
