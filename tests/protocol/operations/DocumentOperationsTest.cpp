#include "documents/AnnotationImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "foundation/Crypto.h"
#include "foundation/Listener.h"
#include "protocol/ProtoConversions.h"
#include "protocol/operations/OperationsTestSupport.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/DocumentEvents.h"
#include "session/SessionImpl.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/ServerDocumentFixture.h"
#include "support/TestTime.h"
#include "sync/ProtoEventer.h"

#include <chrono>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace CQ;
using namespace std::chrono_literals;
using CQ::Test::kOk;
using CQ::Test::ProtocolPeer;
using CQ::Test::protoKernel;
using ID = Object::ID;
using Types = std::vector<int>;

constexpr int kPending = ReplyStatus::Pending;

constexpr int kCreate = corequill::CQ_DOCUMENT_CREATE;
constexpr int kDelete = corequill::CQ_DOCUMENT_DELETE;
constexpr int kChangeParent = corequill::CQ_DOCUMENT_CHANGE_PARENT;
constexpr int kCreateFolder = corequill::CQ_FOLDER_CREATE;
constexpr int kFields = corequill::CQ_DOCUMENT_FIELD_UPDATE;
constexpr int kUsers = corequill::CQ_DOCUMENT_USER_UPDATE;
constexpr int kSwitchState = corequill::CQ_DOCUMENT_SWITCH_STATE;
constexpr int kMarkAsRead = corequill::CQ_DOCUMENT_MARK_AS_READ;
constexpr int kSignOrder = corequill::CQ_DOCUMENT_SIGN_ORDER;
constexpr int kInfo = corequill::CQ_DOCUMENT_INFO;

const ID kServerParent(7, 7, 7, 7);

// The field types of a field update request, in order.
Types fieldTypes(const ProtocolPeer::Request& request)
{
    Types types;
    for (const auto& field : request.document_field_update().fields())
        types.push_back(field.field_type());
    return types;
}

// The document as the documents storage holds it, loaded afresh.
std::shared_ptr<DocumentImpl> reloaded(const ID& documentID)
{
    DocumentManagerImpl::getInstance()->reset();
    std::shared_ptr<DocumentImpl> document;
    EXPECT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(documentID, document), Result::Ok);
    return document;
}

// Records the DocumentMoved events it hears: their flag and new parent.
class ParentChangeListener : public Listener
{
public:
    std::vector<int> kinds() const override { return {EventKind::DocumentMoved}; }
    void onEvent(const Event& event) override
    {
        const auto* change = dynamic_cast<const DocumentChangeParentEvent*>(&event);
        const std::lock_guard lock(m_mutex);
        m_heard.emplace_back(event.flag(), change ? change->parentID() : ID());
    }
    std::vector<std::pair<bool, ID>> heard() const
    {
        const std::lock_guard lock(m_mutex);
        return m_heard;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<bool, ID>> m_heard;
};

// The server answers every request of these operations with 200; the pump
// that creations record rows with is fresh in every test.
class DocumentOperationsTest : public CQ::Test::ServerDocumentFixture
{
protected:
    void SetUp() override
    {
        ServerDocumentFixture::SetUp();
        ProtoEventer::getInstance()->reset();
        for (const int type : {kCreate, kCreateFolder, kDelete, kChangeParent, kFields, kUsers, kSwitchState,
                               kMarkAsRead, kSignOrder})
            answer(type, [](ProtocolPeer::Response&) {});
    }

    void TearDown() override
    {
        peer().releaseReplies();
        ProtoEventer::getInstance()->reset();
        ServerDocumentFixture::TearDown();
    }

    // Answers `type` with 200 and whatever `fill` adds.
    void answer(int type, std::function<void(ProtocolPeer::Response&)> fill, int code = kOk)
    {
        peer().setHandler(static_cast<corequill::MessageType>(type),
                          [fill = std::move(fill), code](const ProtocolPeer::Request& request) {
                              ProtocolPeer::Response reply = ProtocolPeer::replyTo(request, code);
                              fill(reply);
                              return ProtocolPeer::Action::send(reply);
                          });
    }
};

} // namespace

