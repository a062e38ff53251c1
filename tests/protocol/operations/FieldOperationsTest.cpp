/*
 * Drives the kernel's field, invitation, participant and deletion operations against a scripted
 * protocol peer, and checks both the status returned and the requests that reached the peer. A
 * test takes a document from the fixture, queues replies where the default answer will not do,
 * calls an operation on protoKernel(), then reads what was sent through onlyRequest(),
 * requestsSince() or typesSent(). Reading also marks the requests as seen, so a test that makes
 * several calls has to look after each of them or the next count is wrong. Document, user keys,
 * session token and service settings are shared with the kernel, so changing them alters what
 * later calls can do.
 */
#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "foundation/Crypto.h"
#include "protocol/HttpRequestSettings.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ReplyStatus.h"
#include "protocol/operations/OperationsTestSupport.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/AnnotationData.h"
#include "session/ServiceSettings.h"
#include "session/SessionImpl.h"
#include "support/JsonActionPeer.h"
#include "support/ServerDocumentFixture.h"
#include "support/TestKeys.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace ReplyStatus = CQ::ReplyStatus;
using CQ::AnnotationData;
using CQ::AnnotationImpl;
using CQ::AnnotationStoreData;
using CQ::DocumentImpl;
using CQ::DocumentParticipant;
using CQ::ProtoKernel;
using CQ::Test::kBadInput;
using CQ::Test::kNoItemResult;
using CQ::Test::kNoToken;
using CQ::Test::kOk;
using CQ::Test::ProtocolPeer;
using CQ::Test::protoKernel;
using CQ::Test::reply;
using PID = CQ::DocumentParticipant::ID;
using ID = CQ::Object::ID;
using Types = std::vector<int>;

// Expected both when the document's content key cannot be had and when the user information for an
// invitee comes back without a public key.
constexpr int kNoKey = ReplyStatus::NoDocumentKey;

// Held as int because onlyRequest() and the Types lists compare message types as plain numbers;
// queue() and reply() are given the enumerators themselves.
constexpr int kUserInfo = corequill::CQ_USER_INFO;
constexpr int kFieldUpdate = corequill::CQ_DOCUMENT_FIELD_UPDATE;
constexpr int kInvite = corequill::CQ_DOCUMENT_USER_INVITE;

// The guest's whole identity: documentWithGuest() lists the observer under this address, and
// requests about the guest must carry it where a user's would carry a number.
constexpr const char* kGuest = "guest@example.org";
// A document the local store does not hold.
const ID kElsewhere(9, 8, 7, 6);
// Goes only into deletions from kElsewhere, so it does not have to match a stored field.
const ID kField(5, 6, 7, 8);

// A user-information reply that names `userID` with `publicKey` (left out
// when empty).
ProtocolPeer::Action userInfoReply(std::int64_t userID, const std::string& publicKey)
{
    // The entry has a code of its own beside the envelope's. Both are 200, so the public key is
    // the one thing in which two replies for the same user can differ.
    return reply(corequill::CQ_USER_INFO, kOk, [&](ProtocolPeer::Response& response) {
        auto* entry = response.mutable_user_info()->add_user_info_list();
        entry->set_error_code(kOk);
        entry->set_user_id(userID);
        if (!publicKey.empty())
            entry->set_public_key(publicKey);
    });
}

// Adds what these tests share: default replies, a document with a guest, two ways of taking keys
// away, and a check that exactly one request went out. The helpers that take keys away change
// state the kernel works from, so a test copies a key it wants to compare with before it calls
// them.
class FieldOperationsTest : public CQ::Test::ServerDocumentFixture
{
protected:
    // The base goes first because the default replies are placed on the peer it provides.
    // CQ_USER_INFO has no default here, so a test that lets the invitation of a registered user go
    // out queues that reply itself.
    void SetUp() override
    {
        ServerDocumentFixture::SetUp();
        // Whatever a test does not queue is answered 200 without entries.
        CQ::Test::answerOk(peer(), {corequill::CQ_DOCUMENT_FIELD_UPDATE, corequill::CQ_DOCUMENT_FIELD_DELETE,
                                    corequill::CQ_DOCUMENT_USER_INVITE, corequill::CQ_DOCUMENT_USER_UPDATE,
                                    corequill::CQ_DOCUMENT_USER_DELETE});
    }

