#include "records/ContactInfo.h"
#include "session/PassRetryTimer.h"
#include "session/Session.h"
#include "session/SessionImpl.h"
#include "session/SyncPassFixture.h"
#include "support/Eventually.h"
#include "support/TestKeys.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace CQ;
using CQ::Test::eventually;
using CQ::Test::ProtocolPeer;
using CQ::Test::PushPeer;
using CQ::Test::TestKeys;
using namespace std::chrono_literals;

namespace {

using Kinds = std::vector<int>;

constexpr const char* kEventToken = "peer-event-session-token";
constexpr int kAccountStatus = corequill::CQ_ACCOUNT_STATUS;
constexpr int kDocumentList = corequill::CQ_DOCUMENT_ID_LIST;
constexpr int kEventList = corequill::CQ_EVENTS_LIST;
constexpr int kContactsUpdate = corequill::CQ_CONTACTS_UPDATE;

// The envelope of a `type` reply the server answers 500.
ProtocolPeer::Response serverError(corequill::MessageType type)
{
    ProtocolPeer::Response reply;
    reply.set_message_type(type);
    reply.set_error_code(500);
    return reply;
}

Kinds from(const Kinds& all, std::size_t first)
{
    return first < all.size() ? Kinds(all.begin() + static_cast<std::ptrdiff_t>(first), all.end()) : Kinds{};
}

class SyncPassTest : public CQ::Test::SyncPassFixture
{
protected:
    std::size_t subscriptions() { return push().subscriptions().size(); }

    // Signs the fixture's user in again after a log-out, as the application
    // does (configuration and provider first).
    void signInAgain()
    {
        ASSERT_EQ(Session::init(kernel().config()), Result::Ok);
        Session::setCredentialsProvider(kernel().providerPointer());
        ASSERT_EQ(Session::logIn(TestKeys::userWith(42), TestKeys::user().password), Result::Ok);
    }
};

} // namespace

// Each row forces state, running flag and shutting-down flag, calls one
// operation and checks its result and whether a pass ran (the pass hook
// counts passes). The real first-synchronisation job and pump serve the
// passes that run.
TEST_F(SyncPassTest, StartSyncAnswersByStateRunningAndShutdown)
{
    enum class Call
    {
        Start,
        Resume,
        RunFirstSync
    };
    const struct
    {
        Call call;
        int state;
        bool running;
        bool shuttingDown;
        Result result;
        bool ran;
    } rows[] = {
        {Call::Start, 0, false, false, Result::NotReady, false},
        {Call::Start, 3, false, false, Result::NotReady, false},
        {Call::Start, 1, false, true, Result::Busy, false},
        {Call::Start, 2, false, true, Result::Busy, false},
        {Call::Start, 1, true, false, Result::Busy, false},
        {Call::Start, 2, true, false, Result::Ok, false},
        {Call::Start, 1, false, false, Result::Ok, true},
        {Call::Start, 2, false, false, Result::Ok, true},
        {Call::Resume, 1, false, true, Result::Busy, false},
        {Call::Resume, 1, false, false, Result::Ok, true},
        {Call::RunFirstSync, 0, false, false, Result::NotReady, false},
        {Call::RunFirstSync, 1, false, false, Result::Ok, true},
    };
    std::atomic<int> passes{0};
    session()->setPassHookForTests([&passes] { ++passes; });
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(row.call)) + ": state " + std::to_string(row.state) +
                     (row.running ? ", running" : "") + (row.shuttingDown ? ", shutting down" : ""));
        const int before = passes.load();
        session()->setSyncStateForTests(row.state, row.running, row.shuttingDown);
        const Result result = row.call == Call::Start    ? Session::startSync()
                              : row.call == Call::Resume ? Session::resumeSync()
                                                         : Session::runFirstSync();
        EXPECT_EQ(result, row.result);
        ASSERT_TRUE(passEnded());
        EXPECT_EQ(passes.load() - before, row.ran ? 1 : 0);
        session()->setSyncStateForTests(SessionImpl::SignedIn, false, false);
    }
}