// A creation answered 200 sends the document, all eight property fields
// (owned by the author), the fields, the participants (author first, as new),
// the sign order and the read mark, and takes the share identifier and
// parent from the reply. Answered 408 it asks for the document to learn the
// share identifier the server holds (none given here: share identifier and
// parent are kept), then sends the fields without creation date and content
// and no read mark. A folder sends no fields of its own.
TEST_F(DocumentOperationsTest, CreateDocumentOnServer)
{
    struct Case
    {
        const char* scenario;
        bool folder;
        int code;
        Types sent;
        Types propertyFields;
    };
    const Types allProperties{1, 2, 3, 4, 5, 6, 8, 7};
    const Case cases[] = {
        {"document answered 200",
         false,
         kOk,
         {kCreate, kFields, kFields, kUsers, kSignOrder, kMarkAsRead},
         allProperties},
        {"document answered 408",
         false,
         kPending,
         {kCreate, kInfo, kFields, kFields, kUsers, kSignOrder},
         {1, 2, 4, 5}},
        {"folder answered 200",
         true,
         kOk,
         {kCreateFolder, kFields, kUsers, kSignOrder, kMarkAsRead},
         allProperties},
    };
    // The server's share identifier and folder for the new entry.
    const auto created = [](ProtocolPeer::Response& reply) {
        const auto fill = [](auto& body) {
            body.set_share_id("share-1");
            idToProto(kServerParent, *body.mutable_parent_id());
        };
        if (reply.message_type() == kCreate)
            fill(*reply.mutable_document_create());
        else
            fill(*reply.mutable_folder_create());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        answer(kCreate, created, c.code);
        answer(kCreateFolder, created, c.code);
        const auto document = c.folder ? serverFolder() : serverDocument();
        ASSERT_TRUE(document);
        const std::string shareID = document->getShareID();

        EXPECT_EQ(protoKernel()->createDocumentOnServer(document->getID()), kOk);
        const auto requests = requestsSince();
        Types sent;
        for (const auto& request : requests)
            sent.push_back(request.message_type());
        ASSERT_EQ(sent, c.sent);
        // The requests after the creation and, answered 408, the question for
        // the share identifier.
        const std::size_t after = c.code == kPending ? 2 : 1;

        const auto& creation = c.folder ? requests[0].folder_create().encryption_key()
                                        : requests[0].document_create().encryption_key();
        EXPECT_EQ(creation, document->getWrappedKey());
        EXPECT_EQ(fieldTypes(requests[after]), c.propertyFields);
        for (const auto& field : requests[after].document_field_update().fields())
            EXPECT_EQ(field.assigned_user_id(), UserID);
        const auto& users = requests[after + (c.folder ? 1 : 2)].document_user_update();
        ASSERT_GE(users.user_size(), 1);
        EXPECT_EQ(users.user(0).user_id(), UserID);
        EXPECT_EQ(users.user(0).is_new(), 1);
        if (!c.folder) {
            EXPECT_EQ(fieldTypes(requests[after + 1]),
                      (Types{corequill::ANNOTATION_TEXT, corequill::ANNOTATION_TEXT}));
            ASSERT_EQ(users.user_size(), 2);
            EXPECT_EQ(users.user(1).user_id(), SignerID);
            EXPECT_EQ(users.user(1).is_new(), 0);
            EXPECT_EQ(requests[after + 3].document_sign_order().sign_order(), 1);
        }
        if (c.code == kOk) {
            EXPECT_EQ(document->getShareID(), "share-1");
            EXPECT_EQ(document->getParentID(), kServerParent);
            std::string stored;
            EXPECT_EQ(Storage::getInstance()->documentsStorage()->getShareID(document->getID(), stored),
                      Result::Ok);
            EXPECT_EQ(stored, "share-1");
        } else {
            EXPECT_EQ(document->getShareID(), shareID);
            EXPECT_TRUE(document->getParentID().isZero());
        }
    }
}