    // serverDocument() with a guest known by e-mail (an observer with a
    // first name) and first and last names on the signer.
    std::shared_ptr<DocumentImpl> documentWithGuest()
    {
        // The checks in this helper are EXPECT and not ASSERT, because a GoogleTest ASSERT returns
        // without a value and cannot stand in a function that returns one. A failure is recorded
        // and the test goes on with the document as it is.
        const auto document = serverDocument();
        const auto participants = document->getParticipantManagerImpl();
        DocumentParticipant signer;
        // getParticipant() fills a local record, so the names set below reach the document through
        // updateParticipant() and not before.
        EXPECT_EQ(participants->getParticipant(PID::fromUser(SignerID), signer), CQ::Result::Ok);
        // ParticipantNamesAreEncipheredForTheirOwner expects these identifiers and names back, so
        // the two places must be changed together. The guest's first name has 2 as its first part,
        // which keeps it apart from the signer's.
        signer.fields[DocumentParticipant::FirstNameField] = {ID(1, 0, 0, 19), "Grace"};
        signer.fields[DocumentParticipant::LastNameField] = {ID(1, 0, 0, 20), "Hopper"};
        EXPECT_EQ(participants->updateParticipant(signer), CQ::Result::Ok);
        DocumentParticipant guest;
        guest.id = PID::fromEmail(kGuest);
        // A role other than the signer's lets the tests see that the right record was used: an
        // invitation of the guest must carry Role_Observe, that of the signer Role_Signer.
        guest.role = DocumentParticipant::RoleObserver;
        guest.status = DocumentParticipant::StatusUnread;
        // One name here against two on the signer, so a names update has one field for the guest
        // and two for the signer.
        guest.fields[DocumentParticipant::FirstNameField] = {ID(2, 0, 0, 19), "Ada"};
        EXPECT_EQ(participants->addParticipant(guest), CQ::Result::Ok);
        return document;
    }

    // Leaves `document` with its wrapped content key only.
    static void forgetPlainKey(const std::shared_ptr<DocumentImpl>& document)
    {
        // Without a wrapped key the document would be left with no key at all, and a test that
        // expects it to be unwrapped would fail for the wrong reason. A failing ASSERT leaves this
        // function only: the plain key then stays and the calling test runs on.
        ASSERT_FALSE(document->getWrappedKey().empty());
        document->setEncryptionKey("");
    }

    // From now on the signed-in user's keys cannot unwrap a content key.
    void forgetAccountPassword()
    {
        // Works on a copy of the keys and blanks the password alone, so the rest of the key set
        // stays in the session. The test that needs a missing key calls this together with
        // forgetPlainKey(): one takes the plain key, the other the means to get it back.
        CQ::UserKeys keys = userKeys();
        keys.accountPassword.clear();
        CQ::SessionImpl::getInstance()->setUserKeys(keys);
    }

    // The one request sent since the last look, of `type`; fails the test
    // otherwise.
    ProtocolPeer::Request onlyRequest(int type)
    {
        // Taking the list also moves the mark for the next look, so a second call without a new
        // request in between finds nothing and fails.
        const std::vector<ProtocolPeer::Request> requests = requestsSince();
        EXPECT_EQ(requests.size(), 1u);
        // A wrong count is reported twice, by the check above and by the failure below, a wrong
        // type once. The empty request returned then spares front() on an empty vector and lets
        // the caller go on with default values, which its own checks will usually reject.
        if (requests.size() != 1 || requests.front().message_type() != type) {
            ADD_FAILURE() << "expected one request of type " << type;
            return {};
        }
        return requests.front();
    }
};

} // namespace

