/*
 * Drives the account operations of the kernel (user information, account status, legals, contacts,
 * reminders, events) against a scripted peer and checks both directions: the request that went out
 * and the result the caller got. A test typically scripts the peer with a queued reply or a
 * standing handler, calls the operation through protoKernel(), and then reads the peer's record of
 * requests. The script has to be in place before the call, and the record has to be read before
 * the next call adds to it. Where an operation must refuse its input locally, the peer's request
 * count is taken before and compared after. Tables of cases carry the variations, and in two of
 * them the order of the rows matters because state carries over from row to row.
 */
#include "protocol/ProtoConversions.h"
#include "protocol/operations/OperationsTestSupport.h"
#include "protocol/operations/ProtoKernel.h"
#include "session/ServerInfo.h"
#include "session/UserKeys.h"
#include "storage/Storage.h"
#include "storage/UsersStorage.h"
#include "support/KernelSessionFixture.h"
#include "support/ProtocolPeer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Endpoint;
using CQ::ProtoKernel;
using CQ::ServerInfo;
using CQ::UserKeyInfo;
using CQ::UserKeys;
using CQ::Test::kBadInput;
using CQ::Test::KernelSessionFixture;
using CQ::Test::kNoReply;
using CQ::Test::kNoToken;
using CQ::Test::kOk;
using CQ::Test::ProtocolPeer;
using CQ::Test::protoKernel;
using Participant = CQ::DocumentParticipant::ID;
using namespace std::chrono_literals;

// The fixture signs in as this user and the tests store image identifiers under the same number;
// updateLegals finds a stored image because the two agree.
constexpr std::int64_t kUserID = 42;

// Must not be zero: sendMessage answers 400 for a zero document, which would hide the 401 expected
// without a token.
const CQ::Object::ID kDocumentID(1, 2, 3, 4);

// A reply of the request's type whose body carries `bodyCode`.
ProtocolPeer::Response replyWithBody(corequill::MessageType type, int bodyCode = 0)
{
    // A reply carries two codes, one in the envelope and one in the body. The envelope says
    // success here, so a failure asked for through `bodyCode` is seen in the body alone.
    ProtocolPeer::Response reply;
    reply.set_message_type(type);
    reply.set_error_code(kOk);
    // The body field is looked up by the numeric value of the message type, which works because
    // the two numbers match in the response message. A type without such a field gives a null
    // pointer here and can't be passed in.
    const auto* field = reply.GetDescriptor()->FindFieldByNumber(type);
    // Taking the mutable body also marks it as present, so even a reply with code 0 and no other
    // content has a body.
    auto* body = reply.GetReflection()->MutableMessage(&reply, field);
    // Reflection lets one helper serve the different body types; each type used needs an int32
    // field named error_code.
    body->GetReflection()->SetInt32(body, body->GetDescriptor()->FindFieldByName("error_code"), bodyCode);
    return reply;
}

// Holds one kernel with its peer per test. GoogleTest creates a new object of this class for each
// test, so replies queued in one test can't be taken by another.
class AccountOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The options have to be complete before the kernel is constructed from them, which is why
        // construction waits for SetUp.
        KernelSessionFixture::Options options;
        options.userID = kUserID;
        options.stepTimeout = 2s;
        m_kernel.emplace(options);
    }

    // Valid from SetUp on; before that the optional is empty and must not be dereferenced.
    KernelSessionFixture& kernel() { return *m_kernel; }
    ProtocolPeer& peer() { return m_kernel->peer(); }

    // Answers the next request of `type` with `reply`.
    void queue(corequill::MessageType type, const ProtocolPeer::Response& reply)
    {
        // One queued reply serves one request. A second call without a new reply gets no usable
        // answer, which the end of the user information test relies on.
        peer().queue(type, ProtocolPeer::Action::send(reply));
    }

    // The last request the peer received; fails the test when there is none.
    corequill::CoreQuillRequest lastRequest()
    {
        // Works on a copy of the record, so the returned request doesn't depend on what the peer
        // does later.
        const auto received = peer().received();
        if (received.empty()) {
            // ADD_FAILURE is used because the ASSERT macros need a function returning void. The
            // empty request lets the caller's checks continue without reading the back of an empty
            // list.
            ADD_FAILURE() << "nothing was sent";
            return {};
        }
        // The newest request is not necessarily from the latest call: if that call sent nothing,
        // this is an older one. Callers that expect a refusal compare request counts instead.
        return received.back().request;
    }