// A pass with a kind-15 row queued: kinds 3, 6 (the first load stamps the
// databases) and 4, state 2 during and 1 after; the peer sees the account
// status, the three document lists and the row's push, no event list; the
// push peer sees one subscription with the event-session token.
TEST_F(SyncPassTest, AFullPassPullsPushesAndSubscribes)
{
    storeContactsRow();
    ASSERT_EQ(queuedKinds(), Kinds{15});

    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    EXPECT_EQ(kinds(), (Kinds{3, 6, 4}));
    EXPECT_EQ(statesAtKinds(), (Kinds{2, 2, 1}));
    EXPECT_EQ(Session::state(), SessionImpl::SignedIn);
    EXPECT_EQ(requestsOf(kAccountStatus), 1u);
    EXPECT_EQ(listsAsked(), (Kinds{0, 1, 2}));
    EXPECT_EQ(requestsOf(kEventList), 0u);
    EXPECT_EQ(requestsOf(kContactsUpdate), 1u);
    EXPECT_EQ(queuedKinds(), Kinds{});
    ASSERT_EQ(subscriptions(), 1u);
    EXPECT_EQ(push().subscriptions().front().sessionId, kEventToken);
    EXPECT_TRUE(pump()->isSubscribed());
    EXPECT_FALSE(Session::hasCriticalTasks());
}

// The account status answered 500: kinds 3 and 4, state 1, nothing pulled,
// pushed or subscribed, and the sync counts as failed; the next pass runs
// the job again and goes on. With
// the server marked unreachable after that, a pass still asks the server
// (the mark only tells how an earlier exchange went), finds it reachable
// and, the stream having ended, subscribes again.
TEST_F(SyncPassTest, AFailedFirstSyncSkipsEverythingAndRunsAgain)
{
    storeContactsRow();
    ProtocolPeer::Response refused;
    refused.set_message_type(corequill::CQ_ACCOUNT_STATUS);
    refused.set_error_code(500);
    peer().queue(corequill::CQ_ACCOUNT_STATUS, ProtocolPeer::Action::send(refused));
    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    EXPECT_EQ(kinds(), (Kinds{3, 4}));
    EXPECT_EQ(statesAtKinds(), (Kinds{2, 1}));
    EXPECT_EQ(Session::state(), SessionImpl::SignedIn);
    EXPECT_EQ(requestsOf(kAccountStatus), 1u);
    EXPECT_EQ(requestsOf(kDocumentList) + requestsOf(kEventList) + requestsOf(kContactsUpdate), 0u);
    EXPECT_EQ(queuedKinds(), Kinds{15});
    EXPECT_EQ(subscriptions(), 0u);
    EXPECT_TRUE(Session::syncFailed()); // the server answered, but nothing was synced

    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    EXPECT_EQ(requestsOf(kAccountStatus), 2u);
    EXPECT_EQ(queuedKinds(), Kinds{});
    EXPECT_EQ(subscriptions(), 1u);
    EXPECT_FALSE(Session::syncFailed());

    pump()->stopAll();
    ASSERT_FALSE(pump()->isSubscribed());
    session()->setServerReachable(false);
    const std::size_t pulls = requestsOf(kEventList);
    const std::size_t heard = kinds().size();
    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    EXPECT_EQ(from(kinds(), heard), (Kinds{3, 4}));
    EXPECT_EQ(requestsOf(kEventList), pulls + 1);
    EXPECT_TRUE(Session::isServerReachable());
    EXPECT_EQ(subscriptions(), 2u);
}