// Bad input, unknown documents, participants and fields, and identifiers
// of a kind other than 1 or 2 are refused with 400 before anything is sent.
TEST_F(FieldOperationsTest, RefusesBadInputWithoutSending)
{
    const auto document = documentWithGuest();
    const ID id = document->getID();
    // The real key goes with the empty maps, so a missing key cannot be what gets them refused.
    const std::string key = document->getEncryptionKey();
    // Made for the document but put on none of its pages, so its identifier is well formed and
    // still not to be found there.
    const auto loose = AnnotationImpl::createByType(AnnotationData::TypeText, document);
    const ID placed = fieldsOf(document).front()->getID();
    // The record has a valid role, which leaves the kind as the thing to refuse when
    // sendParticipants() is handed the record itself.
    DocumentParticipant kindThree;
    kindThree.id = PID(43, "", 3);
    kindThree.role = DocumentParticipant::RoleSigner;

    // The calls are stored and not yet run, so building the table sends nothing and each call
    // happens under the trace that names its row.
    struct Case
    {
        const char* name;
        std::function<int()> run;
    };
    // Good arguments are paired with the bad one where possible. The field `placed` really exists,
    // so with kElsewhere it is the document that is unknown. The removal of kind 3 uses the listed
    // guest's address, so a check of the address alone would let it through.
    const Case cases[] = {
        {"map without fields", [&] { return protoKernel()->sendAnnotationMap({}, id, key); }},
        {"map of empty pages",
         [&] {
             return protoKernel()->sendAnnotationMap({{0, {}}, {1, {}}}, id, key);
         }},
        {"field on no page", [&] { return protoKernel()->sendAnnotationFields(id, loose->getID()); }},
        {"field of a document not held",
         [&] { return protoKernel()->sendAnnotationFields(kElsewhere, placed); }},
        {"zero field to delete", [&] { return protoKernel()->deleteDocumentField(id, ID()); }},
        {"invite nobody",
         [&] { return protoKernel()->inviteDocumentUsers(id, DocumentParticipant::noParticipant()); }},
        {"invite kind 3", [&] { return protoKernel()->inviteDocumentUsers(id, kindThree.id); }},
        {"invite a stranger", [&] { return protoKernel()->inviteDocumentUsers(id, PID::fromUser(77)); }},
        {"no records", [&] { return protoKernel()->sendParticipants({}, id); }},
        {"a record of kind 3", [&] { return protoKernel()->sendParticipants({kindThree}, id); }},
        {"record of a stranger",
         [&] { return protoKernel()->sendDocumentUsers(id, PID::fromEmail("x@y.z")); }},
        {"remove kind 3", [&] { return protoKernel()->deleteDocumentUser(id, PID(0, kGuest, 3)); }},
        {"remove nobody",
         [&] { return protoKernel()->deleteDocumentUser(id, DocumentParticipant::noParticipant()); }},
        {"names of a document not held",
         [&] { return protoKernel()->updateParticipantFields(kElsewhere, PID::fromUser(SignerID)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), kBadInput);
    }
    // One check after the loop is enough, since a request sent by any row would still be counted
    // here.
    EXPECT_EQ(peer().requestCount(), 0u);
}

// A document holding only its wrapped key while the account password is
// unknown: what enciphers gives 912 with a session token; without a token
// every operation gives 401. Nothing is sent either way.
TEST_F(FieldOperationsTest, NothingGoesOutWithoutKeyOrToken)
{
    const auto document = documentWithGuest();
    const ID id = document->getID();
    // A field that is really on a page, so the call gets past the lookup that answers 400 and
    // reaches the point where the key is needed.
    const ID placed = fieldsOf(document).front()->getID();
    const AnnotationStoreData pages = document->getContentImpl()->getAnnotationStoreImpl()->data();
    forgetPlainKey(document);
    forgetAccountPassword();

    struct Case
    {
        const char* name;
        std::function<int()> run;
        // True for calls that cannot do without the content key: annotations and names are
        // enciphered with it, and an invitation hands it over, wrapped for a user and plain for a
        // guest.
        bool enciphers;
    };
    const Case cases[] = {
        {"annotation map, empty key", [&] { return protoKernel()->sendAnnotationMap(pages, id, ""); }, true},
        {"annotation", [&] { return protoKernel()->sendAnnotationFields(id, placed); }, true},
        {"invite user", [&] { return protoKernel()->inviteDocumentUsers(id, PID::fromUser(SignerID)); },
         true},
        {"invite e-mail", [&] { return protoKernel()->inviteDocumentUsers(id, PID::fromEmail(kGuest)); },
         true},
        {"names", [&] { return protoKernel()->updateParticipantFields(id, PID::fromUser(SignerID)); }, true},
        {"delete field", [&] { return protoKernel()->deleteDocumentField(kElsewhere, kField); }, false},
        {"participants", [&] { return protoKernel()->sendDocumentUsers(id, PID::fromUser(UserID)); }, false},
        {"remove", [&] { return protoKernel()->deleteDocumentUser(kElsewhere, PID::fromEmail(kGuest)); },
         false},
    };
    // The other rows need no content key and would be sent while a session token is held, which
    // would spoil the count of 0 below.
    for (const Case& c : cases) {
        if (!c.enciphers)
            continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), kNoKey);
    }
    EXPECT_EQ(peer().requestCount(), 0u);

    // The keys are still missing in this second pass, and the rows that gave 912 now have to give
    // 401. The token is therefore looked at before the key, and changing that order in the kernel
    // would break this loop.
    kernel().dropSessionToken();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", no token");
        EXPECT_EQ(c.run(), kNoToken);
    }
    EXPECT_EQ(peer().requestCount(), 0u);
    // A failed attempt to get the key must not leave anything behind in its place on the document.
    EXPECT_TRUE(document->getEncryptionKey().empty());
}

