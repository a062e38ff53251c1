// Where the protocol leaves a server's answer open, the kernel converges
// with each answer the development server can give (its answer modes): a
// creation sent again after its answer was lost, a change of a participant
// another device took off the document, and priorities the server numbers
// in order of invitation.
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "protocol/ProtoConversions.h"
#include "protocol/operations/ProtoKernel.h"
#include "session/Session.h"
#include "session/TLAuthSession.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/DemoRequests.h"
#include "support/DemoServer.h"
#include "support/Eventually.h"
#include "support/FaultPlan.h"
#include "support/PumpIdle.h"
#include "support/TempFolder.h"
#include "support/TestDocuments.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::DocumentParticipant;
using CQ::Object;
using CQ::Result;
using CQ::Test::AnswerMode;
using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::eventually;
using CQ::Test::FaultKind;
using CQ::Test::FaultPlan;
using CQ::Test::TempFolder;
using namespace std::chrono_literals;

constexpr const char* kLockedPassword = "secret";

// The field of `type` the server's document holds; null when none.
const corequill::DocumentField* serverField(const corequill::Document& document, corequill::FieldType type)
{
    for (const auto& field : document.fields()) {
        if (field.field_type() == type)
            return &field;
    }
    return nullptr;
}

struct Answers
{
    const char* name;
    std::set<AnswerMode> modes;
};

void PrintTo(const Answers& answers, std::ostream* out)
{
    *out << answers.name;
}

class OpenAnswersTest : public ::testing::TestWithParam<Answers>
{
protected:
    void TearDown() override
    {
        (void)CQ::TLAuthSession::logout();
        m_server.reset();
    }

