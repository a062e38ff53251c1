// Requests the development server refuses: the peers' own answers, the
// status a missing object gets, and no change to the stored model.
#include "foundation/FileSystem.h"
#include "protocol/ProtoConversions.h"
#include "protocol/operations/ProtoKernel.h"
#include "session/Session.h"
#include "session/TLAuthSession.h"
#include "support/DemoRequests.h"
#include "support/DemoServer.h"
#include "support/TempFolder.h"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using CQ::Object;
using CQ::Result;
using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::TempFolder;
using Request = corequill::CoreQuillRequest;
using CQ::Test::DemoRequests::request;

const Object::ID kUnknown(0xbad1, 0xbad2, 0xbad3, 0xbad4);

class DemoServerRequestsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server.emplace(DemoServer::Options{m_state.path(), false, false});
        m_demo = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword);
        m_signer = signIn(DemoModel::SignerLogin, DemoModel::SignerPassword);
        ASSERT_FALSE(m_demo.empty());
        ASSERT_FALSE(m_signer.empty());
    }

    std::string signIn(const std::string& login, const std::string& password)
    {
        const auto answer = model().accountAction(
            {{"action", "login"}, {"login", login}, {"password", password}, {"deviceid", "device-" + login}});
        return answer.body.value("session", std::string());
    }

    DemoModel& model() { return m_server->model(); }
    // model.json once every change made so far is written.
    std::string stored()
    {
        EXPECT_TRUE(m_server->model().flush());
        return CQ::FileSystem::readWholeFile(m_server->state().modelPath()).value_or("");
    }

    TempFolder m_state;
    std::optional<DemoServer> m_server;
    std::string m_demo;
    std::string m_signer;
};

struct Refusal
{
    const char* name;
    // Fills the request (type and session set by the case).
    std::function<Request(const Object::ID& seed, const std::string& demo, const std::string& signer)> make;
    int envelope;
    // The first entry's code, or 0 when the reply has no entries.
    std::function<int(const corequill::CoreQuillResponse&)> entry;
    int entryCode;
};

} // namespace

