// Two devices of one account share what the development server keeps for
// the account: a contact one device removes and the other saves again
// afterwards stays saved, for the other device and for any device that reads
// the book later; a signature image the server names is one it holds, even
// when one device names it again after the other replaced and deleted it.
#include "documents/DocumentImpl.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "protocol/operations/OperationsDetail.h"
#include "records/ContactInfo.h"
#include "session/Contacts.h"
#include "session/ContactsHelper.h"
#include "session/LegalsStorageImpl.h"
#include "session/Session.h"
#include "session/TLAuthSession.h"
#include "support/DemoModel.h"
#include "support/DemoRequests.h"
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
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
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

class SharedAccountTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        CQ::ContactsHelper::getInstance()->setBeforeSavedStored({});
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

    // The other device removes the record from the book and tells the
    // server; the server's event goes out on the push streams when
    // `published`, else a device finds it only when it pulls.
    void otherDeviceRemoves(std::uint64_t recordID, const std::string& email, bool published)
    {
        const nlohmann::json items = nlohmann::json::array({{{"id", recordID}}});
        const auto answer = m_server->model().accountAction(
            {{"action", "delete_contacts"}, {"contacts", items.dump()}, {"session", m_otherSession}});
        EXPECT_EQ(answer.body.value("response", 0), 200);
        auto told = CQ::Test::DemoRequests::request(corequill::CQ_CONTACTS_DELETE, m_otherSession);
        told.mutable_contacts_delete()->set_contacts(nlohmann::json::array({email}).dump());
        const auto reply =
            published ? m_server->protocolRequest(told) : m_server->model().protocolRequest(told);
        EXPECT_EQ(reply.reply.error_code(), 200);
    }

    // The record under which the server's book holds the address.
    std::optional<std::uint64_t> serverRecord(const std::string& email)
    {
        const auto account = m_server->model().account(DemoModel::DemoUserID);
        if (!account)
            return std::nullopt;
        for (const CQ::Test::DemoContact& c : account->addressBook)
            if (c.email == email)
                return c.recordID;
        return std::nullopt;
    }

    // The other device tells the server of its saving of the address under
    // `recordID` with `firstName`; the server's event goes out on the push
    // streams.
    void otherDeviceRenames(std::uint64_t recordID, const std::string& email, const std::string& firstName)
    {
        auto told = CQ::Test::DemoRequests::request(corequill::CQ_CONTACTS_UPDATE, m_otherSession);
        told.mutable_contacts_update()->set_contacts(
            nlohmann::json::array(
                {{{"id", recordID}, {"email", email}, {"firstname", firstName}, {"lastname", "Six"}}})
                .dump());
        EXPECT_EQ(m_server->protocolRequest(told).reply.error_code(), 200);
    }

    // The first name under which the server's book, or this device's,
    // holds the address.
    std::optional<std::string> serverName(const std::string& email)
    {
        const auto account = m_server->model().account(DemoModel::DemoUserID);
        if (account)
            for (const CQ::Test::DemoContact& c : account->addressBook)
                if (c.email == email)
                    return c.firstName;
        return std::nullopt;
    }
    static std::optional<std::string> localName(const std::string& email)
    {
        for (const ContactInfo& c : CQ::Contacts::getInstance()->getContacts())
            if (c.email == email)
                return c.firstName;
        return std::nullopt;
    }

    // The record under which this device's book holds the address.
    static std::optional<std::uint64_t> localRecord(const std::string& email)
    {
        for (const ContactInfo& c : CQ::Contacts::getInstance()->getContacts())
            if (c.email == email)
                return static_cast<std::uint64_t>(c.recordID);
        return std::nullopt;
    }

    // This device saves the address; its user.
    static CQ::DocumentParticipant::ID saveHere(const std::string& email, const std::string& firstName)
    {
        ContactInfo contact;
        contact.email = email;
        contact.firstName = firstName;
        contact.lastName = "Six";
        return CQ::Contacts::getInstance()->saveContact(contact, false);
    }

    bool serverBookHolds(const std::string& email)
    {
        const auto account = m_server->model().account(DemoModel::DemoUserID);
        return account && std::any_of(account->addressBook.begin(), account->addressBook.end(),
                                      [&email](const CQ::Test::DemoContact& c) { return c.email == email; });
    }

    // The image the server's record of the account names as its signature
    // (zero for none).
    CQ::Object::ID serverSignature()
    {
        const auto account = m_server->model().account(DemoModel::DemoUserID);
        if (!account || account->legals.count(corequill::LEGALS_SIGNATURE) == 0)
            return {};
        return account->legals.at(corequill::LEGALS_SIGNATURE);
    }

    // The other device names `image` as the account's signature again: its
    // change of earlier, sent once more after its answer was lost.
    void otherDeviceNamesSignature(const CQ::Object::ID& image)
    {
        auto named = CQ::Test::DemoRequests::request(corequill::CQ_LEGALS_UPDATE, m_otherSession);
        named.mutable_legals_update()->set_type(corequill::LEGALS_SIGNATURE);
        CQ::idToProto(image, *named.mutable_legals_update()->mutable_file());
        EXPECT_EQ(m_server->model().protocolRequest(named).reply.error_code(), 200);
    }

    // Sets this device's signature from a new file; its identifier.
    CQ::Object::ID drawSignatureHere(const std::string& name)
    {
        const std::string drawn = m_kernel.path() + "/" + name;
        std::ofstream(drawn, std::ios::binary) << "the signature drawn as " << name;
        const auto legals = CQ::LegalsStorageImpl::getInstance();
        EXPECT_EQ(legals->setSignature(drawn, ""), Result::Ok);
        return legals->fileIDs().signatureFileID;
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
TEST_F(SharedAccountTest, AContactSavedElsewhereAfterARemovalEndedStaysSaved)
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

// This device replaces its signature image. Between its change and its
// deletion of the replaced image from the server, the other device's change
// naming the replaced image comes again (sent once more after its answer was
// lost), and the server names that image again. A deletion told then would
// leave the server naming a file it no longer holds: every other device, and
// any new one, would find no signature. The replaced image stays on the
// server while the server names it.
TEST_F(SharedAccountTest, AReplacedImageTheServerNamesAgainIsNotDeleted)
{
    std::atomic<bool> armed{false};
    std::atomic<bool> changeSeen{false};
    std::atomic<bool> namedAgain{false};
    // Written before the hook is armed, read only once it is.
    CQ::Object::ID replaced;
    DemoServer::Options options;
    // The first message this device sends after its change of the image has
    // been answered comes after the other device's change.
    options.beforeProtocolAnswer = [&](const CQ::Test::ProtocolPeer::Request& request) {
        if (!armed.load())
            return;
        if (request.message_type() == corequill::CQ_LEGALS_UPDATE)
            changeSeen = true;
        else if (changeSeen.load() && !namedAgain.exchange(true))
            otherDeviceNamesSignature(replaced);
    };
    FaultPlan::Options noFaults;
    noFaults.rate = 0;
    ASSERT_NO_FATAL_FAILURE(start(noFaults, options));

    replaced = drawSignatureHere("first.png");
    ASSERT_TRUE(pumpIdle());
    ASSERT_EQ(serverSignature(), replaced);

    armed = true;
    const CQ::Object::ID mine = drawSignatureHere("second.png");
    ASSERT_FALSE(mine.isZero());
    ASSERT_TRUE(eventually([&] { return namedAgain.load(); }, 30s));
    // This device comes to show what the server names.
    const auto legals = CQ::LegalsStorageImpl::getInstance();
    ASSERT_TRUE(eventually(
        [&] { return CQ::Test::pumpIsIdle() && legals->fileIDs().signatureFileID == serverSignature(); },
        30s));

    EXPECT_EQ(serverSignature(), replaced);
    EXPECT_TRUE(m_server->model().file(serverSignature()).has_value())
        << "the server names signature image " << serverSignature().toString() << " and does not hold it";
}

// This device saves a contact again while the other device removes it: the
// removal reaches the server and this device after the server answered the
// saving and before this device stores it. The saving, written back over
// the removal, does not go (the server removed its record since), and the
// row goes with it: both books are without the contact.
TEST_F(SharedAccountTest, ASavingRacingARemovalElsewhereLeavesBothBooksWithoutIt)
{
    FaultPlan::Options noFaults;
    noFaults.rate = 0;
    ASSERT_NO_FATAL_FAILURE(start(noFaults, {}));
    ASSERT_FALSE(saveHere(kFriend, "Friend").isNone());
    ASSERT_TRUE(pumpIdle());
    const auto record = serverRecord(kFriend);
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(localRecord(kFriend), record);

    bool heard = false;
    CQ::ContactsHelper::getInstance()->setBeforeSavedStored([&] {
        otherDeviceRemoves(*record, kFriend, true);
        heard = eventually([] { return !localRecord(kFriend).has_value(); }, 30s);
    });
    (void)saveHere(kFriend, "Again");
    CQ::ContactsHelper::getInstance()->setBeforeSavedStored({});
    ASSERT_TRUE(heard) << "the removal never reached this device";
    ASSERT_TRUE(pumpIdle());

    EXPECT_FALSE(serverRecord(kFriend).has_value());
    EXPECT_EQ(localRecord(kFriend), std::nullopt) << "this device keeps a contact the server does not hold";
}

// The other device removes a contact while this device's push stream misses
// it; this device then saves the address anew (the server files it under a
// new record), and telling the server of that saving fails for a moment.
// The removal, pulled once the stream is back and before that saving's
// event exists, is older than the new record and leaves it: both books hold
// the contact under it.
TEST_F(SharedAccountTest, AnOlderRemovalPulledLateLeavesTheContactSavedAnewHere)
{
    std::atomic<bool> listing{false};
    std::atomic<bool> watching{false};
    DemoServer::Options options;
    options.beforeProtocolAnswer = [&](const CQ::Test::ProtocolPeer::Request& request) {
        if (watching.load() && request.message_type() == corequill::CQ_EVENTS_LIST)
            listing = true;
    };
    FaultPlan::Options plan;
    plan.rate = 0;
    plan.kinds = {FaultKind::ServerError};
    plan.operations = {"protocol:" + std::to_string(corequill::CQ_CONTACTS_UPDATE)};
    plan.limit = 1;
    ASSERT_NO_FATAL_FAILURE(start(plan, options));
    ASSERT_FALSE(saveHere(kFriend, "Friend").isNone());
    ASSERT_TRUE(pumpIdle());
    const auto first = serverRecord(kFriend);
    ASSERT_TRUE(first.has_value());

    otherDeviceRemoves(*first, kFriend, false);
    m_server->faults()->setRate(1);
    ASSERT_FALSE(saveHere(kFriend, "Again").isNone());
    ASSERT_TRUE(eventually([&] { return m_server->faults()->injected(FaultKind::ServerError) == 1; }, 30s));
    const auto second = serverRecord(kFriend);
    ASSERT_TRUE(second.has_value());
    ASSERT_NE(second, first);
    ASSERT_EQ(localRecord(kFriend), second);

    // The push stream drops; the device subscribes again and pulls what it
    // missed, then tells the server of its saving again.
    watching = true;
    m_server->servers().push().closeStreams();
    ASSERT_TRUE(eventually(
        [&] { return listing.load() && CQ::Test::pumpIsIdle() && !CQ::Session::pendingEvents(); }, 60s));

    EXPECT_EQ(serverRecord(kFriend), second);
    EXPECT_EQ(localRecord(kFriend), second) << "the older removal took away the contact saved anew here";
}

namespace {

// One exchange of a saving that the server carries out and whose answer
// this device does not get whole.
struct SavingFault
{
    const char* operation;
    FaultKind kind;
};

void PrintTo(const SavingFault& fault, std::ostream* out)
{
    *out << fault.operation << " " << FaultPlan::name(fault.kind);
}

class SavingWithoutItsAnswerTest : public SharedAccountTest, public ::testing::WithParamInterface<SavingFault>
{};

// The server takes the address, then the device loses the saving's answer
// (cut on its way) or fails to check who the address is. The server's book
// holds the contact all the same, and a device that reads it later shows it:
// the saving settles by what the server holds. This device stores and shows
// the record the server filed, and tells the other devices of it, as after
// an answered saving.
TEST_P(SavingWithoutItsAnswerTest, EndsWithTheContactOnTheServerHereAndToldToTheOtherDevices)
{
    FaultPlan::Options plan;
    plan.rate = 1;
    plan.kinds = {GetParam().kind};
    plan.operations = {std::string("account:") + GetParam().operation};
    plan.limit = 1;
    ASSERT_NO_FATAL_FAILURE(start(plan, {}));

    const auto user = saveHere(kFriend, "Friend");
    ASSERT_EQ(m_server->faults()->injected(GetParam().kind), 1u);
    ASSERT_TRUE(pumpIdle());

    const auto record = serverRecord(kFriend);
    ASSERT_TRUE(record.has_value()) << "the server did not take the saving";
    EXPECT_FALSE(user.isNone()) << "the saving the server holds was reported as failed";
    EXPECT_EQ(localRecord(kFriend), record) << "this device does not show the contact the server holds";
    const auto events = m_server->model().events(DemoModel::DemoUserID);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const DemoModel::EventInfo& event) {
        return event.event_type() == CQ::ServerEventType::ContactsSaved &&
               event.field().string_data().find(kFriend) != std::string::npos;
    })) << "the other devices are never told of the contact";
}