    // The server with `plan`, the kernel signed in as the demo account.
    // `beforeAnswer` runs as each protocol message reaches the server.
    void signIn(FaultPlan::Options plan,
                std::function<void(const corequill::CoreQuillRequest&)> beforeAnswer = {})
    {
        plan.answers = GetParam().modes;
        DemoServer::Options options{m_state.path()};
        options.faults = std::make_shared<FaultPlan>(plan);
        options.beforeProtocolAnswer = std::move(beforeAnswer);
        m_server.emplace(options);
        ASSERT_EQ(CQ::Session::init(m_server->sessionConfig(m_kernel.path())), Result::Ok);
        ASSERT_EQ(CQ::TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword), 0);
        ASSERT_TRUE(m_server->signedInAndIdle());
    }

    static bool pumpIdle() { return eventually(CQ::Test::pumpIsIdle, 30s); }

    std::size_t requestsOf(int type) { return m_server->servers().requestsOf(type); }

    // Whether the server's copy of `id` lists `email`.
    bool onServer(const Object::ID& id, const std::string& email)
    {
        const auto stored = m_server->model().document(id);
        if (!stored)
            return false;
        const auto& entries = stored->message.participants();
        return std::any_of(entries.begin(), entries.end(),
                           [&email](const corequill::DocumentUser& entry) { return entry.email() == email; });
    }

    // A new document of this device with `emails` invited as signers, all
    // of them on the server's copy; its participants here.
    std::shared_ptr<CQ::DocumentParticipantManagerImpl> documentWith(const std::vector<std::string>& emails,
                                                                     Object::ID& id)
    {
        if (CQ::DocumentManager::getInstance()->createDocument(
                {CQ::Test::testDocumentPath("three-pages.pdf"), {}}, 3, Object::ID(), id) != Result::Ok)
            return nullptr;
        std::shared_ptr<CQ::DocumentImpl> local;
        if (CQ::DocumentManagerImpl::getInstance()->getDocumentImpl(id, local) != Result::Ok)
            return nullptr;
        const auto participants = local->getParticipantManagerImpl();
        for (const std::string& email : emails) {
            DocumentParticipant invited;
            invited.id = DocumentParticipant::ID::fromEmail(email);
            invited.role = DocumentParticipant::RoleSigner;
            if (participants->inviteParticipant(invited) != Result::Ok)
                return nullptr;
        }
        const bool reached = eventually([&] {
            return std::all_of(emails.begin(), emails.end(),
                               [&](const std::string& email) { return onServer(id, email); });
        });
        return reached && pumpIdle() ? participants : nullptr;
    }

    // This device's change of `email`'s colour, its request sent and the
    // pump idle again; the entry as changed in `changed`.
    bool recolour(CQ::DocumentParticipantManagerImpl& participants, const std::string& email,
                  DocumentParticipant& changed)
    {
        const std::size_t updatesBefore = requestsOf(corequill::CQ_DOCUMENT_USER_UPDATE);
        if (participants.getParticipant(DocumentParticipant::ID::fromEmail(email), changed) != Result::Ok)
            return false;
        changed.color = CQ::Color::fromArgb(changed.color.argb() == 0xFF204060 ? 0xFF604020 : 0xFF204060);
        return participants.changeParticipant(changed) == Result::Ok &&
               eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_USER_UPDATE) > updatesBefore; }) &&
               pumpIdle();
    }

    // A session of the demo account on another device.
    std::string otherDevice()
    {
        const auto login = m_server->model().accountAction({{"action", "login"},
                                                            {"login", DemoModel::DemoLogin},
                                                            {"password", DemoModel::DemoPassword},
                                                            {"deviceid", "device-b"}});
        return login.body.value("session", std::string());
    }

    // The request of `session` that takes `email` off document `id`.
    static corequill::CoreQuillRequest removal(const std::string& session, const Object::ID& id,
                                               const std::string& email)
    {
        auto request = CQ::Test::DemoRequests::request(corequill::CQ_DOCUMENT_USER_DELETE, session);
        CQ::idToProto(id, *request.mutable_document_user_delete()->mutable_document_id());
        request.mutable_document_user_delete()->add_email(email);
        return request;
    }

    // `email` taken off document `id` in `session`; the entry's status.
    int removeIn(const std::string& session, const Object::ID& id, const std::string& email)
    {
        const auto answer =
            m_server->protocolRequest(removal(session, id, email)).reply.document_user_delete();
        return answer.delete_statuses_size() == 1 ? answer.delete_statuses(0).error_code() : -1;
    }

    // This device changes the colour of a signer of its document; as the
    // server takes the change, another device takes the signer off. The
    // removal's events go out on the push streams at once, or (`late`) only
    // after this device's pull has read them and what followed. This device
    // then holds the signer as the server does.
    void changeCrossingRemoval(bool late)
    {
        const std::string signer = "ann@example.test";
        // Taken off after the crossing: once this device has applied that, it
        // has met what the push channel brought before.
        const std::string marker = "bob@example.test";
        struct Crossing
        {
            std::atomic<bool> armed{false};
            std::string session;
            corequill::CoreQuillRequest removal;
            // The removal's events, held back from the push streams (late).
            std::mutex mutex;
            std::vector<DemoModel::Published> unsent;
        };
        const auto crossing = std::make_shared<Crossing>();
        FaultPlan::Options plan;
        plan.rate = 0;
        ASSERT_NO_FATAL_FAILURE(
            signIn(plan, [this, crossing, late](const corequill::CoreQuillRequest& request) {
                if (request.message_type() != corequill::CQ_DOCUMENT_USER_UPDATE ||
                    !crossing->armed.exchange(false))
                    return;
                if (!late) {
                    (void)m_server->protocolRequest(crossing->removal);
                    return;
                }
                auto published = m_server->model().protocolRequest(crossing->removal).published;
                const std::lock_guard lock(crossing->mutex);
                crossing->unsent = std::move(published);
            }));

        Object::ID id;
        const auto participants = documentWith({signer, marker}, id);
        ASSERT_TRUE(participants);
        // The invitations' echoes read: nothing of this device's is unanswered.
        CQ::ProtoEventer::getInstance()->pullLast();
        ASSERT_TRUE(pumpIdle());
        crossing->session = otherDevice();
        ASSERT_FALSE(crossing->session.empty());
        crossing->removal = removal(crossing->session, id, signer);
        crossing->armed.store(true);

        DocumentParticipant participant;
        ASSERT_TRUE(recolour(*participants, signer, participant));
        ASSERT_FALSE(crossing->armed.load());
        if (late) {
            // A pull reads the removal and what follows it; then the push
            // channel brings the removal.
            CQ::ProtoEventer::getInstance()->pullLast();
            ASSERT_TRUE(pumpIdle());
            const std::lock_guard lock(crossing->mutex);
            ASSERT_FALSE(crossing->unsent.empty());
            m_server->publish(crossing->unsent);
        }

        ASSERT_EQ(removeIn(crossing->session, id, marker), 200);
        ASSERT_TRUE(eventually([&] {
            DocumentParticipant gone;
            return participants->getParticipant(DocumentParticipant::ID::fromEmail(marker), gone) !=
                   Result::Ok;
        }));
        ASSERT_TRUE(pumpIdle());
        CQ::ProtoEventer::getInstance()->pullLast();
        ASSERT_TRUE(pumpIdle());

        const bool readded = GetParam().modes.count(AnswerMode::UpdateAddsRemovedParticipant) != 0;
        EXPECT_EQ(onServer(id, signer), readded);
        DocumentParticipant after;
        EXPECT_EQ(participants->getParticipant(participant.id, after) == Result::Ok, onServer(id, signer));
    }

    TempFolder m_state;
    TempFolder m_kernel;
    std::optional<DemoServer> m_server;
};

} // namespace

