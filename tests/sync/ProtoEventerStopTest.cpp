// The event pump's stop (what a log-out waits for) with rows still queued for the push stage.
#include "storage/EventFilters.h"
#include "support/TestTime.h"
#include "sync/EventPumpFixture.h"
#include "sync/ProtoEventer.h"

#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace CQ;
using CQ::Test::annContact;
using CQ::Test::EventPumpFixture;
using CQ::Test::eventually;
using Request = EventsStorage::Request;
using Types = std::vector<int>;

constexpr int kContactsUpdate = corequill::CQ_CONTACTS_UPDATE;
// The stored kind of a saved contact.
constexpr int kContactsSaved = 15;
constexpr int kQueued = 30;

class ProtoEventerStopTest : public EventPumpFixture
{};

} // namespace

// A stop while one push hangs at the peer and 30 more rows wait for the push stage: the row
// answered meanwhile is removed, the rows never sent stay as they were stored, none marked failed
// (a mark costs each row a transaction of its own before the stop, and so a log-out, can end), and
// the next pass delivers them all.
TEST_F(ProtoEventerStopTest, RowsNotSentDuringAStopStayUnmarked)
{
    peer().holdReplies();
    pump()->queueContactsSaved({annContact()});
    ASSERT_TRUE(peer().waitForRequests(1));
    for (int i = 0; i < kQueued; ++i)
        pump()->queueContactsSaved({annContact()});
    const auto storage = events();
    ASSERT_TRUE(storage);
    ASSERT_TRUE(eventually([&] { return storage->count() == kQueued + 1; })) << storage->count() << " rows";

    std::future<void> stopping = std::async(std::launch::async, [pump = pump()] { pump->stop(); });
    ASSERT_TRUE(eventually([this] { return pump()->isStopping(); }));
    peer().releaseReplies();
    ASSERT_EQ(stopping.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_EQ(requestsOf(kContactsUpdate), 1u);
    EXPECT_EQ(storedKinds(), Types(kQueued, kContactsSaved));

    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> passed = done->get_future();
    pump()->pushBy(Request::allEvents(), 1, [done](bool ok) { done->set_value(ok); });
    ASSERT_EQ(passed.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_TRUE(passed.get());
    pump()->waitUntilIdle();
    EXPECT_EQ(requestsOf(kContactsUpdate), static_cast<std::size_t>(kQueued + 1));
    EXPECT_TRUE(rows().empty());
}
