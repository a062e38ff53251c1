// The event pump's stop (what a log-out waits for) with rows still queued for the push stage, and
// what the pump takes once a log-out has returned.
#include "records/KernelEvents.h"
#include "session/Session.h"
#include "session/SessionImpl.h"
#include "storage/EventFilters.h"
#include "storage/Storage.h"
#include "support/TestKeys.h"
#include "support/TestTime.h"
#include "sync/EventPumpFixture.h"
#include "sync/ProtoEventer.h"

#include <atomic>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace CQ;
using CQ::Test::annContact;
using CQ::Test::EventPumpFixture;
using CQ::Test::eventually;
using Request = EventsStorage::Request;
using Types = std::vector<int>;

// The stored kind of a saved contact.
constexpr int kContactsSaved = 15;
constexpr int kQueued = 30;
constexpr int kSignatureChanged = 33;
// Changes recorded after the log-out returned before the test looks.
constexpr int kLateChanges = 20;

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
    ASSERT_TRUE(eventually([] { return pump()->isStopping(); }));
    peer().releaseReplies();
    ASSERT_EQ(stopping.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_EQ(requestsOf(corequill::CQ_CONTACTS_UPDATE), 1u);
    EXPECT_EQ(storedKinds(), Types(kQueued, kContactsSaved));

    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> passed = done->get_future();
    pump()->pushBy(Request::allEvents(), 1, [done](bool ok) { done->set_value(ok); });
    ASSERT_EQ(passed.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_TRUE(passed.get());
    pump()->waitUntilIdle();
    EXPECT_EQ(requestsOf(corequill::CQ_CONTACTS_UPDATE), static_cast<std::size_t>(kQueued + 1));
    EXPECT_TRUE(rows().empty());
}

// A log-out while a push waits for the server's reply, with another thread recording changes all
// along: the log-out returns with no pump task or thread running, and nothing recorded from then on
// starts a store or push task (the process may end right after a log-out). The push held up is the
// only one the server saw.
TEST_F(ProtoEventerStopTest, NothingRunsOnceALogOutHasReturned)
{
    const auto storeTasks = std::make_shared<std::atomic<int>>(0);
    pump()->setStoreHookForTests([storeTasks] { ++*storeTasks; });
    peer().holdReplies();
    pump()->queueContactsSaved({annContact()});
    ASSERT_TRUE(peer().waitForRequests(1));

    std::atomic<bool> loggedOut{false};
    std::atomic<bool> done{false};
    std::atomic<int> lateChanges{0};
    std::thread recorder([&] {
        while (!done.load()) {
            const bool late = loggedOut.load();
            pump()->queueContactsSaved({annContact()});
            if (late)
                ++lateChanges;
        }
    });
    std::future<Result> loggingOut = std::async(std::launch::async, [] { return Session::logout(); });
    ASSERT_TRUE(eventually([] { return pump()->isStopping(); }));
    peer().releaseReplies();
    const bool returned = loggingOut.wait_for(CQ::Test::scaled(CQ::Test::kWait)) == std::future_status::ready;
    const int storedAtReturn = storeTasks->load();
    const int threadsAtReturn = pump()->flags() & ProtoEventer::ThreadMask;
    loggedOut = true;
    const bool recorded = eventually([&] { return lateChanges.load() >= kLateChanges; });
    done = true;
    recorder.join();
    ASSERT_TRUE(returned) << "the log-out did not return";
    EXPECT_EQ(loggingOut.get(), Result::Ok);
    ASSERT_TRUE(recorded);

    EXPECT_EQ(threadsAtReturn, 0);
    EXPECT_EQ(storeTasks->load(), storedAtReturn) << "store tasks started after the log-out";
    // Nothing left over once the recording thread has ended.
    EXPECT_EQ(pump()->outgoingTaskCount(), 0);
    EXPECT_EQ(pump()->incomingTaskCount(), 0);
    EXPECT_EQ(requestsOf(corequill::CQ_CONTACTS_UPDATE), 1u);
    pump()->setStoreHookForTests({});
}

// Row numbers are per account database: a row still claimed when its account signs out (written
// ahead by a recorder that had not handed it on yet) must not hold back the row of the same number
// in the next account's queue (here in databases of its own, as when an account with another key
// pair signs in on this device).
TEST_F(ProtoEventerStopTest, ClaimsEndWithTheAccountThatMadeThem)
{
    const StoredEvent held = pump()->storeLegalsChanged(kSignatureChanged);
    ASSERT_GT(held.rowID, 0);
    ASSERT_EQ(Session::logout(), Result::Ok);

    kernel().signIn(CQ::Test::TestKeys::userWith(UserID + 1));
    const std::string otherData = kernel().folder() / "other";
    ASSERT_EQ(::mkdir(otherData.c_str(), 0700), 0);
    Storage::getInstance()->setDataFolder(otherData);
    kernel().openStorage();
    SessionImpl::getInstance()->setServerInfo(kernel().serverInfo());
    pump()->open();
    const auto storage = events();
    ASSERT_TRUE(storage);
    const std::vector<std::int64_t> queued = storage->addEvents(
        {std::make_shared<ContactEventImpl>(Event::Info{0, kContactsSaved}, std::vector{annContact()})});
    ASSERT_EQ(queued, std::vector<std::int64_t>{held.rowID}) << "the new account's row has another number";

    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> passed = done->get_future();
    pump()->pushBy(Request::allEvents(), 1, [done](bool ok) { done->set_value(ok); });
    ASSERT_EQ(passed.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_TRUE(passed.get());
    EXPECT_EQ(requestsOf(corequill::CQ_CONTACTS_UPDATE), 1u);
    EXPECT_TRUE(rows().empty());
}