// The first answer to a document's creation is lost (the server created it).
// Sent again, the creation is answered as the first time did, or 408 (it
// exists already); either way the server's document ends holding what this
// device created: the PDF, its page count and password, the creation date,
// so that another device opening it gets the PDF.
TEST_P(OpenAnswersTest, ACreationWhoseAnswerWasLostReachesTheServerWithItsContent)
{
    FaultPlan::Options plan;
    plan.rate = 1;
    plan.kinds = {FaultKind::DropReply};
    plan.operations = {"protocol:" + std::to_string(corequill::CQ_DOCUMENT_CREATE)};
    plan.limit = 1;
    ASSERT_NO_FATAL_FAILURE(signIn(plan));

    Object::ID id;
    ASSERT_EQ(
        CQ::DocumentManager::getInstance()->createDocument(
            {CQ::Test::testDocumentPath("three-pages-locked.pdf"), kLockedPassword}, 3, Object::ID(), id),
        Result::Ok);
    ASSERT_TRUE(eventually([&] { return m_server->model().document(id).has_value(); }));
    // The lost answer left the creation queued: a later pass sends it again.
    ASSERT_TRUE(pumpIdle());
    CQ::ProtoEventer::getInstance()->pushAll();
    ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_CREATE) >= 2; }));
    ASSERT_TRUE(pumpIdle());

    std::shared_ptr<CQ::DocumentImpl> local;
    ASSERT_EQ(CQ::DocumentManagerImpl::getInstance()->getDocumentImpl(id, local), Result::Ok);
    const CQ::DocumentData data = local->data();
    const CQ::DocumentContentData content = local->getContentImpl()->data();
    ASSERT_FALSE(content.pdfFileID.isZero());

    const auto stored = m_server->model().document(id);
    ASSERT_TRUE(stored);
    const auto* pdf = serverField(stored->message, corequill::CONTENT_PDF);
    ASSERT_NE(pdf, nullptr);
    EXPECT_EQ(CQ::idFromProto(pdf->file_id()), content.pdfFileID);
    const auto* pages = serverField(stored->message, corequill::CONTENT_PDF_PAGES);
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->integer_data(), 3);
    EXPECT_NE(serverField(stored->message, corequill::CONTENT_PDF_PWD), nullptr);
    const auto* created = serverField(stored->message, corequill::PROPERTY_CREATION_DATE);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->timestamp_data(), data.creationDate);
    ASSERT_TRUE(eventually([&] { return m_server->model().file(content.pdfFileID).has_value(); }));

    // What another device of the account reads of it.
    const auto described = CQ::ProtoKernel::getInstance()->documentInfo(id);
    ASSERT_TRUE(described);
    const CQ::DocumentContentData read = described->getContentImpl()->data();
    EXPECT_EQ(read.pdfFileID, content.pdfFileID);
    EXPECT_EQ(read.password, kLockedPassword);
    EXPECT_EQ(read.pageCount, 3);
    EXPECT_EQ(described->data().creationDate, data.creationDate);
}