// A creation answered 408 (the server holds the document already, from a
// first creation whose answer was lost, say) reads the server's document
// back and sends, with the properties, what it lacks of the creation: the
// creation date and the content (then the read mark too, as the first
// answer would have had them sent); what it holds is not sent again. The
// share identifier it gives is kept. A read without a usable answer keeps
// the creation (its status is returned, nothing more is sent); a refused
// one sends the properties alone.
TEST_F(DocumentOperationsTest, ACreationAnswered408SendsWhatTheServerLacks)
{
    const Types allProperties{1, 2, 3, 4, 5, 6, 8, 7};
    const Types followUps{kFields, kFields, kUsers, kSignOrder};
    struct Case
    {
        const char* scenario;
        int infoCode;
        Types heldFields;
        int status;
        Types propertyFields;
        bool markedRead;
        // The PDF's password here; a server may leave out an empty one.
        const char* password;
    };
    const Case cases[] = {
        {"the server holds nothing of it", kOk, {}, kOk, allProperties, true, ""},
        {"the server holds all of it", kOk, {3, 6, 7, 8}, kOk, {1, 2, 4, 5}, false, ""},
        {"the server lacks the creation date", kOk, {6, 7, 8}, kOk, {1, 2, 3, 4, 5}, false, ""},
        {"the server lacks the page count", kOk, {3, 6, 8}, kOk, {1, 2, 4, 5, 6, 8, 7}, true, ""},
        {"the server leaves out the empty password", kOk, {3, 6, 7}, kOk, {1, 2, 4, 5}, false, ""},
        {"the server lacks the password set here",
         kOk,
         {3, 6, 7},
         kOk,
         {1, 2, 4, 5, 6, 8, 7},
         true,
         "secret"},
        {"the read is refused", ReplyStatus::NotFound, {}, kOk, {1, 2, 4, 5}, false, ""},
        {"the read fails", ReplyStatus::ServerError, {}, ReplyStatus::ServerError, {}, false, ""},
    };
    answer(
        kCreate, [](ProtocolPeer::Response&) {}, kPending);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        DocumentContentData content = document->getContentImpl()->data();
        content.password = c.password;
        document->getContentImpl()->setData(content);
        const std::string shareID = document->getShareID();
        const ID documentID = document->getID();
        answer(
            kInfo,
            [&c, documentID](ProtocolPeer::Response& reply) {
                auto& entry = *reply.mutable_document_info()->add_documents();
                entry.set_error_code(c.infoCode);
                if (c.infoCode != kOk)
                    return;
                auto& held = *entry.mutable_document();
                idToProto(documentID, *held.mutable_document_id());
                held.set_share_id("share-held");
                for (const int type : c.heldFields) {
                    auto& field = *held.add_fields();
                    idToProto(ID::generate(), *field.mutable_field_id());
                    field.set_field_type(static_cast<corequill::FieldType>(type));
                    if (type == corequill::CONTENT_PDF)
                        idToProto(ID::generate(), *field.mutable_file_id());
                }
            },
            c.infoCode == ReplyStatus::ServerError ? c.infoCode : kOk);

        EXPECT_EQ(protoKernel()->createDocumentOnServer(documentID), c.status);
        const auto requests = requestsSince();
        Types sent;
        for (const auto& request : requests)
            sent.push_back(request.message_type());
        if (c.status != kOk) {
            EXPECT_EQ(sent, (Types{kCreate, kInfo}));
            EXPECT_EQ(document->getShareID(), shareID);
            continue;
        }
        Types expected{kCreate, kInfo};
        expected.insert(expected.end(), followUps.begin(), followUps.end());
        if (c.markedRead)
            expected.push_back(kMarkAsRead);
        ASSERT_EQ(sent, expected);
        EXPECT_EQ(fieldTypes(requests[2]), c.propertyFields);
        EXPECT_EQ(document->getShareID(), c.infoCode == kOk ? "share-held" : shareID);
    }
}

