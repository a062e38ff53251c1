#include "foundation/BroadcasterImpl.h"
#include "foundation/Event.h"
#include "support/RecordingListener.h"
#include "support/TestTime.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using CQ::Result;
using CQ::Test::RecordingListener;

namespace {

// The broadcaster only looks at an event's kind.
class KindEvent : public CQ::Event
{
public:
    explicit KindEvent(const Info& info)
        : Event(info)
    {}
};

void send(CQ::BroadcasterImpl& broadcaster, int kind)
{
    broadcaster.broadcast(KindEvent({0, kind}));
}

} // namespace

// Registration needs kinds; a listener registered twice is called once per
// event, and only for its kinds.
TEST(Broadcaster, RegistrationAndDelivery)
{
    CQ::BroadcasterImpl broadcaster;
    auto noKinds = std::make_shared<RecordingListener>(std::vector<int>{});
    EXPECT_EQ(broadcaster.addListener(noKinds), Result::Rejected);
    EXPECT_EQ(broadcaster.removeListener(noKinds), Result::Failed);

    auto listener = std::make_shared<RecordingListener>(
        std::vector<int>{CQ::EventKind::DocumentAdded, CQ::EventKind::DocumentRemoved});
    EXPECT_EQ(broadcaster.addListener(listener), Result::Ok);
    EXPECT_EQ(broadcaster.addListener(listener), Result::Ok);
    send(broadcaster, CQ::EventKind::DocumentRemoved);
    send(broadcaster, CQ::EventKind::DocumentRestored);
    EXPECT_EQ(listener->received(), std::vector<int>{CQ::EventKind::DocumentRemoved});

    EXPECT_EQ(broadcaster.removeListener(listener), Result::Ok);
    send(broadcaster, CQ::EventKind::DocumentAdded);
    EXPECT_EQ(listener->received(), std::vector<int>{CQ::EventKind::DocumentRemoved});
}

// Removing a listener that was never registered is Ok only when one of its
// kinds is known to the registry.
TEST(Broadcaster, RemovingUnknownListeners)
{
    CQ::BroadcasterImpl broadcaster;
    auto registered = std::make_shared<RecordingListener>(std::vector<int>{CQ::EventKind::SyncStarted});
    ASSERT_EQ(broadcaster.addListener(registered), Result::Ok);
    auto sameKind = std::make_shared<RecordingListener>(
        std::vector<int>{CQ::EventKind::SyncStarted, CQ::EventKind::SyncFinished});
    auto otherKind = std::make_shared<RecordingListener>(std::vector<int>{CQ::EventKind::SyncFinished});
    EXPECT_EQ(broadcaster.removeListener(sameKind), Result::Ok);
    EXPECT_EQ(broadcaster.removeListener(otherKind), Result::Failed);
    EXPECT_EQ(broadcaster.removeListener(nullptr), Result::Failed);
    EXPECT_EQ(broadcaster.addListener(nullptr), Result::Rejected);
}

// Registration keeps nobody alive: a released listener is skipped and the
// others still receive the event.
TEST(Broadcaster, ExpiredListenersAreSkipped)
{
    CQ::BroadcasterImpl broadcaster;
    auto gone = std::make_shared<RecordingListener>(std::vector<int>{CQ::EventKind::SyncStarted});
    auto kept = std::make_shared<RecordingListener>(std::vector<int>{CQ::EventKind::SyncStarted});
    ASSERT_EQ(broadcaster.addListener(gone), Result::Ok);
    ASSERT_EQ(broadcaster.addListener(kept), Result::Ok);
    std::weak_ptr<RecordingListener> watch = gone;
    gone.reset();
    EXPECT_TRUE(watch.expired());
    send(broadcaster, CQ::EventKind::SyncStarted);
    EXPECT_EQ(kept->received(), std::vector<int>{CQ::EventKind::SyncStarted});
}

namespace {

// Releases its own last owner while it is being delivered to, and removes
// itself from the broadcaster in its destructor: the usual pattern of a
// controller that unregisters when it goes away.
class SelfReleasingListener : public CQ::Listener
{
public:
    SelfReleasingListener(CQ::BroadcasterImpl& broadcaster, std::shared_ptr<SelfReleasingListener>& owner)
        : m_broadcaster(broadcaster)
        , m_owner(owner)
    {}
    ~SelfReleasingListener() override
    {
        // The registry only has a weak reference; removal goes by address.
        auto proxy = std::shared_ptr<CQ::Listener>(this, [](CQ::Listener*) {});
        removed = m_broadcaster.removeListener(proxy);
        destroyed->set_value();
    }
    std::vector<int> kinds() const override { return {CQ::EventKind::SyncStarted}; }
    void onEvent(const CQ::Event&) override { m_owner.reset(); }

    CQ::BroadcasterImpl& m_broadcaster;
    std::shared_ptr<SelfReleasingListener>& m_owner;
    std::promise<void>* destroyed = nullptr;
    Result removed = Result::Busy;
};

} // namespace

// A listener whose last owner goes away during the broadcast is destroyed
// after the registry is unlocked, so removing itself does not deadlock.
TEST(Broadcaster, ListenerReleasedDuringBroadcastMayRemoveItself)
{
    CQ::BroadcasterImpl broadcaster;
    std::shared_ptr<SelfReleasingListener> owner;
    owner = std::make_shared<SelfReleasingListener>(broadcaster, owner);
    std::promise<void> destroyed;
    owner->destroyed = &destroyed;
    ASSERT_EQ(broadcaster.addListener(owner), Result::Ok);

    std::promise<void> finished;
    std::thread broadcasting([&broadcaster, &finished] {
        send(broadcaster, CQ::EventKind::SyncStarted);
        finished.set_value();
    });
    if (finished.get_future().wait_for(CQ::Test::scaled(CQ::Test::kWait)) != std::future_status::ready) {
        ADD_FAILURE() << "broadcast deadlocked";
        std::_Exit(1); // the stuck thread cannot be joined
    }
    broadcasting.join();
    EXPECT_EQ(destroyed.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(owner);
}

// Broadcasts and registrations from two threads interleave safely, and a
// registered listener receives every event once.
TEST(Broadcaster, ConcurrentBroadcastsAndRegistrations)
{
    CQ::BroadcasterImpl broadcaster;
    auto listener = std::make_shared<RecordingListener>(std::vector<int>{7});
    ASSERT_EQ(broadcaster.addListener(listener), Result::Ok);
    std::thread churn([&broadcaster] {
        for (int i = 0; i < 500; ++i) {
            auto temporary = std::make_shared<RecordingListener>(std::vector<int>{7, 8});
            (void)broadcaster.addListener(temporary);
            (void)broadcaster.removeListener(temporary);
        }
    });
    for (int i = 0; i < 500; ++i)
        send(broadcaster, 7);
    churn.join();
    EXPECT_EQ(listener->received().size(), 500u);
}