// As above, the saving's answer lost, while the server cannot read its book
// for a few tries more than a moment (it is going away and coming back):
// the saving still settles by the book once it can be read.
TEST_F(SharedAccountTest, ASavingWhoseAnswerWasLostSettlesOnceTheBookCanBeReadAgain)
{
    FaultPlan::Options plan;
    plan.rate = 1;
    plan.kinds = {FaultKind::DropReply};
    plan.operations = {"account:add_contacts"};
    plan.limit = 1;
    ASSERT_NO_FATAL_FAILURE(start(plan, {}));
    std::atomic<int> refused{0};
    m_server->servers().accounts().setHandler("get_contacts", [&](const nlohmann::json& request) {
        if (refused.fetch_add(1) < 4)
            return CQ::Test::JsonActionPeer::json({{"response", 500}}, 500);
        const auto answer = m_server->model().accountAction(request);
        return CQ::Test::JsonActionPeer::json(answer.body, answer.httpStatus);
    });

    const auto user = saveHere(kFriend, "Friend");
    ASSERT_TRUE(pumpIdle());

    const auto record = serverRecord(kFriend);
    ASSERT_TRUE(record.has_value()) << "the server did not take the saving";
    EXPECT_FALSE(user.isNone()) << "the saving the server holds was reported as failed";
    EXPECT_EQ(localRecord(kFriend), record) << "this device does not show the contact the server holds";
}