// One annotation, then the whole page map: each field carries its
// identifier, page, owner and text, readable with the document's content
// key; the map goes out page by page.
TEST_F(FieldOperationsTest, SendsAnnotationsEncipheredWithTheContentKey)
{
    const auto document = serverDocument();
    const std::string key = document->getEncryptionKey();
    const auto fields = fieldsOf(document);
    // expectField looks fields up by page number, so it relies on the fixture placing the first
    // field on page 0 and the second on page 1.
    ASSERT_EQ(fields.size(), 2u);

    // Reads back field `index` of the request: its page and record.
    const auto expectField = [&](const corequill::DocumentFieldUpdateRequest& body, int index,
                                 std::int32_t page) {
        // Position and page are separate arguments because they can differ: the request for the
        // single annotation holds the field of page 1 at position 0.
        SCOPED_TRACE("page " + std::to_string(page));
        ASSERT_GT(body.fields_size(), index);
        const corequill::DocumentField& field = body.fields(index);
        EXPECT_EQ(CQ::idFromProto(field.field_id()), fields[page]->getID());
        // The raw value must not be the plain text. The decoding that follows then shows that the
        // same value opens to that text with the content key.
        EXPECT_NE(field.string_data(), "field " + std::to_string(page));
        // Starts at a number no page has, so a page that was never written cannot pass for page 0.
        std::int32_t readPage = -1;
        AnnotationData read;
        ASSERT_TRUE(CQ::annotationFromField(field, key, readPage, read));
        EXPECT_EQ(readPage, page);
        EXPECT_EQ(read.type, AnnotationData::TypeText);
        EXPECT_EQ(read.text, "field " + std::to_string(page));
        EXPECT_EQ(read.owner, PID::fromUser(UserID));
    };

    // The field of page 1 is chosen on purpose: a page number lost on the way would read as 0 and
    // be noticed.
    EXPECT_EQ(protoKernel()->sendAnnotationFields(document->getID(), fields[1]->getID()), kOk);
    const auto single = onlyRequest(kFieldUpdate).document_field_update();
    EXPECT_EQ(CQ::idFromProto(single.document_id()), document->getID());
    EXPECT_EQ(single.fields_size(), 1);
    expectField(single, 0, 1);

    // The map is taken from the document's own store, so the same two fields are expected, this
    // time together in one request with page 0 before page 1.
    const AnnotationStoreData pages = document->getContentImpl()->getAnnotationStoreImpl()->data();
    EXPECT_EQ(protoKernel()->sendAnnotationMap(pages, document->getID(), key), kOk);
    const auto map = onlyRequest(kFieldUpdate).document_field_update();
    EXPECT_EQ(map.fields_size(), 2);
    expectField(map, 0, 0);
    expectField(map, 1, 1);
}

// A change of fields is answered per field: after 200 a field the server
// refused (a signer's field it may not write, say) makes the answer that
// refusal, the last one when there are several, so the change is not taken
// for delivered. Without entries, or without a body, the envelope decides.
TEST_F(FieldOperationsTest, FieldChangesAnswerWithTheLastRefusal)
{
    const auto document = documentWithGuest();
    const auto fields = fieldsOf(document);
    ASSERT_FALSE(fields.empty());
    const AnnotationStoreData pages = document->getContentImpl()->getAnnotationStoreImpl()->data();
    const std::string key = document->getEncryptionKey();
    // All three calls send CQ_DOCUMENT_FIELD_UPDATE, so they can share one table of replies. The
    // guest's names make up a single field while some replies have two or three entries, so the
    // result must come from the entries received and not from the number of fields sent.
    const std::pair<const char*, std::function<int()>> operations[] = {
        {"one field",
         [&] { return protoKernel()->sendAnnotationFields(document->getID(), fields[0]->getID()); }},
        {"the field map", [&] { return protoKernel()->sendAnnotationMap(pages, document->getID(), key); }},
        {"a participant's names",
         [&] { return protoKernel()->updateParticipantFields(document->getID(), PID::fromEmail(kGuest)); }},
    };
    // `body` tells a reply with an empty body from one with none. A row with entries needs it true
    // to describe the reply correctly, because adding an entry creates the body in any case.
    struct Reply
    {
        int envelope;
        bool body;
        std::vector<int> entries;
        int result;
    };
    // For {403, 409, 200} the answer is 409: the later refusal replaces 403, and the closing 200
    // does not wipe it out. For {200, 403} it is 403, although the envelope and the first entry
    // say 200.
    const Reply replies[] = {
        {kOk, true, {200, 200}, kOk}, {kOk, true, {200, 403}, 403}, {kOk, true, {403, 409, 200}, 409},
        {kOk, true, {}, kOk},         {kOk, false, {}, kOk},        {500, false, {}, 500},
    };
    for (const auto& [name, run] : operations) {
        for (const Reply& r : replies) {
            SCOPED_TRACE(std::string(name) + " answered " + std::to_string(r.envelope) + " " +
                         testing::PrintToString(r.entries));
            peer().queue(
                corequill::CQ_DOCUMENT_FIELD_UPDATE,
                reply(corequill::CQ_DOCUMENT_FIELD_UPDATE, r.envelope, [&](ProtocolPeer::Response& response) {
                    // Setting a member through the mutable accessor is what makes the body
                    // present. Its own code is 0, and since the row without entries expects 200,
                    // that 0 must not turn up as the result.
                    if (r.body)
                        response.mutable_document_field_update()->set_error_code(0);
                    for (const int code : r.entries)
                        response.mutable_document_field_update()->add_status()->set_error_code(code);
                }));
            // The request is read afterwards just to check its number and type and to clear the
            // way for the next round; its content is covered by other tests.
            EXPECT_EQ(run(), r.result);
            (void)onlyRequest(kFieldUpdate);
        }
    }
}

