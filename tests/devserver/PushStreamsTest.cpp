// Push streams per session: events to one stream, heartbeats to all, refused
// tokens.
#include "protocol/NotificationReceiver.h"
#include "protocol/ServerEventType.h"
#include "support/PushPeer.h"
#include "support/TestCA.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using CQ::NotificationReceiver;
using CQ::NotificationTimeouts;
using CQ::OperationStatus;
using CQ::Test::PushPeer;
using CQ::Test::TestCA;
using namespace std::chrono_literals;

namespace {

// The events one subscriber got, by body.
class Inbox
{
public:
    NotificationReceiver::EventCallback onEvent()
    {
        return [this](const std::string& body) {
            {
                const std::lock_guard lock(m_mutex);
                m_events.push_back(body);
            }
            m_changed.notify_all();
        };
    }
    static NotificationReceiver::ErrorCallback onError()
    {
        return [](OperationStatus, bool) {};
    }
    bool waitForEvents(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_events.size() >= count; });
    }
    std::vector<std::string> events() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

corequill::EventListResponse::EventInfo event(std::int64_t id)
{
    corequill::EventListResponse::EventInfo info;
    info.set_event_id(id);
    info.set_event_type(CQ::ServerEventType::DocumentCreated);
    return info;
}

class PushStreamsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        peer.setTokenCheck([](const std::string& token) { return accepted.count(token) != 0; });
    }

    // A device subscribed with `token`; returns the reply's code.
    std::int32_t subscribe(const std::string& token)
    {
        auto& receiver = receivers[token];
        receiver = std::make_unique<NotificationReceiver>(
            std::vector<NotificationReceiver::Endpoint>{{"127.0.0.1", std::to_string(peer.port())}},
            TestCA::shared().folder() + "/", NotificationTimeouts{10s, 60s, 10ms}, 0);
        return receiver->subscribe(token, inboxes[token].onEvent(), Inbox::onError());
    }

    void TearDown() override { receivers.clear(); }

    static inline const std::set<std::string> accepted{"device-a", "device-b"};
    PushPeer peer;
    std::map<std::string, Inbox> inboxes;
    std::map<std::string, std::unique_ptr<NotificationReceiver>> receivers;
};

} // namespace

// Two devices hold a stream each: an event sent to one session reaches that
// device only, in order; a heartbeat goes to both and each acknowledges it.
TEST_F(PushStreamsTest, EventsGoToTheirSessionAndHeartbeatsToAll)
{
    ASSERT_EQ(subscribe("device-a"), 200);
    ASSERT_EQ(subscribe("device-b"), 200);
    ASSERT_TRUE(peer.waitUntil([&] { return peer.openStreams() == 2; }));

    peer.sendEventTo("device-a", event(1));
    peer.sendEventTo("device-b", event(2));
    peer.sendEventTo("device-a", event(3));
    peer.sendEventTo("device-unknown", event(4));
    ASSERT_TRUE(inboxes["device-a"].waitForEvents(2));
    ASSERT_TRUE(inboxes["device-b"].waitForEvents(1));
    EXPECT_EQ(inboxes["device-a"].events(),
              (std::vector<std::string>{event(1).SerializeAsString(), event(3).SerializeAsString()}));
    EXPECT_EQ(inboxes["device-b"].events(), std::vector<std::string>{event(2).SerializeAsString()});

    // Two replies and three events acknowledged so far; a heartbeat adds one
    // acknowledgement on each connection.
    ASSERT_TRUE(peer.waitUntil([&] { return peer.acknowledgementCount() == 5; }));
    peer.sendHeartbeatToAll();
    ASSERT_TRUE(peer.waitUntil([&] { return peer.acknowledgementCount() == 7; }));
    std::set<std::uint64_t> heartbeatConnections;
    const auto acknowledgements = peer.acknowledgements();
    for (std::size_t i = 5; i < acknowledgements.size(); ++i) {
        EXPECT_EQ(acknowledgements[i].expected, 0U);
        EXPECT_EQ(acknowledgements[i].received, 0U);
        heartbeatConnections.insert(acknowledgements[i].connection);
    }
    EXPECT_EQ(heartbeatConnections.size(), 2U);
    EXPECT_TRUE(peer.faults().empty());
    EXPECT_EQ(inboxes["device-a"].events().size(), 2U);
    EXPECT_EQ(inboxes["device-b"].events().size(), 1U);
}

// A token the check refuses gets 401 and no stream; a device that goes away
// leaves the other's stream open and takes nothing more.
TEST_F(PushStreamsTest, RefusedTokenAndClosedStream)
{
    ASSERT_EQ(subscribe("device-a"), 200);
    EXPECT_EQ(subscribe("stale-token"), 401);
    ASSERT_EQ(subscribe("device-b"), 200);
    ASSERT_TRUE(peer.waitUntil([&] { return peer.openStreams() == 2; }));

    receivers.erase("device-b");
    ASSERT_TRUE(peer.waitUntil([&] { return peer.openStreams() == 1; }));
    peer.sendEventTo("device-b", event(5));
    peer.sendEventTo("device-a", event(6));
    ASSERT_TRUE(inboxes["device-a"].waitForEvents(1));
    EXPECT_EQ(inboxes["device-a"].events(), std::vector<std::string>{event(6).SerializeAsString()});
    EXPECT_TRUE(inboxes["stale-token"].events().empty());
    EXPECT_TRUE(peer.faults().empty());
}