// This device removes a contact; the server removes it and the answer is
// lost on its way back. The removal is not asked again (another device may
// have saved the address since): the server's book no longer holds the
// contact, the removal settles by it, and the contact goes here and from the
// other devices, as after an answered removal.
TEST_F(SharedAccountTest, ARemovalWhoseAnswerWasLostEndsWithTheContactGoneHereAndElsewhere)
{
    FaultPlan::Options plan;
    plan.rate = 0;
    plan.kinds = {FaultKind::DropReply};
    plan.operations = {"account:delete_contacts"};
    plan.limit = 1;
    ASSERT_NO_FATAL_FAILURE(start(plan, {}));
    const auto user = saveHere(kFriend, "Friend");
    ASSERT_FALSE(user.isNone());
    ASSERT_TRUE(pumpIdle());
    ASSERT_TRUE(serverRecord(kFriend).has_value());

    m_server->faults()->setRate(1);
    const bool removed = CQ::Contacts::getInstance()->deleteContacts({user});
    ASSERT_EQ(m_server->faults()->injected(FaultKind::DropReply), 1u);
    ASSERT_TRUE(pumpIdle());

    ASSERT_FALSE(serverRecord(kFriend).has_value()) << "the server did not take the removal";
    EXPECT_TRUE(removed) << "the removal the server made was reported as failed";
    EXPECT_EQ(localRecord(kFriend), std::nullopt) << "this device keeps a contact the server removed";
    const auto events = m_server->model().events(DemoModel::DemoUserID);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const DemoModel::EventInfo& event) {
        return event.event_type() == CQ::ServerEventType::ContactsRemoved &&
               event.field().string_data().find(kFriend) != std::string::npos;
    })) << "the other devices are never told of the removal";
}