// Deleting a field or a participant of a document not held locally is still
// sent; after 200 the first entry's code decides, 900 without entries;
// another status is returned as it came.
TEST_F(FieldOperationsTest, DeletionsAnswerWithTheFirstEntry)
{
    using Fill = std::function<void(ProtocolPeer::Response&, int)>;
    // Fields and participants are deleted through different messages, with add_status() in one
    // reply and add_delete_statuses() in the other. Each row therefore brings its own way to add
    // an entry and to check the request, and the loop stays the same for all.
    struct Operation
    {
        const char* name;
        corequill::MessageType type;
        std::function<int()> run;
        Fill addEntry;
        std::function<void(const ProtocolPeer::Request&)> expectRequest;
    };
    // The two participant rows share a message type and differ in the list they fill: a user goes
    // into user_id with email left empty, a guest the other way round.
    const Operation operations[] = {
        {"field", corequill::CQ_DOCUMENT_FIELD_DELETE,
         [] { return protoKernel()->deleteDocumentField(kElsewhere, kField); },
         [](ProtocolPeer::Response& r, int code) {
             r.mutable_document_field_delete()->add_status()->set_error_code(code);
         },
         [](const ProtocolPeer::Request& request) {
             const auto& body = request.document_field_delete();
             EXPECT_EQ(CQ::idFromProto(body.document_id()), kElsewhere);
             ASSERT_EQ(body.fields_size(), 1);
             EXPECT_EQ(CQ::idFromProto(body.fields(0)), kField);
         }},
        {"user", corequill::CQ_DOCUMENT_USER_DELETE,
         [] { return protoKernel()->deleteDocumentUser(kElsewhere, PID::fromUser(SignerID)); },
         [](ProtocolPeer::Response& r, int code) {
             r.mutable_document_user_delete()->add_delete_statuses()->set_error_code(code);
         },
         [](const ProtocolPeer::Request& request) {
             const auto& body = request.document_user_delete();
             EXPECT_EQ(CQ::idFromProto(body.document_id()), kElsewhere);
             EXPECT_EQ(std::vector<std::int64_t>(body.user_id().begin(), body.user_id().end()),
                       std::vector<std::int64_t>{SignerID});
             EXPECT_EQ(body.email_size(), 0);
         }},
        {"guest", corequill::CQ_DOCUMENT_USER_DELETE,
         [] { return protoKernel()->deleteDocumentUser(kElsewhere, PID::fromEmail(kGuest)); },
         [](ProtocolPeer::Response& r, int code) {
             r.mutable_document_user_delete()->add_delete_statuses()->set_error_code(code);
         },
         [](const ProtocolPeer::Request& request) {
             const auto& body = request.document_user_delete();
             EXPECT_EQ(body.user_id_size(), 0);
             ASSERT_EQ(body.email_size(), 1);
             EXPECT_EQ(body.email(0), kGuest);
         }},
    };
    struct Reply
    {
        int envelope;
        std::vector<int> entries;
        int result;
    };
    // With {200, 409} the result is 200, where a change of fields would answer 409: here the
    // entries after the first have no say. With {404, 200} it is 404 for the same reason. The rows
    // without entries leave the body unset, which gives 900 after 200 and the envelope's own 500
    // otherwise.
    const Reply replies[] = {
        {kOk, {}, kNoItemResult},
        {kOk, {404, 200}, 404},
        {kOk, {200, 409}, kOk},
        {500, {}, 500},
    };
    for (const Operation& operation : operations) {
        for (const Reply& r : replies) {
            SCOPED_TRACE(std::string(operation.name) + " answered " + std::to_string(r.envelope) + " with " +
                         std::to_string(r.entries.size()) + " entries");
            // Queued anew for each round, since the default reply has no entries and would give
            // 900.
            peer().queue(operation.type,
                         reply(operation.type, r.envelope, [&](ProtocolPeer::Response& response) {
                             for (const int code : r.entries)
                                 operation.addEntry(response, code);
                         }));
            EXPECT_EQ(operation.run(), r.result);
            operation.expectRequest(onlyRequest(operation.type));
        }
    }
}

