#include "records/DocumentEvents.h"
#include "session/SessionImpl.h"
#include "storage/EventFilters.h"
#include "storage/Storage.h"
#include "support/KernelSessionFixture.h"
#include "support/RawDatabase.h"
#include "support/TempFolder.h"
#include "support/TestIdentifiers.h"
#include "support/TestKeys.h"
#include "support/TestTime.h"
#include "sync/EventPumpFixture.h"
#include "sync/ProtoEventer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

using CQ::Test::TestDoc;
using namespace CQ;
using namespace std::chrono_literals;
using CQ::Test::annContact;
using CQ::Test::EventPumpFixture;
using CQ::Test::eventually;
using CQ::Test::KernelSessionFixture;
using CQ::Test::ProtocolPeer;
using CQ::Test::RawDatabase;
using CQ::Test::ScopedListener;
using CQ::Test::TempFolder;
using ID = Object::ID;
using Request = EventsStorage::Request;
using Types = std::vector<int>;

std::shared_ptr<ProtoEventer> pump()
{
    return ProtoEventer::getInstance();
}

class ProtoEventerThreadsTest : public EventPumpFixture
{
protected:
    // Holds the peer's replies and records one ContactsSaved event, whose push
    // then hangs at the peer.
    void holdAPush()
    {
        peer().holdReplies();
        pump()->queueContactsSaved({annContact()});
        ASSERT_TRUE(peer().waitForRequests(1));
    }
};

} // namespace

// While the pump's own push of a row hangs, a pushBy of every row calls back
// within 5 s (it passes over the row being pushed). Once the peer answers,
// that row has been sent once only and the table is empty.
TEST_F(ProtoEventerThreadsTest, PushByDoesNotWaitForAHangingPush)
{
    holdAPush();
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> called = done->get_future();
    pump()->pushBy(Request::allEvents(), 1, [done](bool ok) { done->set_value(ok); });
    EXPECT_EQ(called.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);

    peer().releaseReplies();
    ASSERT_TRUE(drain());
    pump()->waitUntilIdle();
    EXPECT_EQ(requestsOf(corequill::CQ_CONTACTS_UPDATE), 1u);
    EXPECT_TRUE(rows().empty());
}

// While a push hangs at the peer, 100 more recorded events are all rows
// within a second; after the answer they are delivered and gone.
TEST_F(ProtoEventerThreadsTest, RecordedEventsAreStoredWhileAPushHangs)
{
    holdAPush();
    for (int i = 0; i < 100; ++i)
        pump()->queueDocumentEvent93(TestDoc);
    const auto storage = events();
    ASSERT_TRUE(storage);
    EXPECT_TRUE(eventually([&] { return storage->count() == 101; })) << storage->count() << " rows";

    peer().releaseReplies();
    ASSERT_TRUE(drain());
    EXPECT_EQ(storage->count(), 0);
    EXPECT_EQ(requestsOf(corequill::CQ_CONTACTS_UPDATE), 1u);
}

namespace {

// Names the descriptor the child reports on; set only in the child.
constexpr const char* kChildVariable = "CQ_TEST_PUMP_CHILD_FD";
constexpr int kChildEvents = 101;

// This test program run again as a child process with one test selected.
// Its stdin is a pipe this object holds (the child ends when it closes),
// its output goes to `logPath`, and it reports on a pipe of its own.
class ChildProcess
{
public:
    ChildProcess(const std::string& filter, const std::string& tmpFolder, const std::string& logPath)
        : m_logPath(logPath)
    {
        int hold[2] = {-1, -1};
        int report[2] = {-1, -1};
        if (::pipe2(hold, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
            closeAll({hold[0], hold[1], report[0], report[1]});
            return;
        }
        // dup2 onto another number leaves the copy open across exec.
        const int childReport = report[1] == 100 ? 101 : 100;

        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("TMPDIR=", 0) != 0 && text.rfind(std::string(kChildVariable) + "=", 0) != 0)
                environment.push_back(text);
        }
        environment.push_back("TMPDIR=" + tmpFolder);
        environment.push_back(std::string(kChildVariable) + "=" + std::to_string(childReport));
        std::vector<char*> envp;
        for (std::string& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string program = "/proc/self/exe";
        std::string filterArgument = "--gtest_filter=" + filter;
        char* argv[] = {program.data(), filterArgument.data(), nullptr};

        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, hold[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, report[1], childReport);
        ::posix_spawn_file_actions_addopen(&actions, 1, m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                           0600);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        closeAll({hold[0], report[1]});
        m_hold = hold[1];
        m_report = report[0];
        if (spawned != 0)
            m_pid = -1;
    }