// A creation needs both content keys before its first request: without a
// public key to wrap with, or without the password to unwrap with, it gives
// 912 (401 without a session token) and sends nothing.
TEST_F(DocumentOperationsTest, CreateWithoutBothKeysSendsNothing)
{
    struct Case
    {
        const char* scenario;
        bool plainKeyOnly;
        bool dropToken;
        int status;
    };
    const Case cases[] = {
        {"no wrapped key, no public key", true, false, ReplyStatus::NoDocumentKey},
        {"only the wrapped key, no password", false, false, ReplyStatus::NoDocumentKey},
        {"no wrapped key, no token", true, true, ReplyStatus::Unauthorized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        SessionImpl::getInstance()->setUserKeys(userKeys());
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        UserKeys keys = userKeys();
        if (c.plainKeyOnly) {
            // Made again without its wrapped form.
            DocumentData data = document->data();
            data.wrappedKey.clear();
            document->setData(data);
            keys.accountPublicKey.clear();
        } else {
            document->setEncryptionKey("");
            keys.accountPassword.clear();
        }
        SessionImpl::getInstance()->setUserKeys(keys);
        if (c.dropToken)
            kernel().dropSessionToken();

        EXPECT_EQ(protoKernel()->createDocumentOnServer(document->getID()), c.status);
        EXPECT_EQ(typesSent(), Types{});
        EXPECT_TRUE(document->getWrappedKey().empty() || document->getEncryptionKey().empty());
    }
}

// While the server holds the reply to a creation, another thread reads the
// same document's name, author and fields within a second: no model lock is
// held across the request.
TEST_F(DocumentOperationsTest, DocumentStaysReadableDuringCreation)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    const std::size_t before = peer().requestCount();
    peer().holdReplies();
    auto creation = std::async(
        std::launch::async, [id = document->getID()] { return protoKernel()->createDocumentOnServer(id); });
    ASSERT_TRUE(peer().waitForRequests(before + 1));

    auto reads = std::async(std::launch::async, [this, document] {
        return std::make_tuple(document->getName(), document->getAuthor().id.userID,
                               fieldsOf(document).size());
    });
    const bool inTime = reads.wait_for(CQ::Test::scaled(CQ::Test::kWait)) == std::future_status::ready;
    peer().releaseReplies();
    EXPECT_EQ(creation.get(), kOk);
    ASSERT_TRUE(inTime);
    EXPECT_EQ(reads.get(), std::make_tuple(std::string("Contract"), UserID, std::size_t{2}));
}

// A document holding only the wrapped key while the password is unknown:
// masks naming a text give 912 and send nothing (an empty text would wipe
// the server's); the others are sent. Once the key can be unwrapped the
// name is sent enciphered with it.
TEST_F(DocumentOperationsTest, UpdateDocumentFieldsNeedsTheKeyForTexts)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    document->setEncryptionKey("");
    UserKeys keys = userKeys();
    keys.accountPassword.clear();
    SessionImpl::getInstance()->setUserKeys(keys);

    struct Case
    {
        int mask;
        int status;
        Types fields;
    };
    const Case cases[] = {
        {0x1, ReplyStatus::NoDocumentKey, {}},
        {0x2, ReplyStatus::NoDocumentKey, {}},
        {0x20 | 0x8, ReplyStatus::NoDocumentKey, {}},
        {0x8, kOk, {corequill::PROPERTY_UPDATE_DATE}},
        {0x4 | 0x10, kOk, {corequill::PROPERTY_CREATION_DATE, corequill::PROPERTY_PREVIEW}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(protoKernel()->updateDocumentFields(document->getID(), c.mask), c.status);
        const auto requests = requestsSince();
        ASSERT_EQ(requests.size(), c.fields.empty() ? 0u : 1u);
        if (!requests.empty()) {
            EXPECT_EQ(fieldTypes(requests[0]), c.fields);
        }
    }

    SessionImpl::getInstance()->setUserKeys(userKeys());
    EXPECT_EQ(protoKernel()->updateDocumentFields(document->getID(), 0x1), kOk);
    const auto requests = requestsSince();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(fieldTypes(requests[0]), Types{corequill::PROPERTY_NAME});
    const auto& name = requests[0].document_field_update().fields(0);
    EXPECT_EQ(idFromProto(name.field_id()), document->data().nameFieldID);
    EXPECT_EQ(Crypto::decryptText(name.string_data(), document->getEncryptionKey()), "Contract");
}