// The account status answered 500 right after sign-in, several times in a
// row: each failed pass asks for a retry after a back-off that doubles up to
// its bound, and runs again when its time comes (the test's timer). Once the
// server answers, the retry syncs everything (the lists, the queued row, the
// stream) and the sync no longer counts as failed; the next failure waits
// the first delay again.
TEST_F(SyncPassTest, APassTheServerAnsweredWithAnErrorIsTriedAgainAfterABackOff)
{
    storeContactsRow();
    constexpr std::size_t kFailures = 8;
    for (std::size_t i = 0; i < kFailures; ++i)
        peer().queue(corequill::CQ_ACCOUNT_STATUS,
                     ProtocolPeer::Action::send(serverError(corequill::CQ_ACCOUNT_STATUS)));

    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    std::vector<std::chrono::milliseconds> delays;
    std::chrono::milliseconds delay = SessionImpl::RetryFirstDelay;
    for (std::size_t i = 0; i < kFailures; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Session::syncFailed());
        EXPECT_EQ(requestsOf(kAccountStatus), i + 1);
        EXPECT_EQ(subscriptions(), 0u);
        delays.push_back(delay);
        delay = std::min(2 * delay, SessionImpl::RetryMaxDelay);
        ASSERT_EQ(retryTimer().delays(), delays);
        ASSERT_TRUE(retryTimer().fire());
        ASSERT_TRUE(passEnded());
    }
    EXPECT_EQ(delays.back(), SessionImpl::RetryMaxDelay);
    EXPECT_EQ(requestsOf(kAccountStatus), kFailures + 1);
    EXPECT_EQ(listsAsked(), (Kinds{0, 1, 2}));
    EXPECT_EQ(queuedKinds(), Kinds{});
    EXPECT_EQ(subscriptions(), 1u);
    EXPECT_FALSE(Session::syncFailed());
    EXPECT_FALSE(retryTimer().pending());

    pump()->stopAll();
    peer().queue(corequill::CQ_EVENTS_LIST,
                 ProtocolPeer::Action::send(serverError(corequill::CQ_EVENTS_LIST)));
    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    EXPECT_TRUE(Session::syncFailed());
    ASSERT_TRUE(retryTimer().pending());
    EXPECT_EQ(retryTimer().delays().back(), SessionImpl::RetryFirstDelay) << "a pull answered 500";
}

// A retry waits no longer once synchronisation stops (a log-out, a pause):
// the pending retry is cancelled. A pass that reached nobody asks for no
// retry: the server is offline, and the next start asks it.
TEST_F(SyncPassTest, ARetryEndsWithTheSyncAndNeedsAnAnswer)
{
    peer().queue(corequill::CQ_ACCOUNT_STATUS,
                 ProtocolPeer::Action::send(serverError(corequill::CQ_ACCOUNT_STATUS)));
    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    ASSERT_TRUE(retryTimer().pending());
    ASSERT_EQ(Session::stopSync(), Result::Ok);
    EXPECT_FALSE(retryTimer().pending());

    EXPECT_FALSE(retryTimer().fire());
    EXPECT_EQ(requestsOf(kAccountStatus), 1u);

    for (int i = 0; i < 8; ++i)
        peer().queue(corequill::CQ_ACCOUNT_STATUS, ProtocolPeer::Action::drop());
    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    EXPECT_TRUE(Session::syncFailed());
    EXPECT_FALSE(retryTimer().pending());
}