// This device renames a contact; the server takes the new name and the
// answer is lost on its way back. The server's book holds the new name: the
// edit settles by it, and the name changes here and on the other devices.
TEST_F(SharedAccountTest, AnEditWhoseAnswerWasLostEndsWithTheServersNameHereAndElsewhere)
{
    FaultPlan::Options plan;
    plan.rate = 0;
    plan.kinds = {FaultKind::DropReply};
    plan.operations = {"account:edit_contact"};
    plan.limit = 1;
    ASSERT_NO_FATAL_FAILURE(start(plan, {}));
    const auto user = saveHere(kFriend, "Friend");
    ASSERT_FALSE(user.isNone());
    ASSERT_TRUE(pumpIdle());
    const auto eventsBefore = m_server->model().events(DemoModel::DemoUserID).size();

    m_server->faults()->setRate(1);
    ContactInfo changes;
    changes.email = kFriend;
    changes.firstName = "Renamed";
    changes.lastName = "Six";
    const bool edited = CQ::Contacts::getInstance()->editContact(user, changes);
    ASSERT_EQ(m_server->faults()->injected(FaultKind::DropReply), 1u);
    ASSERT_TRUE(pumpIdle());

    const auto account = m_server->model().account(DemoModel::DemoUserID);
    ASSERT_TRUE(account.has_value());
    const auto held = std::find_if(account->addressBook.begin(), account->addressBook.end(),
                                   [](const CQ::Test::DemoContact& c) { return c.email == kFriend; });
    ASSERT_NE(held, account->addressBook.end());
    ASSERT_EQ(held->firstName, "Renamed") << "the server did not take the edit";
    EXPECT_TRUE(edited) << "the edit the server made was reported as failed";
    const auto book = CQ::Contacts::getInstance()->getContacts();
    EXPECT_TRUE(std::any_of(book.begin(), book.end(), [](const ContactInfo& c) {
        return c.email == kFriend && c.firstName == "Renamed";
    })) << "this device keeps the old name";
    const auto events = m_server->model().events(DemoModel::DemoUserID);
    EXPECT_TRUE(std::any_of(events.begin() + static_cast<std::ptrdiff_t>(eventsBefore), events.end(),
                            [](const DemoModel::EventInfo& event) {
                                return event.event_type() == CQ::ServerEventType::ContactsSaved &&
                                       event.field().string_data().find("Renamed") != std::string::npos;
                            }))
        << "the other devices are never told of the new name";
}