// Inviting a registered user asks for their public key first; the key sent
// opens with their private key to the document's plain content key. Without
// a public key in the answer nothing more is sent.
TEST_F(FieldOperationsTest, InvitesAUserWithTheKeyWrappedForThem)
{
    const auto document = serverDocument();
    // The test needs the private half as well, to open what the kernel wrapped with the public
    // half.
    const CQ::Test::TestKeyPair& invitee = CQ::Test::TestKeys::other();
    peer().queue(corequill::CQ_USER_INFO, userInfoReply(SignerID, invitee.publicKey));
    peer().queue(corequill::CQ_DOCUMENT_USER_INVITE,
                 reply(corequill::CQ_DOCUMENT_USER_INVITE, kOk, [](ProtocolPeer::Response& response) {
                     // A code that is neither 200 nor 900 shows that the result was read from the
                     // invitation's entry, not from the envelope or the rule for a missing entry.
                     response.mutable_document_user_invite()->add_invite_statuses()->set_error_code(403);
                 }));

    EXPECT_EQ(protoKernel()->inviteDocumentUsers(document->getID(), PID::fromUser(SignerID)), 403);
    const std::vector<ProtocolPeer::Request> requests = requestsSince();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].message_type(), kUserInfo);
    EXPECT_EQ(std::vector<std::int64_t>(requests[0].user_info().user_id_list().begin(),
                                        requests[0].user_info().user_id_list().end()),
              std::vector<std::int64_t>{SignerID});
    ASSERT_EQ(requests[1].message_type(), kInvite);
    const auto& body = requests[1].document_user_invite();
    EXPECT_EQ(CQ::idFromProto(body.document_id()), document->getID());
    ASSERT_EQ(body.users_size(), 1);
    const auto& user = body.users(0);
    EXPECT_EQ(user.user_id(), SignerID);
    EXPECT_EQ(user.user_role(), corequill::Role_Signer);
    // A registered user is named by number alone. There is no invitation key either, as no account
    // service is named here; the next test names one and expects the key.
    EXPECT_FALSE(user.has_email());
    EXPECT_FALSE(user.has_invitation_key());
    std::string opened;
    // The wrapped key is judged by what it opens to, so the check holds whatever the ciphertext
    // looks like.
    ASSERT_TRUE(CQ::Crypto::decryptWithPrivateKey(user.encryption_key(), invitee.privateKey,
                                                  invitee.passPhrase, opened));
    EXPECT_EQ(opened, document->getEncryptionKey());

    // Same user, but the reply now lacks the public key. The answer has to be 912 after the one
    // user information request, and the content key must not go out unwrapped as it does for a
    // guest.
    peer().queue(corequill::CQ_USER_INFO, userInfoReply(SignerID, ""));
    EXPECT_EQ(protoKernel()->inviteDocumentUsers(document->getID(), PID::fromUser(SignerID)), kNoKey);
    EXPECT_EQ(typesSent(), Types{kUserInfo});
}

