// A profile of an older version was known to the server by its machine's identifier, shared by
// every such profile of the machine; it now takes one of its own (TLSettings) and tells the kernel
// the former one. What it had queued under the former identifier still goes, under the new one.
#include "documents/DocumentManager.h"
#include "records/Document.h"
#include "session/Session.h"
#include "session/SessionConfig.h"
#include "session/TLAuthSession.h"
#include "support/DemoModel.h"
#include "support/DemoServer.h"
#include "support/Eventually.h"
#include "support/PumpIdle.h"
#include "support/TempFolder.h"
#include "support/TestAppInfoProvider.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using CQ::Result;
using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::eventually;
using CQ::Test::TempFolder;
using namespace std::chrono_literals;

class DeviceSwitchTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        (void)CQ::TLAuthSession::logout();
        m_server.reset();
    }

    // The account's events the server holds from `device`.
    std::size_t eventsOf(const std::string& device)
    {
        std::size_t count = 0;
        for (const auto& event : m_server->model().events(DemoModel::DemoUserID))
            count += event.device_id() == device ? 1 : 0;
        return count;
    }

    TempFolder m_state;
    TempFolder m_kernel;
    std::optional<DemoServer> m_server;
};

} // namespace

// The profile renames a document while the server cannot be reached and quits with the rename
// queued; it starts again under its own identifier, and the rename reaches the server from it.
TEST_F(DeviceSwitchTest, WhatWasQueuedUnderTheFormerIdentifierGoesUnderTheNewOne)
{
    m_server.emplace(DemoServer::Options{m_state.path()});
    CQ::SessionConfig config = m_server->sessionConfig(m_kernel.path());
    const std::string machine = config.deviceID;
    ASSERT_EQ(CQ::Session::init(config), Result::Ok);
    ASSERT_EQ(CQ::TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword), 0);
    ASSERT_TRUE(m_server->signedInAndIdle());
    std::shared_ptr<CQ::Document> document;
    ASSERT_EQ(CQ::DocumentManager::getInstance()->getDocument(m_server->model().seedDocument(), document),
              Result::Ok);
    const std::size_t before = eventsOf(machine);

    m_server->cutOff(machine, CQ::Test::Outage::Refused);
    ASSERT_EQ(document->changeName("Renamed before the switch"), Result::Ok);
    document.reset();
    ASSERT_TRUE(eventually([] { return CQ::Session::changesWaitForServer(); }));
    ASSERT_TRUE(eventually(CQ::Test::pumpIsIdle));
    (void)CQ::TLAuthSession::logout();
    m_server->reconnect(machine);
    EXPECT_EQ(eventsOf(machine), before);

    // As the application starts again: the settings give the new identifier to the session's
    // configuration and to the sign-in alike.
    config.formerDeviceID = machine;
    config.deviceID = "a-profile-of-its-own";
    CQ::TLAuthSession::setAppInfoProvider(
        std::make_shared<CQ::Test::TestAppInfoProvider>(config.deviceID, "test device"));
    ASSERT_EQ(CQ::Session::init(config), Result::Ok);
    ASSERT_EQ(CQ::TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword), 0);
    EXPECT_TRUE(eventually([&] { return eventsOf(config.deviceID) > 0; }, 30s))
        << "the rename queued under the former identifier never reached the server";
    EXPECT_EQ(eventsOf(machine), before);
}
