#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "files/manager/FileManager.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/ContactInfo.h"
#include "session/Session.h"
#include "session/SessionImpl.h"
#include "session/TLAuthSession.h"
#include "storage/ContactsStorage.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/AccountServers.h"
#include "support/Eventually.h"
#include "support/RecordingListener.h"
#include "support/TestKeys.h"
#include "sync/ProtoEventer.h"
#include "sync/RemoteEventer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using CQ::Object;
using CQ::Result;
using CQ::Test::AccountServers;
using CQ::Test::eventually;
using CQ::Test::ProtocolPeer;
using EventInfo = corequill::EventListResponse::EventInfo;
using EventsRequest = CQ::SQLRequestFilters<CQ::SelectEvents>;
using PID = CQ::DocumentParticipant::ID;

// Sign-in end to end: the account service, the protocol server, the push
// server and the file storage of AccountServers, the kernel wired to them;
// an auto-registered account. A RemoteEventer listener hears ContactsSaved,
// SignatureChanged and DocumentAdded (a document arrived).
class SignInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AccountServers::Options options;
        options.account.autoRegistered = true;
        m_servers.emplace(options);
        ASSERT_EQ(CQ::RemoteEventer::getInstance()->addListener(m_heard), Result::Ok);
    }

    void TearDown() override
    {
        (void)CQ::RemoteEventer::getInstance()->removeListener(m_heard);
        m_servers.reset();
    }

    AccountServers& servers() { return *m_servers; }
    ProtocolPeer& protocol() { return m_servers->protocol(); }
    CQ::Test::RecordingListener& heard() { return *m_heard; }

    // The application's sign-in: configuration, then the account service.
    void signIn()
    {
        ASSERT_EQ(CQ::Session::init(servers().sessionConfig()), Result::Ok);
        ASSERT_EQ(CQ::TLAuthSession::login(servers().login(), servers().password()), 0);
        ASSERT_TRUE(servers().signedInAndIdle());
    }

    bool heardKind(int kind) const
    {
        const std::vector<int> kinds = m_heard->received();
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    }

    // The message types of the requests from `from` on, in order.
    std::vector<int> typesSince(std::size_t from)
    {
        std::vector<int> types;
        const std::vector<ProtocolPeer::Received> received = protocol().received();
        for (std::size_t i = from; i < received.size(); ++i)
            types.push_back(received[i].request.message_type());
        return types;
    }

    static std::vector<CQ::EventsStorage::EventRow> queuedRows(const EventsRequest::Request& request)
    {
        const auto storage = CQ::ProtoEventer::getInstance()->eventsStorage();
        return storage ? storage->getEventRows(request) : std::vector<CQ::EventsStorage::EventRow>{};
    }

private:
    std::optional<AccountServers> m_servers;
    std::shared_ptr<CQ::Test::RecordingListener> m_heard =
        std::make_shared<CQ::Test::RecordingListener>(std::vector<int>{
            CQ::EventKind::ContactsSaved, CQ::EventKind::SignatureChanged, CQ::EventKind::DocumentAdded});
};