// With an account service named, a registered invitee's entry carries the
// invitation token the account service hands out for the invitee's number.
TEST_F(FieldOperationsTest, InvitesAUserWithTheAccountServicesToken)
{
    const auto document = serverDocument();
    CQ::Test::JsonActionPeer account(CQ::HttpRequestSettings::defaultApplicationKey());
    ASSERT_TRUE(account.start());
    account.queueReply("getuniquetoken",
                       CQ::Test::JsonActionPeer::json({{"response", 200}, {"token", "inv-1"}}));
    const auto session = CQ::SessionImpl::getInstance();
    // The settings are copied and the URL alone is changed, so the other services stay as the
    // fixture set them.
    CQ::ServiceSettings settings = session->serviceSettings();
    settings.accountServiceURL = account.url();
    session->setServiceSettings(settings);
    peer().queue(corequill::CQ_USER_INFO, userInfoReply(SignerID, CQ::Test::TestKeys::other().publicKey));

    // No reply is queued for the invitation, so the default 200 without entries makes this 900.
    // The invitation has still been sent, and its content is what the test is after.
    EXPECT_EQ(protoKernel()->inviteDocumentUsers(document->getID(), PID::fromUser(SignerID)), kNoItemResult);
    const std::vector<ProtocolPeer::Request> requests = requestsSince();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[1].message_type(), kInvite);
    ASSERT_EQ(requests[1].document_user_invite().users_size(), 1);
    EXPECT_EQ(requests[1].document_user_invite().users(0).invitation_key(), "inv-1");
    const std::vector<CQ::Test::JsonActionPeer::Received> asked = account.received();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].action, "getuniquetoken");
    // `data` arrives as a JSON text inside the JSON body, hence the second parse. The fallback
    // "{}" keeps a missing member from making the parse throw; the number then reads as 0 in the
    // check below.
    const nlohmann::json data = nlohmann::json::parse(asked[0].body.value("data", "{}"));
    EXPECT_EQ(data.value("user_id", std::int64_t{0}), SignerID);

    // The account peer ends with this scope, so its URL is taken out of the session, which is
    // shared through getInstance().
    settings.accountServiceURL.clear();
    session->setServiceSettings(settings);
}

// Inviting someone known only by e-mail sends the plain content key and no
// invitation token; 200 without entries is 900.
TEST_F(FieldOperationsTest, InvitesAGuestWithThePlainKey)
{
    const auto document = documentWithGuest();

    EXPECT_EQ(protoKernel()->inviteDocumentUsers(document->getID(), PID::fromEmail(kGuest)), kNoItemResult);
    // Exactly one request also means that no user information was asked for first, unlike with a
    // registered user.
    const auto body = onlyRequest(kInvite).document_user_invite();
    ASSERT_EQ(body.users_size(), 1);
    const auto& user = body.users(0);
    EXPECT_EQ(user.email(), kGuest);
    EXPECT_FALSE(user.has_user_id());
    // Nobody's public key was fetched, so there is nothing to wrap the key with, and it must equal
    // the document's plain key.
    EXPECT_EQ(user.encryption_key(), document->getEncryptionKey());
    EXPECT_FALSE(user.has_invitation_key());
    EXPECT_EQ(user.user_role(), corequill::Role_Observe);
}

// The participants' records go out in list order, the author as new; after
// 200 the last entry code other than 200 is the result, else 200.
TEST_F(FieldOperationsTest, SendParticipantsReturnsTheLastRefusal)
{
    const auto document = documentWithGuest();
    const auto participants = document->getParticipantManagerImpl();
    // The order built here, author, signer, guest, is the one the checks on positions 0 to 2 below
    // rely on.
    std::vector<DocumentParticipant> records{participants->getAuthor()};
    for (const PID& id : {PID::fromUser(SignerID), PID::fromEmail(kGuest)}) {
        // An empty record is appended first and then filled in place, which is why back() is the
        // target of the lookup.
        records.emplace_back();
        ASSERT_EQ(participants->getParticipant(id, records.back()), CQ::Result::Ok);
    }

    struct Case
    {
        std::vector<int> codes;
        int result;
    };
    // {409, 403, 200} gives 403, so it is the last refusal that counts, neither the first nor the
    // highest code. An empty list gives 200 here, where an invitation or a deletion would give
    // 900.
    const Case cases[] = {
        {{200, 403, 409}, 409},
        {{409, 403, 200}, 403},
        {{200, 200, 200}, kOk},
        {{}, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.codes));
        peer().queue(corequill::CQ_DOCUMENT_USER_UPDATE,
                     reply(corequill::CQ_DOCUMENT_USER_UPDATE, kOk, [&](ProtocolPeer::Response& response) {
                         for (const int code : c.codes)
                             response.mutable_document_user_update()->add_update_statuses()->set_error_code(
                                 code);
                     }));
        EXPECT_EQ(protoKernel()->sendParticipants(records, document->getID()), c.result);
        const auto body = onlyRequest(corequill::CQ_DOCUMENT_USER_UPDATE).document_user_update();
        EXPECT_EQ(CQ::idFromProto(body.document_id()), document->getID());
        ASSERT_EQ(body.user_size(), 3);
        EXPECT_EQ(body.user(0).user_id(), UserID);
        EXPECT_EQ(body.user(1).user_id(), SignerID);
        EXPECT_FALSE(body.user(2).has_user_id());
        EXPECT_EQ(body.user(2).email(), kGuest);
        // The roles travel as the numbers of the local enumeration, so they are compared with it
        // directly; invitations are checked against the protocol's own role names instead.
        const int roles[] = {DocumentParticipant::RoleAuthor, DocumentParticipant::RoleSigner,
                             DocumentParticipant::RoleObserver};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(body.user(i).role(), roles[i]);
            EXPECT_EQ(body.user(i).is_new(), i == 0 ? 1 : 0);
        }
    }
}