// This device renames a contact; just before the server takes the saving
// this device tells it of, the other device's saving of the same contact
// under another name comes to the server, which pushes it to this device
// while its own saving is under way or just done. The server keeps the
// newer name, this device's; this device, which never hears its own saving
// back on the push stream, comes to show the same name by itself.
TEST_F(SharedAccountTest, ASavingHereToldAfterAnotherDevicesEndsWithTheServersNameHere)
{
    std::atomic<bool> armed{false};
    std::atomic<bool> toldElsewhere{false};
    std::optional<std::uint64_t> record;
    DemoServer::Options options;
    options.beforeProtocolAnswer = [&](const CQ::Test::ProtocolPeer::Request& request) {
        if (armed.load() && request.message_type() == corequill::CQ_CONTACTS_UPDATE &&
            request.session_id() != m_otherSession && !toldElsewhere.exchange(true))
            otherDeviceRenames(*record, kFriend, "Other");
    };
    FaultPlan::Options noFaults;
    noFaults.rate = 0;
    ASSERT_NO_FATAL_FAILURE(start(noFaults, options));
    ASSERT_FALSE(saveHere(kFriend, "Friend").isNone());
    ASSERT_TRUE(pumpIdle());
    record = serverRecord(kFriend);
    ASSERT_TRUE(record.has_value());

    armed = true;
    ASSERT_FALSE(saveHere(kFriend, "Mine").isNone());
    ASSERT_TRUE(eventually([&] { return toldElsewhere.load(); }, 30s));
    ASSERT_TRUE(pumpIdle());
    ASSERT_EQ(serverName(kFriend), "Mine") << "the server did not take this device's newer saving last";

    EXPECT_TRUE(eventually([&] { return CQ::Test::pumpIsIdle() && localName(kFriend) == "Mine"; }, 30s))
        << "this device shows " << localName(kFriend).value_or("no contact") << ", the server holds Mine";
}

