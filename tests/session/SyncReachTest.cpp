#include "records/KernelEvents.h"
#include "session/Session.h"
#include "session/SessionImpl.h"
#include "session/SyncPassFixture.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/LogCapture.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace CQ;
using CQ::Test::ProtocolPeer;

namespace {

using Kinds = std::vector<int>;

constexpr int kEventListType = corequill::CQ_EVENTS_LIST;
constexpr int kContactsUpdateType = corequill::CQ_CONTACTS_UPDATE;

// Records, for every SyncFinished, whether the session held the server reachable
// when it arrived: what the menu shows for the pass.
class OutcomeListener : public Listener
{
public:
    std::vector<int> kinds() const override { return {EventKind::SyncFinished}; }
    void onEvent(const Event&) override
    {
        const bool reachable = SessionImpl::getInstance()->isServerReachable();
        const bool failed = Session::syncFailed();
        const std::lock_guard lock(m_mutex);
        m_reachable.push_back(reachable);
        m_failed.push_back(failed);
    }
    std::vector<bool> failedAtEnd() const
    {
        const std::lock_guard lock(m_mutex);
        return m_failed;
    }
    std::vector<bool> reachableAtEnd() const
    {
        const std::lock_guard lock(m_mutex);
        return m_reachable;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<bool> m_reachable;
    std::vector<bool> m_failed;
};

// The pass fixture whose peer can go silent: while down, every request of
// the types a pass sends is dropped unanswered.
class SyncReachTest : public CQ::Test::SyncPassFixture
{
protected:
    void SetUp() override
    {
        SyncPassFixture::SetUp();
        if (HasFatalFailure())
            return;
        const auto down = m_down;
        peer().setHandler(corequill::CQ_EVENTS_LIST, [down](const ProtocolPeer::Request& request) {
            if (*down)
                return ProtocolPeer::Action::drop();
            ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
            reply.mutable_events_list()->set_error_code(0);
            return ProtocolPeer::Action::send(reply);
        });
        for (const auto type : {corequill::CQ_CONTACTS_UPDATE, corequill::CQ_LEGALS_LIST}) {
            const int code = type == corequill::CQ_LEGALS_LIST ? 404 : 200;
            peer().setHandler(type, [down, code](const ProtocolPeer::Request& request) {
                return *down ? ProtocolPeer::Action::drop()
                             : ProtocolPeer::Action::send(ProtocolPeer::replyTo(request, code));
            });
        }
        m_outcomes = std::make_shared<OutcomeListener>();
        ASSERT_EQ(Session::getInstance()->addListener(m_outcomes), Result::Ok);
    }
    void TearDown() override
    {
        (void)Session::getInstance()->removeListener(m_outcomes);
        SyncPassFixture::TearDown();
    }

    void setDown(bool down) { *m_down = down; }
    [[nodiscard]] std::vector<bool> reachableAtEnd() const { return m_outcomes->reachableAtEnd(); }
    [[nodiscard]] std::vector<bool> failedAtEnd() const { return m_outcomes->failedAtEnd(); }