// One interactive sign-in: one signed "login" carrying the provider's five
// values; the first pass asks the account status (auto-registered), loads
// the three lists, describes the one document (its name readable, so the
// account keys of the status opened its key), downloads the signature image
// and subscribes once with the "eventsession" token. A contact another
// device saved then arrives pushed, lands in the address book and is heard.
TEST_F(SignInTest, SignsInLoadsTheAccountSubscribesAndTakesPushedContacts)
{
    signIn();
    if (HasFatalFailure())
        return;

    const auto logins = servers().actions("login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0].authorised);
    using Provider = CQ::Test::TestAppInfoProvider;
    const nlohmann::json expected = {{"action", "login"},
                                     {"login", servers().login()},
                                     {"password", CQ::Test::TestKeys::user().password},
                                     {"device", Provider::DeviceName},
                                     {"deviceid", Provider::DeviceID},
                                     {"platform", Provider::Platform},
                                     {"platformversion", Provider::PlatformVersion},
                                     {"appversion", Provider::AppVersion},
                                     {"service", servers().serviceSettings().serviceIdentifier}};
    EXPECT_EQ(logins[0].body, expected);

    const auto status = servers().requestsOfType(corequill::CQ_ACCOUNT_STATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_TRUE(status[0].account_status().auto_registered());
    std::vector<int> lists;
    for (const auto& request : servers().requestsOfType(corequill::CQ_DOCUMENT_ID_LIST))
        lists.push_back(request.document_id_list().document_type());
    EXPECT_EQ(lists, (std::vector<int>{corequill::TYPE_DOCUMENT, corequill::TYPE_TEMPLATE,
                                       corequill::TYPE_ARCHIVE}));
    EXPECT_EQ(servers().requestsOf(corequill::CQ_DOCUMENT_INFO), 1u);
    EXPECT_EQ(servers().requestsOf(corequill::CQ_LEGALS_LIST), 1u);
    const auto downloads = servers().requestsOfType(corequill::CQ_FILE_DOWNLOAD);
    ASSERT_EQ(downloads.size(), 1u);
    ASSERT_EQ(downloads[0].file_download().files_size(), 1);
    EXPECT_EQ(CQ::idFromProto(downloads[0].file_download().files(0).file_id()), servers().signatureFileID());
    EXPECT_TRUE(CQ::FileManager::getInstance()->isFileAvailable(servers().signatureFileID()));
    EXPECT_EQ(servers().requestsOf(corequill::CQ_EVENTS_LIST), 0u);

    std::shared_ptr<CQ::DocumentImpl> document;
    ASSERT_EQ(CQ::DocumentManagerImpl::getInstance()->getDocumentImpl(servers().documentID(), document),
              Result::Ok);
    EXPECT_EQ(document->getName(), AccountServers::DocumentName);

    const auto subscriptions = servers().push().subscriptions();
    ASSERT_EQ(subscriptions.size(), 1u);
    EXPECT_EQ(subscriptions[0].sessionId, AccountServers::FirstEventSessionToken);
    EXPECT_TRUE(heardKind(CQ::EventKind::DocumentAdded));
    EXPECT_TRUE(heardKind(CQ::EventKind::SignatureChanged));
    EXPECT_FALSE(heardKind(CQ::EventKind::ContactsSaved));

    EventInfo event;
    event.set_event_id(AccountServers::LastEventID + 1);
    event.set_event_type(CQ::ServerEventType::ContactsSaved);
    event.set_user_id(43);
    event.set_device_id("other-device");
    CQ::idToProto(Object::ID(), *event.mutable_document_id());
    event.mutable_field()->set_string_data(
        R"([{"userid": 44, "email": "eve@example.org", "firstname": "Eve", "lastname": "Stone"}])");
    servers().push().sendEvent(event);

    CQ::ContactInfo contact;
    EXPECT_TRUE(eventually([&] {
        const auto contacts = CQ::Storage::getInstance()->contactsStorage();
        return contacts && contacts->getContact(PID::fromUser(44), contact) == Result::Ok;
    }));
    EXPECT_EQ(contact.firstName, "Eve");
    EXPECT_EQ(contact.email, "eve@example.org");
    EXPECT_TRUE(eventually([&] { return heardKind(CQ::EventKind::ContactsSaved); }));
}

// A contact saved while the server answers 120 with 502 stays queued,
// marked failed. After a log-out, the next sign-in on this device asks the
// account status again, pulls events from the stored position instead of
// loading the lists, and pushes the leftover row, which then goes.
TEST_F(SignInTest, ASecondSignInPushesTheLeftoverEventAndPullsFromItsPosition)
{
    signIn();
    if (HasFatalFailure())
        return;

    ProtocolPeer::Response refused;
    refused.set_message_type(corequill::CQ_CONTACTS_UPDATE);
    refused.set_error_code(502);
    protocol().queue(corequill::CQ_CONTACTS_UPDATE, ProtocolPeer::Action::send(refused));
    const CQ::ContactInfo ann(PID::fromEmail("ann@x.example"), 0, "Ann", "Lee", "Acme", "ann@x.example", "",
                              CQ::ContactInfo::AccountUnknown);
    const std::size_t before = protocol().requestCount();
    CQ::ProtoEventer::getInstance()->queueContactsSaved({ann});
    ASSERT_TRUE(protocol().waitForRequests(before + 1));
    EXPECT_EQ(typesSince(before), (std::vector<int>{corequill::CQ_CONTACTS_UPDATE}));
    ASSERT_TRUE(eventually([] {
        return queuedRows(
                   EventsRequest::byEventType(CQ::EventKind::ContactsSaved | CQ::EventsStorage::FailedMark))
                   .size() == 1;
    }));

    ASSERT_EQ(CQ::TLAuthSession::logout(), 0);
    const std::size_t firstSession = protocol().requestCount();
    signIn();
    if (HasFatalFailure())
        return;

    EXPECT_EQ(servers().actions("login").size(), 2u);
    const std::vector<int> types = typesSince(firstSession);
    const auto count = [&types](int type) { return std::count(types.begin(), types.end(), type); };
    EXPECT_EQ(count(corequill::CQ_ACCOUNT_STATUS), 1);
    EXPECT_EQ(count(corequill::CQ_DOCUMENT_ID_LIST), 0);
    EXPECT_EQ(count(corequill::CQ_CONTACTS_UPDATE), 1);
    const auto pulls = servers().requestsOfType(corequill::CQ_EVENTS_LIST);
    ASSERT_EQ(pulls.size(), 1u);
    EXPECT_EQ(pulls[0].events_list().last_event_id(), AccountServers::LastEventID);
    const auto pushes = servers().requestsOfType(corequill::CQ_CONTACTS_UPDATE);
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_NE(pushes[1].contacts_update().contacts().find("ann@x.example"), std::string::npos);
    EXPECT_TRUE(eventually([] { return queuedRows(EventsRequest::allEvents()).empty(); }));
}

// The protocol server switches its token: the next request is refused with
// 401, one "login" renews the tokens and the request goes through with the
// new one, while the session keeps the account status's push endpoints and
// its request endpoints. Then the push server refuses the event token of a
// resubscription: one more "login", and the next subscription carries the
// new event token and stays up.
TEST_F(SignInTest, ARefusedTokenIsRenewedBySigningInAgain)
{
    signIn();
    if (HasFatalFailure())
        return;
    const auto session = CQ::SessionImpl::getInstance();
    const CQ::ServerInfo signedIn = session->sessionData(false);
    ASSERT_EQ(signedIn.notificationServers, std::vector<CQ::Endpoint>{servers().pushEndpoint()});

    const std::size_t before = protocol().requestCount();
    servers().switchTokens("session-2", "event-2");
    std::int64_t last = -1;
    EXPECT_EQ(CQ::ProtoKernel::getInstance()->documentIdList(corequill::TYPE_DOCUMENT, &last),
              std::vector<Object::ID>{servers().documentID()});
    EXPECT_EQ(last, AccountServers::LastEventID);
    std::vector<std::string> tokens;
    const std::vector<ProtocolPeer::Received> received = protocol().received();
    for (std::size_t i = before; i < received.size(); ++i)
        tokens.push_back(received[i].request.session_id());
    EXPECT_EQ(tokens, (std::vector<std::string>{AccountServers::FirstSessionToken, "session-2"}));
    EXPECT_EQ(servers().actions("login").size(), 2u);
    const CQ::ServerInfo renewed = session->sessionData(false);
    EXPECT_EQ(renewed.sessionToken, "session-2");
    EXPECT_EQ(renewed.eventSessionToken, "event-2");
    EXPECT_EQ(renewed.notificationServers, signedIn.notificationServers);
    EXPECT_EQ(renewed.apiServers, signedIn.apiServers);

    const std::size_t subscribed = servers().push().subscriptions().size();
    servers().switchTokens("session-3", "event-3");
    servers().push().dropConnection();
    ASSERT_TRUE(servers().push().waitUntil(
        [&] {
            const auto all = servers().push().subscriptions();
            return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(subscribed), all.end(),
                               [](const auto& subscription) { return subscription.sessionId == "event-3"; });
        },
        20s));
    EXPECT_TRUE(eventually([] { return CQ::ProtoEventer::getInstance()->isSubscribed(); }));
    EXPECT_EQ(servers().actions("login").size(), 3u);
    std::vector<std::string> eventTokens;
    const auto all = servers().push().subscriptions();
    for (std::size_t i = subscribed; i < all.size(); ++i)
        eventTokens.push_back(all[i].sessionId);
    EXPECT_EQ(eventTokens, (std::vector<std::string>{"event-2", "event-3"}));
}

} // namespace