// The state reply: 200 moves the document on only to a state above its base
// state; 408 sets the server's state whatever it was; the signed-in user's
// entry raises that participant to sent (4), another entry to its status.
TEST_F(DocumentOperationsTest, SwitchDocumentStateAppliesTheReply)
{
    struct Case
    {
        const char* scenario;
        Document::State before;
        int code;
        int serverState;
        Document::State after;
        bool sendsName;
    };
    const Case cases[] = {
        {"200 not above the base state", 129, kOk, 1, 129, false},
        {"200 above the base state", Document::StateDraft, kOk, 1, 1, true},
        {"408", 129, kPending, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        document->setState(c.before);
        answer(
            kSwitchState,
            [state = c.serverState](ProtocolPeer::Response& reply) {
                reply.mutable_document_switch_state()->set_doc_state(state);
            },
            c.code);

        EXPECT_EQ(protoKernel()->switchDocumentState(document->getID()), kOk);
        EXPECT_EQ(document->getState(), c.after);
        const auto requests = requestsSince();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].document_switch_state().has_document_name(), c.sendsName);
        if (c.sendsName) {
            EXPECT_EQ(requests[0].document_switch_state().document_name(), "Contract");
        }
    }

    const auto document = serverDocument();
    ASSERT_TRUE(document);
    answer(kSwitchState, [](ProtocolPeer::Response& reply) {
        auto* body = reply.mutable_document_switch_state();
        auto* me = body->add_users();
        me->set_user_id(UserID);
        me->set_role(DocumentParticipant::RoleAuthor);
        me->set_status(DocumentParticipant::StatusUnread);
        auto* signer = body->add_users();
        signer->set_user_id(SignerID);
        signer->set_role(DocumentParticipant::RoleSigner);
        signer->set_status(DocumentParticipant::StatusSigning);
    });
    EXPECT_EQ(protoKernel()->switchDocumentState(document->getID()), kOk);
    const auto stored = reloaded(document->getID());
    ASSERT_TRUE(stored);
    const auto participants = stored->getParticipantManagerImpl();
    EXPECT_EQ(participants->getAuthor().status, DocumentParticipant::StatusSent);
    DocumentParticipant signer;
    ASSERT_EQ(participants->getParticipant(DocumentParticipant::ID::fromUser(SignerID), signer), Result::Ok);
    EXPECT_EQ(signer.status, DocumentParticipant::StatusSigning);
}

// A deletion answered 200 gives the first entry's code, and 900 without
// entries; a refused one gives the server's code.
TEST_F(DocumentOperationsTest, DeleteDocumentStatus)
{
    struct Case
    {
        const char* scenario;
        int code;
        std::optional<int> entry;
        int status;
    };
    const Case cases[] = {
        {"no entries", kOk, std::nullopt, ReplyStatus::NoItemResult},
        {"entry refused", kOk, 403, 403},
        {"refused", 500, std::nullopt, 500},
    };
    const ID documentID(3, 1, 4, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        answer(
            kDelete,
            [entry = c.entry](ProtocolPeer::Response& reply) {
                if (entry)
                    reply.mutable_document_delete()->add_documents()->set_error_code(*entry);
            },
            c.code);
        EXPECT_EQ(protoKernel()->deleteDocument(documentID), c.status);
        const auto requests = requestsSince();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(idFromProto(requests[0].document_delete().document_id(0)), documentID);
    }
}

// A move answered with a new parent stores and saves it and announces it
// once on the pump's broadcaster, flag set; a reply naming the parent the
// document already has announces nothing.
TEST_F(DocumentOperationsTest, ChangeDocumentParentAnnouncesAMoveOnce)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    const auto listener = std::make_shared<ParentChangeListener>();
    ASSERT_EQ(ProtoEventer::getInstance()->addListener(listener), Result::Ok);
    answer(kChangeParent, [](ProtocolPeer::Response& reply) {
        idToProto(kServerParent, *reply.mutable_document_change_parent()->mutable_parent_id());
    });

    EXPECT_EQ(protoKernel()->changeDocumentParent(document->getID(), kServerParent), kOk);
    EXPECT_EQ(document->getParentID(), kServerParent);
    EXPECT_EQ(listener->heard(), (std::vector<std::pair<bool, ID>>{{true, kServerParent}}));
    EXPECT_EQ(protoKernel()->changeDocumentParent(document->getID(), kServerParent), kOk);
    EXPECT_EQ(listener->heard().size(), 1u);

    const auto requests = requestsSince();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(idFromProto(requests[0].document_change_parent().parent_id()), kServerParent);
    const auto stored = reloaded(document->getID());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getParentID(), kServerParent);
    (void)ProtoEventer::getInstance()->removeListener(listener);
}