// The seed document's message (its note), changed here and on the other
// device of the account: whichever change the server took last is the one
// every device ends with.
class NoteChangedOnTwoDevicesTest : public SharedAccountTest
{
protected:
    // The seed document here, once this device holds it with its content key.
    std::shared_ptr<CQ::DocumentImpl> seedHere()
    {
        std::shared_ptr<CQ::DocumentImpl> document;
        const bool held = eventually(
            [&] {
                document = CQ::OperationsDetail::findDocument(m_server->model().seedDocument());
                return document && !CQ::OperationsDetail::availableContentKey(*document).empty();
            },
            30s);
        return held ? document : nullptr;
    }

    // The seed document's note field as the server holds it.
    std::optional<corequill::DocumentField> serverNoteField()
    {
        const auto document = m_server->model().document(m_server->model().seedDocument());
        if (document)
            for (const corequill::DocumentField& field : document->message.fields())
                if (field.field_type() == corequill::PROPERTY_NOTE)
                    return field;
        return std::nullopt;
    }

    // The note the server holds, deciphered with `key`.
    std::string serverNote(const std::string& key)
    {
        const auto field = serverNoteField();
        return field ? CQ::Crypto::decryptText(field->string_data(), key) : std::string("(no note)");
    }

    // The other device sets the note to `text`; the server's event goes out
    // on the push streams.
    void otherDeviceSetsNote(const std::string& text, const std::string& key)
    {
        auto field = serverNoteField();
        ASSERT_TRUE(field.has_value());
        field->set_string_data(CQ::Crypto::encryptText(text, key));
        auto told = CQ::Test::DemoRequests::request(corequill::CQ_DOCUMENT_FIELD_UPDATE, m_otherSession);
        CQ::idToProto(m_server->model().seedDocument(),
                      *told.mutable_document_field_update()->mutable_document_id());
        *told.mutable_document_field_update()->add_fields() = *field;
        EXPECT_EQ(m_server->protocolRequest(told).reply.error_code(), 200);
    }

    // Every device ends with the other device's later note: the server, and
    // this device by itself (no pass asked for).
    void expectTheirsEverywhere(const std::shared_ptr<CQ::DocumentImpl>& here, const std::string& key)
    {
        EXPECT_TRUE(eventually(
            [&] {
                return CQ::Test::pumpIsIdle() && serverNote(key) == "Theirs" && here->getNote() == "Theirs";
            },
            30s))
            << "the server holds " << serverNote(key) << ", this device shows " << here->getNote();
        EXPECT_EQ(notesSent.load(), 1) << "this device sent its change more than once";
    }

    // This device's requests changing the document's fields.
    std::atomic<int> notesSent{0};
};

// The server takes this device's note "Mine" and its answer is cut, once
// (the request channel's own route) or on every attempt of the channel (the
// pump's route: its retry). The other device's "Theirs" reaches the server
// after that. A send of "Mine" again would undo it on the server and on
// every device: this device learns from the server's events that its change
// was carried out, and sends nothing more.
class NoteWhoseAnswerWasCutTest : public NoteChangedOnTwoDevicesTest,
                                  public ::testing::WithParamInterface<int>
{};

