// Two devices of one account share the address book the development server
// keeps: a contact one device removes and the other saves again afterwards
// stays saved, for the other device and for any device that reads the book
// later.
#include "records/ContactInfo.h"
#include "session/Contacts.h"
#include "session/Session.h"
#include "session/TLAuthSession.h"
#include "support/DemoModel.h"
#include "support/DemoServer.h"
#include "support/Eventually.h"
#include "support/FaultPlan.h"
#include "support/ProtocolPeer.h"
#include "support/PumpIdle.h"
#include "support/TempFolder.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::ContactInfo;
using CQ::Result;
using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::eventually;
using CQ::Test::FaultKind;
using CQ::Test::FaultPlan;
using CQ::Test::TempFolder;
using namespace std::chrono_literals;

constexpr const char* kFriend = "friend6@example.test";

class SharedAddressBookTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        (void)CQ::TLAuthSession::logout();
        m_server.reset();
    }

    // The kernel is one device of the demo account; the other device talks
    // to the server's model in a session of its own.
    void start(FaultPlan::Options plan, DemoServer::Options options)
    {
        options.stateFolder = m_state.path();
        options.faults = std::make_shared<FaultPlan>(plan);
        m_server.emplace(options);
        ASSERT_EQ(CQ::Session::init(m_server->sessionConfig(m_kernel.path())), Result::Ok);
        ASSERT_EQ(CQ::TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword), 0);
        ASSERT_TRUE(m_server->signedInAndIdle());
        const auto login = m_server->model().accountAction({{"action", "login"},
                                                            {"login", DemoModel::DemoLogin},
                                                            {"password", DemoModel::DemoPassword},
                                                            {"deviceid", "device-b"}});
        m_otherSession = login.body.value("session", std::string());
        ASSERT_FALSE(m_otherSession.empty());
    }

    // The other device saves the address (acknowledged: 200).
    bool otherDeviceSaves(const std::string& email)
    {
        const nlohmann::json added = {
            {email, {{"contact", email}, {"firstname", "Other"}, {"type", "native"}}}};
        const auto answer = m_server->model().accountAction({{"action", "add_contacts"},
                                                             {"type", "native"},
                                                             {"contacts", added.dump()},
                                                             {"session", m_otherSession}});
        return answer.body.value("response", 0) == 200;
    }

    bool serverBookHolds(const std::string& email)
    {
        const auto account = m_server->model().account(DemoModel::DemoUserID);
        return account && std::any_of(account->addressBook.begin(), account->addressBook.end(),
                                      [&email](const CQ::Test::DemoContact& c) { return c.email == email; });
    }

    static bool pumpIdle() { return eventually(CQ::Test::pumpIsIdle, 30s); }

    TempFolder m_state;
    TempFolder m_kernel;
    std::optional<DemoServer> m_server;
    std::string m_otherSession;
};

} // namespace

// This device removes a contact; once the removal has ended, the other
// device saves the same address again, before this device's removal has
// reached the other devices (the read of the book that precedes it held
// up). The server takes an address away with a removal told to it, so told
// then it would take away the other device's newer saving. The removal is
// told before it ends: the saving stays on the server, and a device that
// reads the book finds it.
TEST_F(SharedAddressBookTest, AContactSavedElsewhereAfterARemovalEndedStaysSaved)
{
    FaultPlan::Options plan;
    plan.rate = 0;
    plan.kinds = {FaultKind::Stall};
    plan.operations = {"account:get_contacts"};
    plan.maxStall = 400ms;
    plan.limit = 1;
    std::atomic<bool> removalEnded{false};
    std::atomic<bool> savedElsewhere{false};
    std::atomic<bool> savingRefused{false};
    DemoServer::Options options;
    // The other device's saving, once the removal has ended, comes to the
    // server just before whatever this device tells it of the removal then.
    options.beforeProtocolAnswer = [&](const CQ::Test::ProtocolPeer::Request& request) {
        if (request.message_type() == corequill::CQ_CONTACTS_DELETE && removalEnded.load() &&
            !savedElsewhere.exchange(true) && !otherDeviceSaves(kFriend))
            savingRefused = true;
    };
    ASSERT_NO_FATAL_FAILURE(start(plan, options));

    ContactInfo contact;
    contact.email = kFriend;
    contact.firstName = "Friend";
    contact.lastName = "Six";
    const auto contacts = CQ::Contacts::getInstance();
    const auto user = contacts->saveContact(contact, false);
    ASSERT_FALSE(user.isNone());
    ASSERT_TRUE(pumpIdle());
    ASSERT_TRUE(serverBookHolds(kFriend));

    // The next read of the book is answered late.
    m_server->faults()->setRate(1);
    ASSERT_TRUE(contacts->deleteContacts({user}));
    removalEnded = true;
    // Whatever this device still had to tell the server has gone (the
    // other device's saving came just before it), or nothing had to.
    ASSERT_TRUE(pumpIdle());
    if (!savedElsewhere.exchange(true)) {
        ASSERT_TRUE(otherDeviceSaves(kFriend));
    }
    CQ::ProtoEventer::getInstance()->pushAll();
    ASSERT_TRUE(pumpIdle());
    EXPECT_EQ(m_server->faults()->injected(FaultKind::Stall), 1u);
    ASSERT_FALSE(savingRefused.load());

    EXPECT_TRUE(serverBookHolds(kFriend));
    // What any device reads of the book now.
    ASSERT_TRUE(contacts->updateContacts());
    const auto book = contacts->getContacts();
    EXPECT_TRUE(
        std::any_of(book.begin(), book.end(), [](const ContactInfo& c) { return c.email == kFriend; }));
}