    ~ChildProcess()
    {
        kill();
        closeAll({m_hold, m_report});
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] bool running() const { return m_pid > 0; }

    // The first line the child reports; empty when it ends or `timeout`
    // passes first.
    std::string readLine(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + CQ::Test::scaled(timeout);
        std::string line;
        while (m_report >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd readable{m_report, POLLIN, 0};
            const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return {};
            char c = 0;
            const ssize_t got = ::read(m_report, &c, 1);
            if (got <= 0)
                return {};
            if (c == '\n')
                return line;
            line += c;
        }
        return {};
    }

    // Kills the child with SIGKILL and reaps it; whether SIGKILL ended it.
    bool kill()
    {
        if (m_pid <= 0)
            return false;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    [[nodiscard]] std::string log() const
    {
        std::ifstream in(m_logPath);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    static void closeAll(std::initializer_list<int> fds)
    {
        for (const int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    std::string m_logPath;
    pid_t m_pid = -1;
    int m_hold = -1;
    int m_report = -1;
};

} // namespace

// A process killed with SIGKILL while a push hangs loses no recorded event:
// the child (this program again, running ChildRecordsUntilKilled) records
// 101 events behind a held push and reports once they are rows; after the
// kill its events file holds all 101, in recording order.
TEST(ProtoEventerProcess, KilledWhilePushHangsKeepsEveryRow)
{
    const TempFolder folder;
    ASSERT_TRUE(folder.valid());
    ChildProcess child("ProtoEventerProcess.ChildRecordsUntilKilled", folder.path(), folder / "child.log");
    ASSERT_TRUE(child.running());
    const std::string dataFolder = child.readLine(120s);
    ASSERT_FALSE(dataFolder.empty()) << "the child did not report; its output:\n" << child.log();
    EXPECT_TRUE(child.kill());

    const std::string path = dataFolder + "/" + Storage::DatabaseFolderName + "/" + Storage::FileNames[3];
    const std::vector<std::string> kinds =
        RawDatabase(path).column("SELECT eventType FROM Events WHERE eventID > 0 ORDER BY eventID", "-");
    std::vector<std::string> expected(kChildEvents, "89");
    expected.front() = "15";
    EXPECT_EQ(kinds, expected);
}

// The child of KilledWhilePushHangsKeepsEveryRow, registered only in the
// child process (see below). Signs in, holds the peer's replies, records one
// ContactsSaved event (its push hangs) and 100 of kind DocumentRead, waits until the 101
// rows are in the table, reports its data folder, then waits to be killed.
void recordUntilKilled(int report)
{
    KernelSessionFixture::Options options;
    options.stepTimeout = 600s;
    KernelSessionFixture kernel(options);
    kernel.openStorage();
    pump()->reset();
    kernel.peer().holdReplies();
    pump()->queueContactsSaved({annContact()});
    ASSERT_TRUE(kernel.peer().waitForRequests(1));
    for (int i = 1; i < kChildEvents; ++i)
        pump()->queueDocumentEvent89(TestDoc);
    const auto storage = Storage::getInstance()->eventsStorage();
    ASSERT_TRUE(storage);
    ASSERT_TRUE(eventually([&] { return storage->count() == kChildEvents; }, 60s));

    const std::string line = kernel.config().dataFolder + "\n";
    ASSERT_EQ(::write(report, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Blocks until killed; ends should the parent go first (stdin closes).
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    std::_Exit(1);
}

class ChildRecordsUntilKilled : public ::testing::Test
{
public:
    explicit ChildRecordsUntilKilled(int report)
        : m_report(report)
    {}
    void TestBody() override { recordUntilKilled(m_report); }

private:
    int m_report;
};

// Only the child, started with the report descriptor in its environment,
// has this test; a normal run neither lists nor runs it.
const bool kChildRegistered = [] {
    const char* reportText = std::getenv(kChildVariable);
    if (!reportText)
        return false;
    const int report = std::atoi(reportText);
    ::testing::RegisterTest("ProtoEventerProcess", "ChildRecordsUntilKilled", nullptr, nullptr, __FILE__,
                            __LINE__,
                            [report]() -> ::testing::Test* { return new ChildRecordsUntilKilled(report); });
    return true;
}();

// stop() while the pump's push hangs at the peer has not returned after a
// second and holds Stopping; a second stop() meanwhile has not returned
// either. Once the peer answers both return, the row delivered and gone. On
// an idle pump stop() returns leaving Stopping clear.
TEST_F(ProtoEventerThreadsTest, StopWaitsForTheHangingPush)
{
    holdAPush();
    std::future<void> stopping = std::async(std::launch::async, [] { pump()->stop(); });
    ASSERT_TRUE(eventually([] { return pump()->isStopping(); }));
    std::future<void> secondStop = std::async(std::launch::async, [] { pump()->stop(); });
    EXPECT_EQ(stopping.wait_for(CQ::Test::scaled(1s)), std::future_status::timeout);
    EXPECT_EQ(secondStop.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(pump()->isStopping());

    peer().releaseReplies();
    ASSERT_EQ(stopping.wait_for(CQ::Test::scaled(60s)), std::future_status::ready);
    ASSERT_EQ(secondStop.wait_for(CQ::Test::scaled(60s)), std::future_status::ready);
    EXPECT_FALSE(pump()->isStopping());
    EXPECT_TRUE(rows().empty());

    pump()->stop();
    EXPECT_EQ(pump()->flags() & ProtoEventer::Stopping, 0);
}

// One recorded event on an idle pump, signed in (state 1): the session
// broadcasts SyncStarted as the pump takes it up and SyncFinished when it is done,
// and is back in state 1.
TEST_F(ProtoEventerThreadsTest, OneTaskMakesTheSessionSynchroniseOnce)
{
    const ScopedListener listener(SessionImpl::getInstance(),
                                  {EventKind::SyncStarted, EventKind::SyncFinished});
    pump()->queueDocumentEvent93(TestDoc);
    EXPECT_TRUE(eventually([&] { return listener.received().size() >= 2; }));
    EXPECT_EQ(listener.received(), (Types{EventKind::SyncStarted, EventKind::SyncFinished}));
    EXPECT_EQ(SessionImpl::getInstance()->state(), SessionImpl::SignedIn);
}

// Signed out with the storage closed, a recorded event leaves no row, sends
// nothing and the databases stay closed. Signed in again, the pump reopens
// the closed storage itself and stores the event.
TEST_F(ProtoEventerThreadsTest, StorageIsReopenedOnlyWhileSignedIn)
{
    kernel().signOut();
    Storage::getInstance()->close();
    pump()->queueContactsSaved({annContact()});
    pump()->queueDocumentEvent89(TestDoc);
    ASSERT_TRUE(drain());
    EXPECT_FALSE(Storage::getInstance()->isOpen());
    EXPECT_EQ(peer().requestCount(), 0u);

    kernel().signIn(CQ::Test::TestKeys::userWith(UserID));
    peer().setHandler(corequill::CQ_DOCUMENT_MARK_AS_READ, [](const ProtocolPeer::Request& request) {
        return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request, 500));
    });
    pump()->queueDocumentEvent89(TestDoc);
    ASSERT_TRUE(drain());
    ASSERT_TRUE(Storage::getInstance()->isOpen());
    // Stored and pushed once, kept for a later pass.
    EXPECT_EQ(storedKinds(), Types{EventKind::DocumentRead | EventsStorage::FailedMark});
}

// Without a session token pushBy starts no thread and calls back at once
// with false; nothing is sent and the row stays.
TEST_F(ProtoEventerThreadsTest, PushByWithoutATokenDoesNothing)
{
    const auto storage = events();
    ASSERT_TRUE(storage);
    ASSERT_NE(storage->addEvent(DocumentEventImpl(Event::Info{0, EventKind::DocumentSaved}, TestDoc,
                                                  DocumentParticipant::ID())),
              0);
    kernel().dropSessionToken();

    // Refused, the push still calls back (with false), on the caller's
    // thread, so that what a caller raised for it is given back.
    auto called = std::make_shared<std::atomic<int>>(0);
    pump()->pushBy(Request::allEvents(), 1, [called](bool ok) { *called = ok ? 2 : 1; });
    EXPECT_EQ(pump()->flags() & ProtoEventer::ThreadMask, 0);
    EXPECT_EQ(called->load(), 1);
    pump()->waitUntilIdle();
    EXPECT_EQ(peer().requestCount(), 0u);
    EXPECT_EQ(storage->count(), 1);
}
