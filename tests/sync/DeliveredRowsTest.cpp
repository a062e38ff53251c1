// When a delivered row leaves the events queue: as soon as its delivery is known, so a process
// ended in the middle of a long push pass sends none of the rows already delivered again.
#include "records/ContactInfo.h"
#include "records/KernelEvents.h"
#include "storage/EventFilters.h"
#include "support/TestTime.h"
#include "sync/EventPumpFixture.h"
#include "sync/ProtoEventer.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

using Request = EventsStorage::Request;

constexpr int kContactsSaved = EventKind::ContactsSaved;
constexpr int kQueued = 6;
// Requests answered before the peer falls silent.
constexpr int kAnswered = 3;

std::string mailOf(int i)
{
    return "person" + std::to_string(i) + "@x.example";
}

ContactInfo contact(int i)
{
    return ContactInfo(DocumentParticipant::ID::fromEmail(mailOf(i)), 0, "Ann", "Lee", "", mailOf(i), "",
                       ContactInfo::AccountUnknown);
}

class DeliveredRowsTest : public EventPumpFixture
{
protected:
    // The contacts each contacts update the peer received carried, by index.
    std::vector<int> contactsSent()
    {
        std::vector<int> sent;
        for (const auto& received : peer().received()) {
            if (received.request.message_type() != corequill::CQ_CONTACTS_UPDATE)
                continue;
            const std::string& text = received.request.contacts_update().contacts();
            for (int i = 0; i < kQueued; ++i) {
                if (text.find(mailOf(i)) != std::string::npos)
                    sent.push_back(i);
            }
        }
        return sent;
    }

    // Six contact rows, each saving another contact, pushed by `start`; the
    // peer answers three, then falls silent on the fourth. While the push
    // waits there, the file already holds only the rows not delivered: what
    // a kill at that moment leaves. A stop cuts the wait; the next pass sends
    // the fourth row again (its answer never came) and the two after it, and
    // none of the first three.
    void deliverThreeThenStall(const std::function<void()>& start)
    {
        const auto answered = std::make_shared<std::atomic<int>>(0);
        const auto silent = std::make_shared<std::atomic<bool>>(true);
        peer().setHandler(corequill::CQ_CONTACTS_UPDATE,
                          [answered, silent](const ProtocolPeer::Request& request) {
                              if (silent->load() && answered->load() >= kAnswered)
                                  return ProtocolPeer::Action::silence();
                              ++*answered;
                              return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request));
                          });
        start();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(eventually([this] { return contactsSent().size() == kAnswered + 1; }))
            << contactsSent().size();
        EXPECT_EQ(storedKinds(), std::vector<int>(kQueued - kAnswered, kContactsSaved));

        pump()->stop();
        silent->store(false);
        auto done = std::make_shared<std::promise<bool>>();
        std::future<bool> passed = done->get_future();
        pump()->pushBy(Request::allEvents(), 1, [done](bool ok) { done->set_value(ok); });
        ASSERT_EQ(passed.wait_for(scaled(kWait)), std::future_status::ready);
        EXPECT_TRUE(passed.get());
        pump()->waitUntilIdle();
        EXPECT_EQ(contactsSent(), (std::vector<int>{0, 1, 2, 3, 3, 4, 5}));
        EXPECT_TRUE(rows().empty());
    }
};

} // namespace

// The rows queued before the pump started (a device killed or signed out
// with changes waiting), sent by one pass over the queue.
TEST_F(DeliveredRowsTest, APassRemovesEachRowOnceDelivered)
{
    const auto storage = events();
    ASSERT_TRUE(storage);
    for (int i = 0; i < kQueued; ++i)
        ASSERT_GT(storage->addEvent(ContactEventImpl(Event::Info{0, EventKind::ContactsSaved}, {contact(i)})),
                  0);
    deliverThreeThenStall([] { pump()->pushAll(); });
}

// Changes made while the push stage is busy: each is stored and waits for
// the stage, whose first push the peer holds back until all six are queued.
TEST_F(DeliveredRowsTest, ThePushStageRemovesEachRowOnceDeliveredWhileMoreWait)
{
    deliverThreeThenStall([this] {
        peer().holdReplies();
        for (int i = 0; i < kQueued; ++i)
            pump()->queueContactsSaved({contact(i)});
        const auto storage = events();
        ASSERT_TRUE(storage);
        ASSERT_TRUE(eventually([&] { return storage->count() == kQueued; })) << storage->count() << " rows";
        ASSERT_TRUE(eventually([this] { return !contactsSent().empty(); }));
        peer().releaseReplies();
    });
}

// A row its recorder stored first and hands on once the change it goes
// with is stored too (a state change, a removal) can be taken by a pass
// meanwhile: once that pass delivered and removed it, the late hand-on
// sends nothing again.
TEST_F(DeliveredRowsTest, ARowAPassDeliveredIsNotSentAgainWhenHandedOnLate)
{
    const auto storage = events();
    ASSERT_TRUE(storage);
    const auto event = std::make_shared<ContactEventImpl>(Event::Info{0, EventKind::ContactsSaved},
                                                          std::vector<ContactInfo>{contact(0)});
    const std::int64_t rowID = storage->addEvent(*event);
    ASSERT_GT(rowID, 0);
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> passed = done->get_future();
    pump()->pushBy(Request::allEvents(), 1, [done](bool ok) { done->set_value(ok); });
    ASSERT_EQ(passed.wait_for(scaled(kWait)), std::future_status::ready);
    ASSERT_TRUE(rows().empty());

    // The change after it goes through the same stage: once it is sent,
    // the late hand-on has been dealt with.
    pump()->queueStoredEvent({rowID, event});
    pump()->queueContactsSaved({contact(1)});
    ASSERT_TRUE(eventually([this] { return contactsSent().size() >= 2; }));
    pump()->waitUntilIdle();
    EXPECT_EQ(contactsSent(), (std::vector<int>{0, 1}));
}

} // namespace CQ::Test
