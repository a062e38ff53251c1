// A profile of an older version was known to the server by its machine's identifier, shared by
// every such profile of the machine; it now takes one of its own (TLSettings) and tells the kernel
// the former one. What it had queued under the former identifier still goes, under the new one.
#include "documents/DocumentManager.h"
#include "records/ContactInfo.h"
#include "records/Document.h"
#include "session/Contacts.h"
#include "session/Session.h"
#include "session/SessionConfig.h"
#include "session/TLAuthSession.h"
#include "support/DemoModel.h"
#include "support/DemoRequests.h"
#include "support/DemoServer.h"
#include "support/Eventually.h"
#include "support/PumpIdle.h"
#include "support/TempFolder.h"
#include "support/TestAppInfoProvider.h"
#include "sync/ProtoEventer.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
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

    // A session of the account under `device` that the server's model makes, as another running
    // copy signed in under that identifier would have.
    std::string sessionOf(const std::string& device)
    {
        const auto login = m_server->model().accountAction({{"action", "login"},
                                                            {"login", DemoModel::DemoLogin},
                                                            {"password", DemoModel::DemoPassword},
                                                            {"deviceid", device}});
        return login.body.value("session", std::string());
    }

    // `session` saves the address in the server's book and tells the server, whose event goes out
    // on the push streams.
    void saveContact(const std::string& session, const std::string& email)
    {
        const nlohmann::json added = {
            {email, {{"contact", email}, {"firstname", "Other"}, {"type", "native"}}}};
        const auto answer = m_server->model().accountAction({{"action", "add_contacts"},
                                                             {"type", "native"},
                                                             {"contacts", added.dump()},
                                                             {"session", session}});
        ASSERT_EQ(answer.body.value("response", 0), 200);
        std::uint64_t record = 0;
        const auto account = m_server->model().account(DemoModel::DemoUserID);
        ASSERT_TRUE(account);
        for (const auto& contact : account->addressBook)
            if (contact.email == email)
                record = contact.recordID;
        auto told = CQ::Test::DemoRequests::request(corequill::CQ_CONTACTS_UPDATE, session);
        told.mutable_contacts_update()->set_contacts(
            nlohmann::json::array({{{"id", record}, {"email", email}, {"firstname", "Other"}}}).dump());
        ASSERT_EQ(m_server->protocolRequest(told).reply.error_code(), 200);
    }

    static bool heldHere(const std::string& email)
    {
        for (const CQ::ContactInfo& contact : CQ::Contacts::getInstance()->getContacts())
            if (contact.email == email)
                return true;
        return false;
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

    // An event made under the former identifier for this user is this device's own change coming
    // back: its push frame is dropped as the frames of this device's own changes are. One of
    // another device that follows it on the stream is applied.
    // Once the sign-in's own reads of the book are over, so that only the events can bring them.
    ASSERT_TRUE(m_server->signedInAndIdle());
    ASSERT_TRUE(eventually(CQ::Test::pumpIsIdle));
    ASSERT_TRUE(eventually([] { return CQ::ProtoEventer::getInstance()->isSubscribed(); }));
    saveContact(sessionOf(machine), "former@example.test");
    saveContact(sessionOf("another-device"), "another@example.test");
    EXPECT_TRUE(eventually([] { return heldHere("another@example.test"); }, 30s));
    EXPECT_FALSE(heldHere("former@example.test")) << "its own change under the former identifier was taken "
                                                     "for another device's";
}