// This device changed a participant, and the change waits (its request
// failed); another device of the account takes the participant off the
// document, and this device applies that. The change is not sent after it:
// a server that adds whoever an update names would bring the participant
// back (without a content key), while both devices hold them removed.
TEST_P(OpenAnswersTest, AQueuedChangeOfAParticipantRemovedElsewhereDoesNotBringThemBack)
{
    FaultPlan::Options plan;
    plan.rate = 0;
    plan.kinds = {FaultKind::ServerError};
    plan.operations = {"protocol:" + std::to_string(corequill::CQ_DOCUMENT_USER_UPDATE)};
    ASSERT_NO_FATAL_FAILURE(signIn(plan));
    const std::string signer = "ann@example.test";

    Object::ID id;
    const auto participants = documentWith({signer}, id);
    ASSERT_TRUE(participants);

    // The change's request fails: its row waits.
    m_server->faults()->setRate(1);
    DocumentParticipant participant;
    ASSERT_TRUE(recolour(*participants, signer, participant));

    // Another device takes the participant off; this device applies it.
    const std::string session = otherDevice();
    ASSERT_FALSE(session.empty());
    ASSERT_EQ(removeIn(session, id, signer), 200);
    CQ::ProtoEventer::getInstance()->pullLast();
    ASSERT_TRUE(eventually([&] {
        DocumentParticipant gone;
        return participants->getParticipant(participant.id, gone) != Result::Ok;
    }));
    ASSERT_TRUE(pumpIdle());

    // The server answers again; whatever is still queued goes out.
    m_server->faults()->setRate(0);
    CQ::ProtoEventer::getInstance()->pushAll();
    ASSERT_TRUE(pumpIdle());
    CQ::ProtoEventer::getInstance()->pullLast();
    ASSERT_TRUE(pumpIdle());
    EXPECT_FALSE(onServer(id, signer));
    DocumentParticipant after;
    EXPECT_NE(participants->getParticipant(participant.id, after), Result::Ok);
}

// This device's change of a participant reaches the server just after
// another device took them off the document, so the removal comes here over
// the push channel while the change waits for its answer or its echo. A
// server that refuses the change keeps the participant off; one that adds
// whoever an update names has them back. Either way this device ends holding
// what the server holds.
TEST_P(OpenAnswersTest, AChangeCrossingARemovalElsewhereEndsAsTheServerHasIt)
{
    ASSERT_NO_FATAL_FAILURE(changeCrossingRemoval(false));
}

// As above, but the push channel brings the other device's removal only
// after a pull has read it with this device's change, which the server
// ordered after it (and took as adding the participant back, where it adds
// whoever an update names). The late removal is older than what this device
// holds by then: it still ends holding what the server holds.
TEST_P(OpenAnswersTest, AChangeCrossingARemovalElsewhereWhosePushComesLateEndsAsTheServerHasIt)
{
    ASSERT_NO_FATAL_FAILURE(changeCrossingRemoval(true));
}