private:
    // Optional so that the object can exist before SetUp has chosen the options.
    std::optional<KernelSessionFixture> m_kernel;
};

} // namespace

// Without a session token every operation returns 401 or its empty result
// and sends nothing.
TEST_F(AccountOperationsTest, SendsNothingWithoutAToken)
{
    // updateLegals answers 400 when storage is closed or no image is stored. Both are provided
    // here so that the missing token is the one reason left for a refusal.
    kernel().openStorage();
    ASSERT_EQ(
        CQ::Storage::getInstance()->usersStorage()->setSignatureFileIDs(kUserID, kDocumentID, kDocumentID),
        CQ::Result::Ok);
    kernel().dropSessionToken();

    struct Case
    {
        const char* name;
        // One signature for all rows: lists are reduced to their size and the bool to 0 or 1, so 0
        // stands for an empty list or false, while the other operations give their status.
        std::function<int()> run;
        int result;
    };
    UserKeys keys;
    ServerInfo lists;
    std::vector<corequill::EventListResponse::EventInfo> events;
    // The user list is {7} because an empty one sends nothing even with a token. Empty contact
    // lists are fine as probes, since with a token they do go out.
    const Case cases[] = {
        {"userInfo", [] { return static_cast<int>(protoKernel()->userInfo({7}).size()); }, 0},
        {"accountStatus", [&] { return static_cast<int>(protoKernel()->accountStatus(keys, lists, false)); },
         0},
        {"updateLegals", [] { return protoKernel()->updateLegals(true); }, kNoToken},
        {"legalsList", [] { return static_cast<int>(protoKernel()->legalsList().size()); }, 0},
        {"updateContacts", [] { return protoKernel()->updateContacts({}); }, kNoToken},
        {"deleteContacts", [] { return protoKernel()->deleteContacts({}); }, kNoToken},
        {"eventList", [&] { return protoKernel()->eventList(0, 999, events); }, kNoToken},
        {"sendMessage",
         [] { return protoKernel()->sendMessage(kDocumentID, "name", "key", Participant::fromUser(7)); },
         kNoToken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.result);
    }
    // The count covers the whole test, so one check after the loop speaks for all rows.
    EXPECT_EQ(peer().requestCount(), 0u);
}