    void passAnsweredWithAnError(corequill::MessageType failing);
    void firstLoadWithFailingList(corequill::DocumentType failing);

private:
    std::shared_ptr<std::atomic<bool>> m_down = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<OutcomeListener> m_outcomes;
};

} // namespace

// After a first full pass the server stops answering: the next pass asks
// for the event list, gets no reply, asks for nothing else, pushes nothing
// (the queued row stays) and ends with the server unreachable when its
// SyncFinished goes out. Once the
// server answers again, the next pass, a user's or a reconnect's, tries it
// despite the mark left behind: it pulls, delivers the row, and its SyncFinished
// finds the server reachable.
TEST_F(SyncReachTest, APassTriesTheServerAndReportsWhetherItReachedIt)
{
    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    ASSERT_TRUE(pump()->isSubscribed());

    storeContactsRow();
    setDown(true);
    const CQ::Test::LogCapture log;
    std::size_t lists = requestsOf(kEventListType);
    const std::size_t legals = requestsOf(corequill::CQ_LEGALS_LIST);
    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    EXPECT_GT(requestsOf(kEventListType), lists);
    EXPECT_EQ(requestsOf(kContactsUpdateType), 0u);
    // Nobody answered the event list: the pass asks nothing more of the server.
    EXPECT_EQ(requestsOf(corequill::CQ_LEGALS_LIST), legals);
    EXPECT_EQ(queuedKinds(), Kinds{EventKind::ContactsSaved});
    EXPECT_FALSE(Session::isServerReachable());
    ASSERT_FALSE(reachableAtEnd().empty());
    EXPECT_FALSE(reachableAtEnd().back());
    EXPECT_EQ(log.count("pass reached no server"), 1);

    setDown(false);
    for (const auto start : {&Session::startSync, &Session::resumeSync}) {
        ASSERT_FALSE(Session::isServerReachable());
        lists = requestsOf(kEventListType);
        const std::size_t ends = reachableAtEnd().size();
        ASSERT_EQ(start(), Result::Ok);
        ASSERT_TRUE(passEnded());
        EXPECT_GT(requestsOf(kEventListType), lists);
        EXPECT_EQ(queuedKinds(), Kinds{});
        EXPECT_TRUE(Session::isServerReachable());
        ASSERT_GT(reachableAtEnd().size(), ends);
        EXPECT_TRUE(reachableAtEnd().back());
        (void)session()->setServerReachable(false);
    }
}

// A log-out forgets that the last exchange went unanswered.
TEST_F(SyncReachTest, LogOutClearsTheUnreachableMark)
{
    (void)session()->setServerReachable(false);
    ASSERT_EQ(Session::logout(), Result::Ok);
    EXPECT_TRUE(Session::isServerReachable());
}

// The server answers, but with an error: the first load's document list, or
// later an event page, is answered 500. The pass reached the server, so its
// SyncFinished finds it reachable, but it also finds the sync failed (the menu's
// sync error, never a completed sync). The next pass the server serves ends
// without the failure. Each request that fails has a case of its own: the
// pump's own pull after one case's failure must not run into the next.
void SyncReachTest::passAnsweredWithAnError(corequill::MessageType failing)
{
    ProtocolPeer::Request request;
    request.set_message_type(failing);
    peer().queue(failing, ProtocolPeer::Action::send(ProtocolPeer::replyTo(request, 500)));
    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    ASSERT_FALSE(failedAtEnd().empty());
    EXPECT_TRUE(reachableAtEnd().back());
    EXPECT_TRUE(failedAtEnd().back());

    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    EXPECT_TRUE(reachableAtEnd().back());
    EXPECT_FALSE(failedAtEnd().back());
}

TEST_F(SyncReachTest, APassWhoseDocumentListWasAnsweredWithAnErrorEndsFailed)
{
    passAnsweredWithAnError(corequill::CQ_DOCUMENT_ID_LIST);
}

TEST_F(SyncReachTest, APassWhoseEventPageWasAnsweredWithAnErrorEndsFailed)
{
    // Loaded before: the pass reads event pages.
    ASSERT_EQ(Storage::getInstance()->eventsStorage()->setSyncPosition(7, true), Result::Ok);
    passAnsweredWithAnError(corequill::CQ_EVENTS_LIST);
}

// A first load whose document list came but whose templates or archive list
// the server answered with an error did not get the account's lists: its
// SyncFinished finds the sync failed, as for the document list.
void SyncReachTest::firstLoadWithFailingList(corequill::DocumentType failing)
{
    // Never loaded: the pass is a first load.
    ASSERT_EQ(Storage::getInstance()->eventsStorage()->setSyncPosition(0, false), Result::Ok);
    peer().setHandler(corequill::CQ_DOCUMENT_ID_LIST, [failing](const ProtocolPeer::Request& request) {
        if (request.document_id_list().document_type() == failing)
            return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request, 500));
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
        reply.mutable_document_id_list()->set_error_code(0);
        reply.mutable_document_id_list()->set_last_event_id(7);
        return ProtocolPeer::Action::send(reply);
    });
    ASSERT_EQ(Session::startSync(), Result::Ok);
    ASSERT_TRUE(passEnded());
    ASSERT_FALSE(failedAtEnd().empty());
    EXPECT_TRUE(reachableAtEnd().back());
    EXPECT_TRUE(failedAtEnd().back());
}

TEST_F(SyncReachTest, AFirstLoadWhoseTemplatesListFailedEndsFailed)
{
    firstLoadWithFailingList(corequill::TYPE_TEMPLATE);
}

TEST_F(SyncReachTest, AFirstLoadWhoseArchiveListFailedEndsFailed)
{
    firstLoadWithFailingList(corequill::TYPE_ARCHIVE);
}