// A pass stopped while the peer holds one of its requests: the account
// status of the first pass (the pump is idle, so stopSync() returns at
// once), then, after a full pass and with the stream ended, the event list
// (stopSync() returns only once the pump has drained). Either way state 1
// at once, and once the reply comes the rest of the pass starts nothing:
// the queued row stays unsent, no list, no further event list, nothing
// subscribes; kinds 3 and 4 only, 4 in state 1.
TEST_F(SyncPassTest, StopSyncCancelsTheRestOfThePass)
{
    for (const int held : {kAccountStatus, kEventList}) {
        SCOPED_TRACE(held);
        if (held == kEventList) {
            ASSERT_EQ(Session::startSync(), Result::Ok);
            ASSERT_TRUE(passEnded());
            pump()->stopAll();
            ASSERT_EQ(queuedKinds(), Kinds{});
        }
        const std::size_t heard = kinds().size();
        const std::size_t subscribed = subscriptions();
        const std::size_t lists = requestsOf(kDocumentList);
        const std::size_t pages = requestsOf(kEventList);
        const std::size_t pushes = requestsOf(kContactsUpdate);
        storeContactsRow();

        peer().holdReplies();
        const std::size_t sent = peer().requestCount();
        ASSERT_EQ(Session::startSync(), Result::Ok);
        ASSERT_TRUE(peer().waitForRequests(sent + 1));
        ASSERT_EQ(peer().received().back().request.message_type(), held);
        EXPECT_TRUE(Session::hasCriticalTasks());

        auto stopping = std::async(std::launch::async, [] { return Session::stopSync(); });
        if (held == kEventList) {
            ASSERT_TRUE(eventually([] { return pump()->isStopping(); }));
            EXPECT_EQ(stopping.wait_for(CQ::Test::scaled(100ms)), std::future_status::timeout);
            peer().releaseReplies();
        }
        ASSERT_EQ(stopping.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
        EXPECT_EQ(stopping.get(), Result::Ok);
        EXPECT_EQ(Session::state(), SessionImpl::SignedIn);
        peer().releaseReplies();

        ASSERT_TRUE(passEnded());
        EXPECT_EQ(Session::state(), SessionImpl::SignedIn);
        EXPECT_EQ(queuedKinds(), Kinds{15});
        EXPECT_EQ(requestsOf(kContactsUpdate), pushes);
        EXPECT_EQ(requestsOf(kDocumentList), lists);
        EXPECT_EQ(requestsOf(kEventList), held == kEventList ? pages + 1 : pages);
        EXPECT_EQ(subscriptions(), subscribed);
        EXPECT_EQ(from(kinds(), heard), (Kinds{3, 4}));
        EXPECT_EQ(from(statesAtKinds(), heard), (Kinds{2, 1}));
        EXPECT_FALSE(Session::hasCriticalTasks());
    }
}

// A second start while the first pass is held before it begins queues one
// more pass: two full passes, one after the other (each begins with no pass
// running); the first loads the lists and subscribes, the second pulls the
// event list once and keeps the stream.
TEST_F(SyncPassTest, TwoStartsRunTwoPassesOneAfterTheOther)
{
    std::promise<void> secondStarted;
    const std::shared_future<void> released = secondStarted.get_future().share();
    std::atomic<int> passes{0};
    std::atomic<int> overlaps{0};
    session()->setPassHookForTests([&, released] {
        if (session()->isSyncRunning())
            ++overlaps;
        if (passes++ == 0)
            (void)released.wait_for(CQ::Test::scaled(CQ::Test::kWait));
    });

    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_EQ(Session::startSync(), Result::Ok);
    secondStarted.set_value();
    ASSERT_TRUE(passEnded());
    EXPECT_EQ(passes.load(), 2);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(kinds(), (Kinds{3, 6, 4, 3, 4}));
    EXPECT_EQ(statesAtKinds(), (Kinds{2, 2, 1, 2, 1}));
    EXPECT_EQ(listsAsked(), (Kinds{0, 1, 2}));
    EXPECT_EQ(requestsOf(kEventList), 1u);
    EXPECT_EQ(subscriptions(), 1u);
}

// A log-out while a pass waits (for the account status the peer holds, or
// before the pass has begun) returns without waiting for it and leaves
// state 0; the pass, ending later, adopts and revives nothing and
// broadcasts nothing after the log-out.
TEST_F(SyncPassTest, LogoutDuringTheFirstSyncAdoptsNothing)
{
    std::promise<void> loggedOut;
    const std::shared_future<void> hookReleased = loggedOut.get_future().share();
    const struct
    {
        const char* name;
        bool holdThePass;
        Kinds heard;
    } cases[] = {
        {"account status held", false, {3}},
        {"pass not begun", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (Session::state() == SessionImpl::SignedOut)
            signInAgain();
        const std::size_t heard = kinds().size();
        const std::size_t sent = peer().requestCount();
        if (c.holdThePass)
            session()->setPassHookForTests(
                [hookReleased] { (void)hookReleased.wait_for(CQ::Test::scaled(CQ::Test::kWait)); });
        else
            peer().holdReplies();

        ASSERT_EQ(Session::startSync(), Result::Ok);
        if (!c.holdThePass) {
            ASSERT_TRUE(peer().waitForRequests(sent + 1));
            ASSERT_EQ(peer().received().back().request.message_type(), kAccountStatus);
        }
        auto logout = std::async(std::launch::async, [] { return Session::logout(); });
        ASSERT_EQ(logout.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
        EXPECT_EQ(logout.get(), Result::Ok);
        EXPECT_EQ(Session::state(), SessionImpl::SignedOut);

        if (c.holdThePass)
            loggedOut.set_value();
        else
            peer().releaseReplies();
        ASSERT_TRUE(passEnded());
        std::int64_t userID = -1;
        EXPECT_EQ(Session::state(), SessionImpl::SignedOut);
        EXPECT_EQ(session()->userID(), 0);
        EXPECT_EQ(Session::getUserID(userID), Result::NotReady);
        EXPECT_EQ(from(kinds(), heard), c.heard);
        session()->setPassHookForTests({});
    }
}

// The push host reads the subscription and never answers: the pass gives
// up within one round of the channel's frame deadline (300 ms); meanwhile
// isSubscribed() and another start answer at once. The next start runs a
// pass that pulls and ends within a round again.
TEST_F(SyncPassTest, ASilentPushHostEndsThePassWithinARound)
{
    push().setAnswer(PushPeer::Answer::Silence);
    ProtoEventer::SubscriptionTimings timings = CQ::Test::KernelSessionFixture::passesOnly();
    timings.channel.frame = 300ms;
    pump()->setSubscriptionTimings(timings);

    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(push().waitUntil([this] { return subscriptions() >= 1; }));
    auto subscribed = std::async(std::launch::async, [] { return pump()->isSubscribed(); });
    auto started = std::async(std::launch::async, [] { return Session::startSync(); });
    EXPECT_EQ(subscribed.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    ASSERT_EQ(started.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_EQ(started.get(), Result::Ok);
    ASSERT_TRUE(session()->waitForPassEnd(5s));

    const std::size_t pages = requestsOf(kEventList);
    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(session()->waitForPassEnd(5s));
    EXPECT_EQ(requestsOf(kEventList), pages + 1);
    EXPECT_EQ(Session::state(), SessionImpl::SignedIn);
}

// The application quits while the user stays signed in, with the push
// stream up and a contacts push whose reply the server holds: the exit
// returns all the same, and afterwards nothing of the pump runs or starts:
// the stream is closed, a change recorded now starts no task, and no pass
// starts. The held row stays queued for the next run.
TEST_F(SyncPassTest, QuittingSignedInEndsThePumpAndThePasses)
{
    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    ASSERT_TRUE(push().waitUntil([this] { return push().openStreams() == 1; }));
    const ContactInfo ann(DocumentParticipant::ID::fromEmail("ann@x.example"), 0, "Ann", "Lee", "Acme",
                          "ann@x.example", "", ContactInfo::AccountUnknown);
    peer().holdReplies();
    const std::size_t before = peer().requestCount();
    pump()->queueContactsSaved({ann});
    ASSERT_TRUE(peer().waitForRequests(before + 1));

    auto quitting = std::async(std::launch::async, [] { return Session::shutdown(); });
    const bool returned = quitting.wait_for(CQ::Test::scaled(CQ::Test::kWait)) == std::future_status::ready;
    peer().releaseReplies(); // lets a stalled exit end, so the test can end
    ASSERT_TRUE(returned) << "the exit waited on the held push";
    EXPECT_EQ(quitting.get(), Result::Ok);

    EXPECT_TRUE(pump()->isClosed());
    EXPECT_EQ(pump()->flags() & ProtoEventer::ThreadMask, 0);
    EXPECT_FALSE(pump()->isSubscribed());
    EXPECT_TRUE(push().waitUntil([this] { return push().openStreams() == 0; }))
        << "the push stream stayed up";
    pump()->queueContactsSaved({ann});
    EXPECT_EQ(pump()->outgoingTaskCount(), 0);
    EXPECT_EQ(pump()->incomingTaskCount(), 0);
    EXPECT_EQ(Session::startSync(), Result::Busy);
    EXPECT_TRUE(session()->waitForPassEnd(0ms));
    EXPECT_EQ(queuedKinds(), (Kinds{15, 15}));
}

// The retry timer of the running program may lose its last owner within the
// call it makes (a session whose last reference the retry held, dropped as
// the retry ends): its destructor then runs on its own thread, which it must
// not join, and the thread touches nothing of the timer after the call.
TEST(ThreadPassRetryTimerTest, TheLastOwnerMayGoWithinTheCall)
{
    auto timer = std::make_shared<ThreadPassRetryTimer>();
    const std::weak_ptr<ThreadPassRetryTimer> watched = timer;
    const auto called = std::make_shared<std::atomic<bool>>(false);
    timer->start(0ms, [owner = timer, called]() mutable {
        owner.reset();
        *called = true;
    });
    timer.reset();
    EXPECT_TRUE(eventually([&] { return called->load() && watched.expired(); }));
}