// One participant's record: the author's is sent as new with role 1, a
// signer's as it is listed.
TEST_F(FieldOperationsTest, SendDocumentUsersSendsTheNamedRecord)
{
    const auto document = serverDocument();
    struct Case
    {
        std::int64_t userID;
        int role;
        int isNew;
    };
    // No reply is queued for these: the default 200 without entries already counts as 200 for
    // participant records.
    const Case cases[] = {
        {UserID, DocumentParticipant::RoleAuthor, 1},
        {SignerID, DocumentParticipant::RoleSigner, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userID);
        EXPECT_EQ(protoKernel()->sendDocumentUsers(document->getID(), PID::fromUser(c.userID)), kOk);
        const auto body = onlyRequest(corequill::CQ_DOCUMENT_USER_UPDATE).document_user_update();
        ASSERT_EQ(body.user_size(), 1);
        EXPECT_EQ(body.user(0).user_id(), c.userID);
        EXPECT_EQ(body.user(0).role(), c.role);
        EXPECT_EQ(body.user(0).is_new(), c.isNew);
        EXPECT_EQ(body.user(0).status(), DocumentParticipant::StatusUnread);
    }
}

// A participant's names go out as string fields enciphered with the content
// key (unwrapped first when only the wrapped key was held), owned by that
// participant: by number for a user, by e-mail for a guest.
TEST_F(FieldOperationsTest, ParticipantNamesAreEncipheredForTheirOwner)
{
    const auto document = documentWithGuest();
    // Copied before the plain key is dropped, as it is needed to decipher the fields and for the
    // comparison at the end.
    const std::string key = document->getEncryptionKey();
    // The account password stays in place this time, so the kernel can unwrap the key; without it
    // the same call gives 912.
    forgetPlainKey(document);

    struct Name
    {
        std::int32_t type;
        ID fieldID;
        const char* text;
    };
    struct Case
    {
        PID participant;
        std::vector<Name> names;
    };
    // The names are expected in the order of the list, first name before last name, because the
    // loop compares by position.
    const Case cases[] = {
        {PID::fromUser(SignerID),
         {{DocumentParticipant::FirstNameField, ID(1, 0, 0, 19), "Grace"},
          {DocumentParticipant::LastNameField, ID(1, 0, 0, 20), "Hopper"}}},
        {PID::fromEmail(kGuest), {{DocumentParticipant::FirstNameField, ID(2, 0, 0, 19), "Ada"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.participant.kind);
        EXPECT_EQ(protoKernel()->updateParticipantFields(document->getID(), c.participant), kOk);
        const auto body = onlyRequest(kFieldUpdate).document_field_update();
        EXPECT_EQ(CQ::idFromProto(body.document_id()), document->getID());
        ASSERT_EQ(body.fields_size(), static_cast<int>(c.names.size()));
        for (int i = 0; i < body.fields_size(); ++i) {
            const corequill::DocumentField& field = body.fields(i);
            EXPECT_EQ(field.field_type(), c.names[i].type);
            EXPECT_EQ(CQ::idFromProto(field.field_id()), c.names[i].fieldID);
            EXPECT_EQ(field.field_flags(), corequill::STRING);
            EXPECT_EQ(CQ::Crypto::decryptText(field.string_data(), key), c.names[i].text);
            // Exactly one of the two owner members may be set: the number for the signer, the
            // address for the guest.
            if (c.participant.kind == PID::UserKind) {
                EXPECT_EQ(field.assigned_user_id(), SignerID);
                EXPECT_FALSE(field.has_assigned_email());
            } else {
                EXPECT_EQ(field.assigned_email(), kGuest);
                EXPECT_FALSE(field.has_assigned_user_id());
            }
        }
    }
    // The plain key was blanked above, so finding it again shows that the kernel stores the key it
    // unwrapped on the document, where later calls can use it.
    EXPECT_EQ(document->getEncryptionKey(), key);
}
