// A change made while the server is away goes as soon as the server answers again: the server
// stops while this device is signed in, the user renames a document meanwhile, and once the server
// is back the other devices see the new name within moments, nobody asking for it.
#include "documents/DocumentManager.h"
#include "records/Document.h"
#include "session/Session.h"
#include "session/SessionConfig.h"
#include "session/TLAuthSession.h"
#include "support/DemoModel.h"
#include "support/DemoServer.h"
#include "support/Eventually.h"
#include "support/KernelSessionFixture.h"
#include "support/LogCapture.h"
#include "support/PumpIdle.h"
#include "support/TempFolder.h"
#include "sync/ProtoEventer.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using CQ::Result;
using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::eventually;
using CQ::Test::TempFolder;
using namespace std::chrono_literals;

class ServerReturnTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        comeBack();
        if (m_restarting.joinable())
            m_restarting.join();
        (void)CQ::TLAuthSession::logout();
        m_server.reset();
    }

    // The server stops, and stays away until comeBack().
    void goAway()
    {
        m_restarting = std::thread([this] { (void)m_server->restart(); });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_away; });
    }

    void comeBack()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_back = true;
        }
        m_changed.notify_all();
    }

    // Runs on the restarting thread while every peer is stopped.
    void whileAway()
    {
        std::unique_lock lock(m_mutex);
        m_away = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_back; });
    }

    // Events of this device the server holds for the account.
    std::size_t eventsOfThisDevice()
    {
        std::size_t count = 0;
        for (const auto& event : m_server->model().events(DemoModel::DemoUserID))
            count += event.device_id() == m_device ? 1 : 0;
        return count;
    }

    TempFolder m_state;
    TempFolder m_kernel;
    std::optional<DemoServer> m_server;
    std::thread m_restarting;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_away = false;
    bool m_back = false;
    std::string m_device;
};

} // namespace

// The pauses of the push channel and of the kept rows are as long as a long outage makes them (an
// hour here), so only the server's return can end them. Before, the rename waited for them; now
// the push channel finds the server listening again within moments, its stream comes up and the
// rename goes with it.
TEST_F(ServerReturnTest, ARenameMadeWhileTheServerWasAwayGoesOnceItIsBack)
{
    DemoServer::Options options;
    options.stateFolder = m_state.path();
    options.whileRestarting = [this] { whileAway(); };
    m_server.emplace(options);
    const CQ::SessionConfig config = m_server->sessionConfig(m_kernel.path());
    m_device = config.deviceID;
    ASSERT_EQ(CQ::Session::init(config), Result::Ok);
    ASSERT_EQ(CQ::TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword), 0);
    ASSERT_TRUE(m_server->signedInAndIdle());
    const auto pump = CQ::ProtoEventer::getInstance();
    // As the server wired them, with the kept rows' pauses long.
    CQ::ProtoEventer::SubscriptionTimings timings =
        CQ::Test::KernelSessionFixture::shortSubscriptionTimings();
    timings.channel.frame = 3 * options.heartbeat;
    timings.retryFirstDelay = 1h;
    timings.retryMaxDelay = 1h;
    pump->setSubscriptionTimings(timings);
    ASSERT_TRUE(eventually([&] { return pump->isSubscribed(); }));

    const CQ::Object::ID seed = m_server->model().seedDocument();
    std::shared_ptr<CQ::Document> document;
    ASSERT_EQ(CQ::DocumentManager::getInstance()->getDocument(seed, document), Result::Ok);
    ASSERT_TRUE(document);
    const std::size_t before = eventsOfThisDevice();

    CQ::Test::LogCapture log;
    goAway();
    ASSERT_EQ(document->changeName("Renamed while away"), Result::Ok);
    // The rename found nobody and waits; the push channel has tried the server and found it away.
    ASSERT_TRUE(eventually([&] { return log.contains("no push endpoint answered the subscription"); }));
    timings.firstDelay = 1h;
    timings.maxDelay = 1h;
    pump->setSubscriptionTimings(timings);
    ASSERT_TRUE(eventually([&] { return pump->resubscriptionPause() == 1h; })) << log.text();
    ASSERT_TRUE(eventually(CQ::Test::pumpIsIdle));
    EXPECT_FALSE(CQ::Session::connectionFailure().empty());
    // What the sync button reads: this device holds a change the server has not taken.
    EXPECT_TRUE(CQ::Session::changesWaitForServer());
    EXPECT_EQ(eventsOfThisDevice(), before);

    comeBack();
    EXPECT_TRUE(eventually([&] { return eventsOfThisDevice() > before; }, 20s))
        << "the rename did not reach the server after its return";
    EXPECT_TRUE(eventually([&] { return pump->isSubscribed(); }));
    EXPECT_TRUE(eventually([] { return !CQ::Session::changesWaitForServer(); }));
}