TEST_P(NoteWhoseAnswerWasCutTest, LeavesTheOtherDevicesLaterNoteEverywhere)
{
    const int cutAnswers = GetParam();
    FaultPlan::Options plan;
    plan.rate = 0;
    plan.kinds = {FaultKind::DropReply};
    plan.operations = {"protocol:" + std::to_string(corequill::CQ_DOCUMENT_FIELD_UPDATE)};
    plan.limit = static_cast<std::uint64_t>(cutAnswers);
    std::string key;
    std::atomic<bool> theirsSent{false};
    DemoServer::Options options;
    // A send of the note after every cut one comes after the other device's.
    options.beforeProtocolAnswer = [&](const CQ::Test::ProtocolPeer::Request& request) {
        if (request.message_type() != corequill::CQ_DOCUMENT_FIELD_UPDATE ||
            request.session_id() == m_otherSession)
            return;
        if (notesSent.fetch_add(1) == cutAnswers && !theirsSent.exchange(true))
            otherDeviceSetsNote("Theirs", key);
    };
    ASSERT_NO_FATAL_FAILURE(start(plan, options));
    const auto here = seedHere();
    ASSERT_TRUE(here);
    key = CQ::OperationsDetail::availableContentKey(*here);

    m_server->faults()->setRate(1);
    ASSERT_EQ(here->changeNote("Mine"), Result::Ok);
    ASSERT_TRUE(eventually([&] { return m_server->faults()->injected(FaultKind::DropReply) >= 1; }, 30s));
    ASSERT_TRUE(eventually([&] { return serverNote(key) == "Mine"; }, 30s)) << "the server did not take Mine";
    if (!theirsSent.exchange(true))
        ASSERT_NO_FATAL_FAILURE(otherDeviceSetsNote("Theirs", key));

    expectTheirsEverywhere(here, key);
}

INSTANTIATE_TEST_SUITE_P(Routes, NoteWhoseAnswerWasCutTest, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("ByTheRequestChannel")
                                                    : std::string("ByThePumpsRetry");
                         });

// No fault at all, but a slow answer: this device sets the note to "Mine"
// and signs out while the answer is on its way (longer than the stop
// waits). While it is signed out the other device sets "Theirs". At the
// next sign-in this device learns from the server's events that "Mine" was
// carried out: it does not send it again over "Theirs", and shows "Theirs".
TEST_F(NoteChangedOnTwoDevicesTest, ANoteWhoseAnswerCameAfterASignOutIsNotSentAgain)
{
    FaultPlan::Options plan;
    plan.rate = 0;
    plan.kinds = {FaultKind::Stall};
    plan.operations = {"protocol:" + std::to_string(corequill::CQ_DOCUMENT_FIELD_UPDATE)};
    // At least a tenth of it: longer than the stop's grace.
    plan.maxStall = 40s;
    plan.limit = 1;
    DemoServer::Options options;
    options.beforeProtocolAnswer = [&](const CQ::Test::ProtocolPeer::Request& request) {
        if (request.message_type() == corequill::CQ_DOCUMENT_FIELD_UPDATE &&
            request.session_id() != m_otherSession)
            ++notesSent;
    };
    ASSERT_NO_FATAL_FAILURE(start(plan, options));
    auto here = seedHere();
    ASSERT_TRUE(here);
    const std::string key = CQ::OperationsDetail::availableContentKey(*here);

    m_server->faults()->setRate(1);
    ASSERT_EQ(here->changeNote("Mine"), Result::Ok);
    ASSERT_TRUE(eventually([&] { return m_server->faults()->injected(FaultKind::Stall) == 1; }, 30s));
    ASSERT_TRUE(eventually([&] { return serverNote(key) == "Mine"; }, 30s)) << "the server did not take Mine";
    here.reset();
    ASSERT_EQ(CQ::TLAuthSession::logout(), 0);

    ASSERT_NO_FATAL_FAILURE(otherDeviceSetsNote("Theirs", key));
    // Signed in again as the program does: the same profile, the same device.
    ASSERT_EQ(CQ::Session::init(m_server->sessionConfig(m_kernel.path())), Result::Ok);
    ASSERT_EQ(CQ::TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword), 0);
    here = seedHere();
    ASSERT_TRUE(here);

    expectTheirsEverywhere(here, key);
}

INSTANTIATE_TEST_SUITE_P(Answers, SavingWithoutItsAnswerTest,
                         ::testing::Values(SavingFault{"add_contacts", FaultKind::DropReply},
                                           SavingFault{"sign_user_check_existence", FaultKind::ServerError}));

} // namespace