// User information: the ids go out in order; the answer holds the entries
// with status 200 and a number, in reply order, and is empty when the first
// entry failed or the request did.
TEST_F(AccountOperationsTest, UserInfoKeepsTheGoodEntriesInOrder)
{
    // An empty optional leaves the field unset in the reply, which is different from sending 0 or
    // an empty text.
    struct Entry
    {
        std::optional<std::int64_t> userID;
        std::optional<corequill::AccountStatus> status;
        std::optional<std::string> key;
        int errorCode;
    };
    struct Case
    {
        const char* name;
        int bodyCode;
        std::vector<Entry> entries;
        std::vector<UserKeyInfo> expected;
    };
    // In the second row 9 is kept, 8 is dropped for its 404, 7 is kept with status 0 and an empty
    // key, the entry without a number is dropped, and 5 is kept. In the first row the good entry 8
    // is lost too, because the 404 comes first.
    const Case cases[] = {
        {"first entry 404",
         0,
         {{9, corequill::User_Active, "K9", 404}, {8, corequill::User_Active, "K8", 200}},
         {}},
        {"entries in reply order",
         0,
         {{9, corequill::User_Active, "K9", 200},
          {8, corequill::User_Active, "K8", 404},
          {7, std::nullopt, std::nullopt, 200},
          {std::nullopt, corequill::User_Active, "K", 200},
          {5, corequill::User_Blocked, "K5", 200}},
         {{9, 3, "K9"}, {7, 0, ""}, {5, 5, "K5"}}},
        {"no entries", 0, {}, {}},
        {"refused request", 403, {{9, corequill::User_Active, "K9", 200}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolPeer::Response reply = replyWithBody(corequill::CQ_USER_INFO, c.bodyCode);
        for (const Entry& entry : c.entries) {
            auto* info = reply.mutable_user_info()->add_user_info_list();
            if (entry.userID)
                info->set_user_id(*entry.userID);
            if (entry.status)
                info->set_account_status(*entry.status);
            if (entry.key)
                info->set_public_key(*entry.key);
            info->set_error_code(entry.errorCode);
        }
        queue(corequill::CQ_USER_INFO, reply);
        // The same three ids are asked for in each row whatever the reply holds. User 5 is
        // returned although it was not asked for, so the answer is not matched against the
        // request.
        EXPECT_EQ(protoKernel()->userInfo({9, 8, 7}), c.expected);
        const auto ids = lastRequest().user_info().user_id_list();
        EXPECT_EQ(std::vector<std::int64_t>(ids.begin(), ids.end()), (std::vector<std::int64_t>{9, 8, 7}));
    }

    // Counted after the loop, whose requests are already in the record; an empty id list must add
    // none.
    const std::size_t sent = peer().requestCount();
    EXPECT_TRUE(protoKernel()->userInfo({}).empty());
    EXPECT_EQ(peer().requestCount(), sent);

    // One user: the first entry, else an entry with number 0.
    ProtocolPeer::Response one = replyWithBody(corequill::CQ_USER_INFO);
    auto* info = one.mutable_user_info()->add_user_info_list();
    info->set_user_id(6);
    info->set_account_status(corequill::User_Involved);
    info->set_public_key("K6");
    info->set_error_code(200);
    queue(corequill::CQ_USER_INFO, one);
    // The status arrives as its number: User_Involved becomes 2.
    EXPECT_EQ(protoKernel()->singleUserInfo(6), (UserKeyInfo{6, 2, "K6"}));
    EXPECT_EQ(lastRequest().user_info().user_id_list_size(), 1);
    // Nothing is queued any more, so the same call now fails and falls back to the default entry.
    EXPECT_EQ(protoKernel()->singleUserInfo(6), UserKeyInfo());
}

// Account status: fields the reply has are copied, the key pair only when
// all three parts came; endpoints are appended to the caller's lists in reply
// order, an absent list leaves the caller's; a failed request changes
// nothing.
TEST_F(AccountOperationsTest, AccountStatusCopiesWhatTheReplyHas)
{
    // Each field starts with a recognisable old value, so a field wrongly cleared or wrongly left
    // alone shows up in the comparison.
    UserKeys before;
    before.username = "old-name";
    before.accountStatus = 3;
    before.encryptedPassword = "old-password";
    before.encryptedAccountEncryptionKey = "old-account-key";
    before.accountPublicKey = "old-public";
    before.accountPrivateKey = "old-private";
    before.accountPrivateKeySalt = "old-salt";
    const Endpoint api0{"api0.invalid", "1"};
    const Endpoint push0{"push0.invalid", "2"};
    const Endpoint api1{"api1.invalid", "11"};
    const Endpoint api2{"api2.invalid", "12"};
    const Endpoint push1{"push1.invalid", "21"};

    UserKeys full = before;
    full.username = "new-name";
    full.accountStatus = corequill::User_Expired;
    full.encryptedPassword = "new-password";
    full.encryptedAccountEncryptionKey = "new-account-key";
    full.accountPublicKey = "new-public";
    full.accountPrivateKey = "new-private";
    full.accountPrivateKeySalt = "new-salt";
    // Without the salt, the three parts of the key pair go back to the old values together, while
    // name, status, password and account key still change.
    UserKeys withoutPair = full;
    withoutPair.accountPublicKey = before.accountPublicKey;
    withoutPair.accountPrivateKey = before.accountPrivateKey;
    withoutPair.accountPrivateKeySalt = before.accountPrivateKeySalt;

    struct Case
    {
        const char* name;
        int bodyCode;
        bool salt;
        bool apiServers;
        bool result;
        UserKeys keys;
        std::vector<Endpoint> api;
        std::vector<Endpoint> push;
    };
    // The caller's own endpoint stays in front: {api0} with a reply of api1 and api2 becomes
    // {api0, api1, api2}. The refused row gets a fully filled body, so unchanged keys and lists
    // there are due to the 403.
    const Case cases[] = {
        {"everything", 0, true, true, true, full, {api0, api1, api2}, {push0, push1}},
        {"key pair without salt, no request endpoints",
         0,
         false,
         false,
         true,
         withoutPair,
         {api0},
         {push0, push1}},
        {"refused", 403, true, true, false, before, {api0}, {push0}},
    };
    // Flipped before each call, so the rows send true, false, true and both values are seen on the
    // wire.
    bool autoRegistered = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolPeer::Response reply = replyWithBody(corequill::CQ_ACCOUNT_STATUS, c.bodyCode);
        auto* body = reply.mutable_account_status();
        body->set_username("new-name");
        body->set_account_status(corequill::User_Expired);
        body->set_encrypted_password("new-password");
        body->set_account_encryption_key("new-account-key");
        body->set_public_key("new-public");
        body->set_private_key("new-private");
        // The salt is left out entirely, not sent empty; its absence is what holds back the other
        // two parts.
        if (c.salt)
            body->set_private_key_salt("new-salt");
        // Both arms build a temporary vector, which the range-based loop keeps alive until it
        // ends.
        for (const Endpoint& endpoint :
             c.apiServers ? std::vector<Endpoint>{api1, api2} : std::vector<Endpoint>{}) {
            auto* added = body->add_api_servers();
            added->set_address(endpoint.address);
            added->set_port(endpoint.port);
        }
        auto* push = body->add_notification_servers();
        push->set_address(push1.address);
        push->set_port(push1.port);
        queue(corequill::CQ_ACCOUNT_STATUS, reply);

        // Fresh copies for each row, so endpoints appended by one row don't show up in the next.
        UserKeys keys = before;
        ServerInfo lists;
        lists.apiServers = {api0};
        lists.notificationServers = {push0};
        autoRegistered = !autoRegistered;
        EXPECT_EQ(protoKernel()->accountStatus(keys, lists, autoRegistered), c.result);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(lists.apiServers, c.api);
        EXPECT_EQ(lists.notificationServers, c.push);
        const auto request = lastRequest().account_status();
        EXPECT_TRUE(request.has_create_if_null() && request.create_if_null());
        // Presence is checked apart from the value, because an unset flag would also read as
        // false.
        EXPECT_TRUE(request.has_auto_registered());
        EXPECT_EQ(request.auto_registered(), autoRegistered);
    }
}

// Legals: the stored image's file identifier goes out with its type and an
// empty metadata text; without a signed-in user, an open storage or a stored
// image it is 400 and nothing is sent.
TEST_F(AccountOperationsTest, UpdateLegalsSendsTheStoredImage)
{
    // A standing handler answers whichever steps send something, so the steps that are refused
    // leave no unused reply behind.
    peer().setHandler(corequill::CQ_LEGALS_UPDATE, [](const ProtocolPeer::Request&) {
        return ProtocolPeer::Action::send(replyWithBody(corequill::CQ_LEGALS_UPDATE));
    });
    kernel().openStorage();
    const auto users = CQ::Storage::getInstance()->usersStorage();
    // Four different identifiers make it visible if a preview is sent for its image or the
    // initials for the signature.
    const CQ::Object::ID signature(11, 12, 13, 14);
    const CQ::Object::ID signaturePreview(15, 16, 17, 18);
    const CQ::Object::ID initials(21, 22, 23, 24);
    const CQ::Object::ID initialsPreview(25, 26, 27, 28);

    struct Step
    {
        const char* name;
        std::function<void()> before;
        bool signature;
        int status;
        CQ::Object::ID file; // sent when the status is 200
    };
    // The steps run in this order on shared state. Initials are refused while only the signature
    // is stored and go out once their own identifiers are; closing storage and signing out come
    // last because they take away what the earlier steps need.
    const Step steps[] = {
        {"signature, nothing stored", [] {}, true, kBadInput, {}},
        {"initials, nothing stored", [] {}, false, kBadInput, {}},
        {"initials, only the signature stored",
         [&] { ASSERT_EQ(users->setSignatureFileIDs(kUserID, signature, signaturePreview), CQ::Result::Ok); },
         false,
         kBadInput,
         {}},
        {"signature stored", [] {}, true, kOk, signature},
        {"initials stored",
         [&] { ASSERT_EQ(users->setInitialsFileIDs(kUserID, initials, initialsPreview), CQ::Result::Ok); },
         false, kOk, initials},
        {"storage closed", [] { CQ::Storage::getInstance()->close(); }, true, kBadInput, {}},
        {"signed out",
         [&] {
             // Storage is opened again first, so the refusal comes from the missing user and not
             // from the closed storage of the step before.
             kernel().openStorage();
             kernel().signOut();
         },
         true,
         kBadInput,
         {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Runs before the count is taken, so the comparison below covers the updateLegals call
        // alone.
        step.before();
        const std::size_t sent = peer().requestCount();
        EXPECT_EQ(protoKernel()->updateLegals(step.signature), step.status);
        if (step.status != kOk) {
            EXPECT_EQ(peer().requestCount(), sent);
            // A refused step has no request of its own; lastRequest() would return one from an
            // earlier step.
            continue;
        }
        // Stops the test here if nothing was sent, since the checks below would otherwise read an
        // older request.
        ASSERT_EQ(peer().requestCount(), sent + 1);
        const auto request = lastRequest().legals_update();
        EXPECT_EQ(request.type(), step.signature ? corequill::LEGALS_SIGNATURE : corequill::LEGALS_INITIALS);
        // An unset text also reads as empty, so the presence check is what shows that the metadata
        // was really sent.
        EXPECT_TRUE(request.has_metadata());
        EXPECT_EQ(request.metadata(), "");
        EXPECT_EQ(CQ::idFromProto(request.file()), step.file);
    }
}

// The legals list asks for no particular type and copies the reply's files
// in order; a failed request gives an empty list.
TEST_F(AccountOperationsTest, LegalsListCopiesTheFiles)
{
    ProtocolPeer::Response reply = replyWithBody(corequill::CQ_LEGALS_LIST);
    const CQ::Object::ID files[] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    auto* first = reply.mutable_legals_list()->add_files();
    first->set_type(corequill::LEGALS_SIGNATURE);
    first->set_metadata("{\"w\":3}");
    CQ::idToProto(files[0], *first->mutable_file());
    // The second file gets no metadata, to check further down that an absent field stays absent in
    // the result.
    auto* second = reply.mutable_legals_list()->add_files();
    second->set_type(corequill::LEGALS_INITIALS);
    CQ::idToProto(files[1], *second->mutable_file());
    queue(corequill::CQ_LEGALS_LIST, reply);

    const auto legals = protoKernel()->legalsList();
    // Has to stop the test on a mismatch, because the lines below index the list.
    ASSERT_EQ(legals.size(), 2u);
    EXPECT_EQ(legals[0].type(), corequill::LEGALS_SIGNATURE);
    EXPECT_EQ(legals[0].metadata(), "{\"w\":3}");
    EXPECT_EQ(CQ::idFromProto(legals[0].file()), files[0]);
    EXPECT_EQ(legals[1].type(), corequill::LEGALS_INITIALS);
    EXPECT_FALSE(legals[1].has_metadata());
    EXPECT_EQ(CQ::idFromProto(legals[1].file()), files[1]);
    EXPECT_EQ(lastRequest().legals_list().type_size(), 0);

    // The envelope still says success; the 500 is in the body and is enough to empty the list.
    queue(corequill::CQ_LEGALS_LIST, replyWithBody(corequill::CQ_LEGALS_LIST, 500));
    EXPECT_TRUE(protoKernel()->legalsList().empty());
}

// Contacts to update or delete go out as JSON (an empty list as "null"),
// and the reply's code is the result.
TEST_F(AccountOperationsTest, ContactsGoOutAsJson)
{
    // One contact is named by user number and one by e-mail, so both kinds of participant pass
    // through the JSON.
    const std::vector<CQ::ContactInfo> contacts = {
        CQ::ContactInfo(Participant::fromUser(5), 0, "Ada", "Byron", "", "ada@example.com", "", 1),
        CQ::ContactInfo(Participant::fromEmail("bo@example.com"), 0, "Bo", "", "Firm", "bo@example.com", "",
                        7),
    };
    const std::vector<Participant> participants = {Participant::fromUser(5),
                                                   Participant::fromEmail("bo@example.com")};
    struct Case
    {
        const char* name;
        corequill::MessageType type;
        std::function<int()> run;
        int replyCode;
        std::function<void(const std::string&)> check;
    };
    // The filled lists are parsed back and compared as objects, which leaves the layout of the
    // JSON open. The empty lists are compared as text, and the 409 row shows that an empty update
    // is really sent and its answer passed on.
    const Case cases[] = {
        {"update", corequill::CQ_CONTACTS_UPDATE, [&] { return protoKernel()->updateContacts(contacts); }, 0,
         [&](const std::string& json) { EXPECT_EQ(CQ::contactsFromJson(json), contacts); }},
        {"update nothing", corequill::CQ_CONTACTS_UPDATE, [] { return protoKernel()->updateContacts({}); },
         409, [](const std::string& json) { EXPECT_EQ(json, "null"); }},
        {"delete", corequill::CQ_CONTACTS_DELETE, [&] { return protoKernel()->deleteContacts(participants); },
         0, [&](const std::string& json) { EXPECT_EQ(CQ::parseJsonList(json), participants); }},
        {"delete nothing", corequill::CQ_CONTACTS_DELETE, [] { return protoKernel()->deleteContacts({}); }, 0,
         [](const std::string& json) { EXPECT_EQ(json, "null"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue(c.type, replyWithBody(c.type, c.replyCode));
        // Code 0 in the body is reported as kOk; other codes come through unchanged, so 409 stays
        // 409.
        EXPECT_EQ(c.run(), c.replyCode == 0 ? kOk : c.replyCode);
        const auto request = lastRequest();
        // The type decides which part of the request is read next, so a mismatch ends the test.
        ASSERT_EQ(request.message_type(), c.type);
        c.check(c.type == corequill::CQ_CONTACTS_UPDATE ? request.contacts_update().contacts()
                                                        : request.contacts_delete().contacts());
    }
}

// A reminder names the user by number (kind 1) or the invitee by e-mail
// with the document's content key (kind 2); a zero document or user number
// is 400 and nothing is sent.
TEST_F(AccountOperationsTest, SendMessageNamesTheParticipant)
{
    peer().setHandler(corequill::CQ_MESSAGE_SEND, [](const ProtocolPeer::Request&) {
        return ProtocolPeer::Action::send(replyWithBody(corequill::CQ_MESSAGE_SEND));
    });
    struct Case
    {
        const char* name;
        CQ::Object::ID document;
        Participant participant;
        int status;
    };
    // A zero document is refused for both kinds of participant, so that check doesn't depend on
    // how the recipient is named.
    const Case cases[] = {
        {"user", kDocumentID, Participant::fromUser(77), kOk},
        {"invitee by e-mail", kDocumentID, Participant::fromEmail("eve@example.com"), kOk},
        {"user number 0", kDocumentID, Participant::fromUser(0), kBadInput},
        {"zero document", CQ::Object::ID(), Participant::fromUser(77), kBadInput},
        {"zero document, invitee", CQ::Object::ID(), Participant::fromEmail("eve@example.com"), kBadInput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t sent = peer().requestCount();
        EXPECT_EQ(protoKernel()->sendMessage(c.document, "Lease", "content-key", c.participant), c.status);
        if (c.status != kOk) {
            EXPECT_EQ(peer().requestCount(), sent);
            continue;
        }
        const auto request = lastRequest().message_send();
        EXPECT_EQ(CQ::idFromProto(request.document_id()), c.document);
        EXPECT_EQ(request.document_name(), "Lease");
        // Exactly one way of naming the recipient may be present, and the content key goes along
        // with the e-mail alone.
        const bool byUser = c.participant.kind == Participant::UserKind;
        EXPECT_EQ(request.has_user_id(), byUser);
        // When the field is absent its getter returns 0, so for an invitee this also expects the
        // participant's user number to be 0. The e-mail check below works the same way for a user.
        EXPECT_EQ(request.user_id(), c.participant.userID);
        EXPECT_EQ(request.has_email(), !byUser);
        EXPECT_EQ(request.email(), c.participant.email);
        EXPECT_EQ(request.has_encryption_key(), !byUser);
        // The call passes the key in each row; for a user it must be left out of the request.
        EXPECT_EQ(request.encryption_key(), byUser ? "" : "content-key");
    }
}

// The event list returns the reply's status with its events in order; a
// failed request (an error in the body or the envelope, a reply of another
// type, no server) is that status with no events, never an empty page.
TEST_F(AccountOperationsTest, EventListReportsFailures)
{
    ProtocolPeer::Response page = replyWithBody(corequill::CQ_EVENTS_LIST);
    for (const std::int64_t id : {11, 12, 13}) {
        auto* event = page.mutable_events_list()->add_event_info_list();
        event->set_event_id(id);
        // The type is twice the id (11 gives 22, 13 gives 26), so a type paired with the wrong
        // event is noticed.
        event->set_event_type(static_cast<int>(id) * 2);
    }
    // Built by hand because replyWithBody() always adds a body and a successful envelope; this
    // reply has neither.
    ProtocolPeer::Response envelopeError;
    envelopeError.set_message_type(corequill::CQ_EVENTS_LIST);
    envelopeError.set_error_code(500);
    envelopeError.add_error_message("busy");
    // Well formed and successful in itself, but queued as the answer to an event list request, so
    // the mismatch of types is the sole reason to reject it.
    ProtocolPeer::Response otherType = replyWithBody(corequill::CQ_USER_INFO);

    struct Case
    {
        const char* name;
        std::optional<ProtocolPeer::Response> reply; // none: the peer is stopped
        int status;
        std::vector<std::int64_t> events;
    };
    // The row without a server has to stay last: it stops the peer, and nothing starts it again.
    const Case cases[] = {
        {"a page", page, kOk, {11, 12, 13}},
        {"an empty page", replyWithBody(corequill::CQ_EVENTS_LIST), kOk, {}},
        {"error in the body", replyWithBody(corequill::CQ_EVENTS_LIST, 403), 403, {}},
        {"error in the envelope", envelopeError, 500, {}},
        {"reply of another type", otherType, kNoReply, {}},
        {"no server", std::nullopt, kNoReply, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply)
            queue(corequill::CQ_EVENTS_LIST, *c.reply);
        else
            peer().stop();
        // The list starts non-empty so that a failed call which leaves it untouched is caught: the
        // leftover entry would appear as an extra id.
        std::vector<corequill::EventListResponse::EventInfo> events(1); // a stale entry
        EXPECT_EQ(protoKernel()->eventList(10, 999, events), c.status);
        std::vector<std::int64_t> ids;
        for (const auto& event : events) {
            ids.push_back(event.event_id());
            EXPECT_EQ(event.event_type(), static_cast<int>(event.event_id()) * 2);
        }
        EXPECT_EQ(ids, c.events);
        // With the peer stopped no new request is recorded, and the last one would belong to the
        // row before.
        if (c.reply) {
            const auto request = lastRequest().events_list();
            EXPECT_EQ(request.last_event_id(), 10);
            EXPECT_EQ(request.events_limit(), 999);
        }
    }
}