// Each refused request gets its status (envelope or per entry: 400 for a
// malformed one, 403 for a document the caller may not change, 404 for a
// missing or invisible object) and leaves model.json byte for byte as it
// was. The signer is a participant of the seed document (invited while it
// is a draft), so it sees but may not write or delete it.
TEST_F(DemoServerRequestsTest, RefusalsChangeNothing)
{
    const Object::ID seed = model().seedDocument();
    {
        const auto answer = model().protocolRequest(CQ::Test::DemoRequests::signerInvite(seed, m_demo));
        ASSERT_EQ(answer.reply.document_user_invite().invite_statuses(0).error_code(), 200);
    }
    using Reply = corequill::CoreQuillResponse;
    const auto documentEntry = [](const Reply& reply) {
        return reply.document_info().documents(0).error_code();
    };
    const Refusal cases[] = {
        {"33 unknown document",
         [](const Object::ID&, const std::string& demo, const std::string&) {
             Request r = request(corequill::CQ_DOCUMENT_INFO, demo);
             CQ::idToProto(kUnknown, *r.mutable_document_info()->add_document_id_list());
             return r;
         },
         200, documentEntry, 404},
        {"33 document of nobody's sharing",
         [](const Object::ID& id, const std::string&, const std::string&) {
             Request r = request(corequill::CQ_DOCUMENT_INFO, "s-unknown-session");
             CQ::idToProto(id, *r.mutable_document_info()->add_document_id_list());
             return r;
         },
         401, nullptr, 0},
        {"35 without a key",
         [](const Object::ID&, const std::string& demo, const std::string&) {
             Request r = request(corequill::CQ_DOCUMENT_CREATE, demo);
             CQ::idToProto(kUnknown, *r.mutable_document_create()->mutable_document_id());
             return r;
         },
         400, nullptr, 0},
        {"35 over someone else's document",
         [](const Object::ID& id, const std::string&, const std::string& signer) {
             Request r = request(corequill::CQ_DOCUMENT_CREATE, signer);
             CQ::idToProto(id, *r.mutable_document_create()->mutable_document_id());
             r.mutable_document_create()->set_encryption_key("key");
             return r;
         },
         403, nullptr, 0},
        {"36 by a participant",
         [](const Object::ID& id, const std::string&, const std::string& signer) {
             Request r = request(corequill::CQ_DOCUMENT_DELETE, signer);
             CQ::idToProto(id, *r.mutable_document_delete()->add_document_id());
             return r;
         },
         200, [](const Reply& reply) { return reply.document_delete().documents(0).error_code(); }, 403},
        {"40 unknown document",
         [](const Object::ID&, const std::string& demo, const std::string&) {
             Request r = request(corequill::CQ_DOCUMENT_CHANGE_PARENT, demo);
             CQ::idToProto(kUnknown, *r.mutable_document_change_parent()->mutable_document_id());
             return r;
         },
         404, nullptr, 0},
        {"48 by a participant while a draft",
         [](const Object::ID& id, const std::string&, const std::string& signer) {
             Request r = request(corequill::CQ_DOCUMENT_FIELD_UPDATE, signer);
             auto* body = r.mutable_document_field_update();
             CQ::idToProto(id, *body->mutable_document_id());
             auto* field = body->add_fields();
             CQ::idToProto(kUnknown, *field->mutable_field_id());
             field->set_field_type(corequill::ANNOTATION_TEXT);
             field->set_assigned_user_id(DemoModel::SignerUserID);
             return r;
         },
         200, [](const Reply& reply) { return reply.document_field_update().status(0).error_code(); }, 403},
        {"49 unknown field",
         [](const Object::ID& id, const std::string& demo, const std::string&) {
             Request r = request(corequill::CQ_DOCUMENT_FIELD_DELETE, demo);
             CQ::idToProto(id, *r.mutable_document_field_delete()->mutable_document_id());
             CQ::idToProto(kUnknown, *r.mutable_document_field_delete()->add_fields());
             return r;
         },
         200, [](const Reply& reply) { return reply.document_field_delete().status(0).error_code(); }, 404},
        {"80 by a participant",
         [](const Object::ID& id, const std::string&, const std::string& signer) {
             Request r = request(corequill::CQ_DOCUMENT_SWITCH_STATE, signer);
             CQ::idToProto(id, *r.mutable_document_switch_state()->mutable_document_id());
             return r;
         },
         403, nullptr, 0},
        {"96 zero file",
         [](const Object::ID& id, const std::string& demo, const std::string&) {
             Request r = request(corequill::CQ_FILE_UPLOAD, demo);
             auto* file = r.mutable_file_upload()->add_files();
             CQ::idToProto(id, *file->mutable_document_id());
             CQ::idToProto(Object::ID(), *file->mutable_file_id());
             file->set_size(10);
             return r;
         },
         200, [](const Reply& reply) { return reply.file_upload().files(0).error_code(); }, 400},
        {"97 nothing uploaded",
         [](const Object::ID&, const std::string& demo, const std::string&) {
             Request r = request(corequill::CQ_FILE_UPLOAD_APPROVE, demo);
             CQ::idToProto(kUnknown, *r.mutable_file_upload_approve()->add_files()->mutable_file_id());
             return r;
         },
         200, [](const Reply& reply) { return reply.file_upload_approve().files(0).error_code(); }, 404},
        {"99 unknown file",
         [](const Object::ID&, const std::string& demo, const std::string&) {
             Request r = request(corequill::CQ_FILE_CHECK, demo);
             CQ::idToProto(kUnknown, *r.mutable_file_check()->add_files()->mutable_file_id());
             return r;
         },
         200, [](const Reply& reply) { return reply.file_check().files(0).error_code(); }, 404},
        {"129 unknown document",
         [](const Object::ID&, const std::string& demo, const std::string&) {
             Request r = request(corequill::CQ_MESSAGE_SEND, demo);
             CQ::idToProto(kUnknown, *r.mutable_message_send()->mutable_document_id());
             return r;
         },
         404, nullptr, 0},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        const std::string before = stored();
        ASSERT_FALSE(before.empty());
        const auto events = model().events(DemoModel::DemoUserID).size();
        const auto answer = model().protocolRequest(refusal.make(seed, m_demo, m_signer));
        EXPECT_EQ(answer.reply.error_code(), refusal.envelope);
        if (refusal.entry) {
            EXPECT_EQ(refusal.entry(answer.reply), refusal.entryCode);
        }
        EXPECT_TRUE(answer.published.empty());
        EXPECT_EQ(model().events(DemoModel::DemoUserID).size(), events);
        EXPECT_EQ(stored(), before);
    }
}