// Another device invites an observer, then a signer, and the server
// numbers them in order of invitation whatever the role (the observer 1,
// the signer 2), as a server that numbers priorities itself does and as
// that device then says too. This device, holding those numbers, invites a
// second signer: it goes after the first signer in the list shown here, in
// what this device stores (what it shows after a restart) and on the
// server, whose sign order follows its ranking.
TEST_P(OpenAnswersTest, ASignerInvitedAfterAnotherDevicesInvitationsIsRankedAsShown)
{
    FaultPlan::Options plan;
    plan.rate = 0;
    ASSERT_NO_FATAL_FAILURE(signIn(plan));
    Object::ID id;
    const auto participants = documentWith({}, id);
    ASSERT_TRUE(participants);
    ASSERT_TRUE(eventually([&] { return m_server->model().document(id).has_value(); }));
    const std::string session = otherDevice();
    ASSERT_FALSE(session.empty());

    const std::string watcher = "watcher@example.test";
    const std::string first = "ann@example.test";
    const std::string second = "bob@example.test";
    for (const auto& [email, role] :
         {std::pair{watcher, corequill::Role_Observe}, {first, corequill::Role_Signer}}) {
        auto invite = CQ::Test::DemoRequests::request(corequill::CQ_DOCUMENT_USER_INVITE, session);
        CQ::idToProto(id, *invite.mutable_document_user_invite()->mutable_document_id());
        auto* user = invite.mutable_document_user_invite()->add_users();
        user->set_email(email);
        user->set_user_role(role);
        user->set_encryption_key("plain-key");
        ASSERT_EQ(
            m_server->protocolRequest(invite).reply.document_user_invite().invite_statuses(0).error_code(),
            200);
    }
    // That device says each one's priority as the server numbered it.
    auto update = CQ::Test::DemoRequests::request(corequill::CQ_DOCUMENT_USER_UPDATE, session);
    CQ::idToProto(id, *update.mutable_document_user_update()->mutable_document_id());
    const auto numbered = m_server->model().document(id);
    for (const auto& entry : numbered->message.participants()) {
        if (entry.role() != corequill::Role_Author)
            *update.mutable_document_user_update()->add_user() = entry;
    }
    ASSERT_EQ(m_server->protocolRequest(update).reply.document_user_update().update_statuses_size(), 2);
    CQ::ProtoEventer::getInstance()->pullLast();
    ASSERT_TRUE(eventually([&] {
        DocumentParticipant entry;
        return participants->getParticipant(DocumentParticipant::ID::fromEmail(first), entry) == Result::Ok &&
               entry.priority == 2;
    }));
    ASSERT_TRUE(pumpIdle());

    DocumentParticipant invited;
    invited.id = DocumentParticipant::ID::fromEmail(second);
    invited.role = DocumentParticipant::RoleSigner;
    ASSERT_EQ(participants->inviteParticipant(invited), Result::Ok);
    ASSERT_TRUE(eventually([&] { return onServer(id, second); }));
    ASSERT_TRUE(pumpIdle());

    const auto signers = [](std::vector<DocumentParticipant> list) {
        std::vector<std::string> emails;
        for (const DocumentParticipant& entry : list) {
            if (entry.role == DocumentParticipant::RoleSigner)
                emails.push_back(entry.id.email);
        }
        return emails;
    };
    const std::vector<std::string> expected = {first, second};
    EXPECT_EQ(signers(participants->data().participants), expected);
    CQ::DocumentsStorage::Records records;
    ASSERT_EQ(CQ::Storage::getInstance()->documentsStorage()->loadDocument(id, records), Result::Ok);
    CQ::sortParticipants(records.participants.participants);
    EXPECT_EQ(signers(records.participants.participants), expected);
    std::vector<DocumentParticipant> ranked;
    const auto held = m_server->model().document(id);
    for (const auto& entry : held->message.participants()) {
        DocumentParticipant read;
        CQ::participantFromProto(entry, read);
        read.id = DocumentParticipant::ID::fromEmail(entry.email());
        ranked.push_back(read);
    }
    CQ::sortParticipants(ranked);
    EXPECT_EQ(signers(ranked), expected);
}

INSTANTIATE_TEST_SUITE_P(
    ServerAnswers, OpenAnswersTest,
    ::testing::Values(Answers{"own", {}},
                      Answers{"other",
                              {AnswerMode::RepeatedCreationPending, AnswerMode::UpdateAddsRemovedParticipant,
                               AnswerMode::InvitationOrderPriorities}}),
    [](const ::testing::TestParamInfo<Answers>& info) { return std::string(info.param.name); });