// A file the server loses (the seed document's PDF) is gone for good, the
// document still naming it: its check, download address and deletion answer
// 404, and a server started again on the same state does not hold it.
TEST_F(DemoServerRequestsTest, ALostFileIsGoneForGoodWhileItsDocumentNamesIt)
{
    const Object::ID seed = model().seedDocument();
    Object::ID pdf;
    const auto document = model().document(seed);
    ASSERT_TRUE(document);
    for (const auto& field : document->message.fields())
        if (field.has_file_id())
            pdf = CQ::idFromProto(field.file_id());
    ASSERT_TRUE(model().file(pdf));

    EXPECT_TRUE(model().loseFile(pdf));
    EXPECT_FALSE(model().loseFile(pdf));
    EXPECT_FALSE(model().file(pdf));
    const auto name = [&](auto* entry) {
        CQ::idToProto(pdf, *entry->mutable_file_id());
        CQ::idToProto(seed, *entry->mutable_document_id());
    };
    const auto fileRequest = [&](corequill::MessageType type) {
        Request r = request(type, m_demo);
        if (type == corequill::CQ_FILE_CHECK)
            name(r.mutable_file_check()->add_files());
        else if (type == corequill::CQ_FILE_DOWNLOAD)
            name(r.mutable_file_download()->add_files());
        else
            name(r.mutable_file_delete()->add_files());
        return model().protocolRequest(r).reply;
    };
    EXPECT_EQ(fileRequest(corequill::CQ_FILE_CHECK).file_check().files(0).error_code(), 404);
    EXPECT_EQ(fileRequest(corequill::CQ_FILE_DOWNLOAD).file_download().files(0).error_code(), 404);
    EXPECT_EQ(fileRequest(corequill::CQ_FILE_DELETE).file_delete().files(0).error_code(), 404);
    EXPECT_TRUE(model().document(seed));

    m_server.reset();
    m_server.emplace(DemoServer::Options{m_state.path(), false, false});
    EXPECT_FALSE(model().file(pdf));
    EXPECT_TRUE(model().inconsistencies().empty());
}

// The author sends the seed document to the second account and, in some
// rows, to a guest invited by e-mail after it, with or without a sign order.
// Whoever's turn it is gets it unread, a later signer in the order waits;
// the second account finishing its turn hands the turn on, or completes the
// document when it was the last signer, and may not finish twice.
TEST_F(DemoServerRequestsTest, SigningTurnsFollowTheSignOrder)
{
    using Status = corequill::DocUserStatus;
    struct Case
    {
        const char* name;
        std::int32_t signOrder;
        bool guest;
        Status guestAfterSending;
        corequill::DocumentState stateAfterSigner;
        Status guestAfterSigner;
    };
    const Case cases[] = {
        {"one signer", 0, false, {}, corequill::STATE_COMPLETED, {}},
        {"two signers, no order", 0, true, corequill::Status_Unread, corequill::STATE_SIGNING,
         corequill::Status_Unread},
        {"two signers in order", 1, true, corequill::Status_Waiting, corequill::STATE_SIGNING,
         corequill::Status_Unread},
    };
    const std::string guest = "guest@example.test";
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        m_server.reset();
        m_server.emplace(DemoServer::Options{m_state.path(), true, false});
        m_demo = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword);
        m_signer = signIn(DemoModel::SignerLogin, DemoModel::SignerPassword);
        const Object::ID seed = model().seedDocument();
        const auto statusOf = [&](std::int64_t userID, const std::string& email) -> int {
            const auto document = model().document(seed);
            for (const auto& user : document->message.participants())
                if (userID != 0 ? user.user_id() == userID : user.email() == email)
                    return user.status();
            return corequill::Status_Unknown;
        };
        const auto switchState = [&](const std::string& session) {
            Request r = request(corequill::CQ_DOCUMENT_SWITCH_STATE, session);
            CQ::idToProto(seed, *r.mutable_document_switch_state()->mutable_document_id());
            return model().protocolRequest(r).reply.error_code();
        };

        Request invite = CQ::Test::DemoRequests::signerInvite(seed, m_demo);
        if (row.guest) {
            auto* invited = invite.mutable_document_user_invite()->add_users();
            invited->set_email(guest);
            invited->set_user_role(corequill::Role_Signer);
            invited->set_encryption_key("plain-key-for-the-guest");
        }
        ASSERT_EQ(model().protocolRequest(invite).reply.error_code(), 200);
        Request order = request(corequill::CQ_DOCUMENT_SIGN_ORDER, m_demo);
        CQ::idToProto(seed, *order.mutable_document_sign_order()->mutable_document_id());
        order.mutable_document_sign_order()->set_sign_order(row.signOrder);
        ASSERT_EQ(model().protocolRequest(order).reply.error_code(), 200);

        ASSERT_EQ(switchState(m_demo), 200);
        EXPECT_EQ(model().document(seed)->message.state(), corequill::STATE_SIGNING);
        EXPECT_EQ(statusOf(DemoModel::SignerUserID, {}), corequill::Status_Unread);
        if (row.guest) {
            EXPECT_EQ(statusOf(0, guest), row.guestAfterSending);
        }

        ASSERT_EQ(switchState(m_signer), 200);
        EXPECT_EQ(model().document(seed)->message.state(), row.stateAfterSigner);
        EXPECT_EQ(statusOf(DemoModel::SignerUserID, {}), corequill::Status_Sent);
        if (row.guest) {
            EXPECT_EQ(statusOf(0, guest), row.guestAfterSigner);
        }
        EXPECT_EQ(switchState(m_signer), 403);
    }
}

// Through the kernel's own clients, signed in as the second account: an
// unknown document is described as nothing, an unknown file is not present
// and has no address, and the refusals reached the server as requests.
TEST(DemoServerKernelRequestsTest, KernelClientsSeeMissingObjects)
{
    TempFolder state;
    DemoServer server({state.path()});
    ASSERT_EQ(CQ::Session::init(server.sessionConfig()), Result::Ok);
    ASSERT_EQ(CQ::TLAuthSession::login(DemoModel::SignerLogin, DemoModel::SignerPassword), 0);
    ASSERT_TRUE(server.signedInAndIdle());
    const auto stored = [&] {
        EXPECT_TRUE(server.model().flush());
        return CQ::FileSystem::readWholeFile(server.state().modelPath()).value_or("");
    };
    const std::string before = stored();

    const auto kernel = CQ::ProtoKernel::getInstance();
    const std::size_t described = server.servers().requestsOf(corequill::CQ_DOCUMENT_INFO);
    EXPECT_EQ(kernel->documentInfo(server.model().seedDocument()), nullptr);
    EXPECT_EQ(kernel->documentInfo(kUnknown), nullptr);
    EXPECT_EQ(server.servers().requestsOf(corequill::CQ_DOCUMENT_INFO), described + 2);
    EXPECT_EQ(kernel->checkFile(kUnknown, kUnknown), (CQ::FileCheck{false, ""}));
    EXPECT_EQ(server.servers().requestsOf(corequill::CQ_FILE_CHECK), 1U);
    EXPECT_EQ(stored(), before);
}
