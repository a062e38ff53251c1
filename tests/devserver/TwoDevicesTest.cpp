// Two devices of one account, or a sender and a recipient, in two processes,
// meeting through the development server: device A is tests/shell/SecondDevice
// signed in through the server's profile, device B this process's kernel.
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "session/Session.h"
#include "session/TLAuthSession.h"
#include "support/DemoServer.h"
#include "support/FileServer.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"
#include "support/TestDocuments.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Object;
using CQ::Result;
using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::TempFolder;

constexpr std::int32_t kPdfField = 6;

std::string md5Hex(const std::string& bytes)
{
    std::istringstream stream(bytes);
    return CQ::Crypto::md5HexOfStream(stream);
}

// Who device B is, and whether it signed in once before device A sent.
struct Device
{
    const char* name;
    const char* login;
    const char* password;
    std::int64_t accountID;
    bool signedInBefore;
};

void PrintTo(const Device& device, std::ostream* out)
{
    *out << device.name;
}

class TwoDevicesFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server.emplace(DemoServer::Options{m_state.path()});
        m_profile = m_state / "profile.json";
        m_server->writeProfile(m_profile);
    }

    void TearDown() override
    {
        (void)CQ::TLAuthSession::logout();
        m_server.reset();
    }

    DemoServer& server() { return *m_server; }

    // SecondDevice signed in as `login` with its data in `folder`, performing
    // `action`; its output.
    std::optional<CQ::Test::ProgramOutput> runSecondDevice(const char* login, const char* password,
                                                           const TempFolder& folder, const char* deviceID,
                                                           const std::vector<std::string>& action)
    {
        std::vector<std::string> arguments{
            CQ_SECOND_DEVICE, "--profile", m_profile,     "--login",     login,   "--password",
            password,         "--data",    folder.path(), "--device-id", deviceID};
        arguments.insert(arguments.end(), action.begin(), action.end());
        return CQ::Test::runProgram(arguments);
    }

    // Device A: SecondDevice as the demo account, sending the three-page
    // PDF to the second account; its output.
    std::optional<CQ::Test::ProgramOutput> sendFromDeviceA()
    {
        return runSecondDevice(
            DemoModel::DemoLogin, DemoModel::DemoPassword, m_deviceA, "device-a",
            {"send", "--pdf", CQ::Test::testDocumentPath("three-pages.pdf"), "--to", DemoModel::SignerLogin});
    }

    // The document a successful SecondDevice run names ("done <id>"); zero
    // when it names none.
    static Object::ID doneDocument(const std::string& output)
    {
        const std::string prefix = "done ";
        const auto at = output.rfind(prefix);
        if (at == std::string::npos)
            return {};
        return Object::ID::fromString(output.substr(at + prefix.size(), 32));
    }

    static std::shared_ptr<CQ::DocumentImpl> localDocument(const Object::ID& id)
    {
        std::vector<Object::ID> ids;
        const auto manager = CQ::DocumentManagerImpl::getInstance();
        if (manager->getDocumentIDs(ids) != Result::Ok)
            return nullptr;
        for (const Object::ID& listed : ids) {
            std::shared_ptr<CQ::DocumentImpl> document;
            if (listed == id && manager->getDocumentImpl(id, document) == Result::Ok)
                return document;
        }
        return nullptr;
    }

    TempFolder m_state;
    TempFolder m_kernel;
    TempFolder m_deviceA;
    std::string m_profile;
    std::optional<DemoServer> m_server;
};

class TwoDevicesTest : public TwoDevicesFixture, public ::testing::WithParamInterface<Device>
{};

using SigningAcrossDevicesTest = TwoDevicesFixture;

// Device A creates a document from a PDF, invites the second account as its
// signer and sends it. The server stores it (author, state, signer, PDF
// field), the file storage verified its upload and holds the bytes the model
// names, and device B (the same account by pull after an earlier sign-in, or
// the recipient on its first load) lists it with its name and state.
TEST_P(TwoDevicesTest, DocumentSentByOneDeviceReachesTheOther)
{
    const Device& deviceB = GetParam();
    ASSERT_EQ(CQ::Session::init(m_server->sessionConfig(m_kernel.path())), Result::Ok);
    if (deviceB.signedInBefore) {
        ASSERT_EQ(CQ::TLAuthSession::login(deviceB.login, deviceB.password), 0);
        ASSERT_TRUE(server().signedInAndIdle());
        (void)CQ::TLAuthSession::logout();
    }

    const auto sent = sendFromDeviceA();
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->exitCode, 0) << sent->output;
    const Object::ID id = doneDocument(sent->output);
    ASSERT_FALSE(id.isZero()) << sent->output;

    const auto stored = server().model().document(id);
    ASSERT_TRUE(stored) << sent->output;
    EXPECT_EQ(stored->authorID, DemoModel::DemoUserID);
    EXPECT_EQ(stored->message.state(), 1);
    bool signerInvited = false;
    for (const auto& participant : stored->message.participants())
        signerInvited =
            signerInvited || (participant.user_id() == DemoModel::SignerUserID && participant.role() == 3);
    EXPECT_TRUE(signerInvited);
    Object::ID pdf;
    for (const auto& field : stored->message.fields())
        if (field.field_type() == kPdfField)
            pdf = CQ::idFromProto(field.file_id());
    ASSERT_FALSE(pdf.isZero());

    const auto file = server().model().file(pdf);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->documentID, id);
    bool verified = false;
    for (const auto& exchange : server().servers().storage().http().exchanges()) {
        if (exchange.request.method == "PUT" &&
            exchange.request.path == CQ::Test::FileServer::uploadPath(pdf)) {
            verified = exchange.status == 200;
            EXPECT_EQ(file->hash, md5Hex(exchange.request.body));
            EXPECT_EQ(file->size, static_cast<std::int64_t>(exchange.request.body.size()));
        }
    }
    EXPECT_TRUE(verified);

    const std::size_t pullsBefore = server().servers().requestsOf(corequill::CQ_EVENTS_LIST);
    ASSERT_EQ(CQ::Session::init(m_server->sessionConfig(m_kernel.path())), Result::Ok);
    ASSERT_EQ(CQ::TLAuthSession::login(deviceB.login, deviceB.password), 0);
    ASSERT_TRUE(server().signedInAndIdle());
    EXPECT_EQ(CQ::Session::isKnownUser(), deviceB.signedInBefore);
    const auto document = localDocument(id);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->getName(), "three-pages");
    EXPECT_EQ(document->getState(), 1);
    if (deviceB.signedInBefore) {
        // Device B's own log carried the creation, and B asked for it.
        EXPECT_GT(server().servers().requestsOf(corequill::CQ_EVENTS_LIST), pullsBefore);
        bool announced = false;
        for (const auto& event : server().model().events(deviceB.accountID))
            announced = announced || (event.event_type() == CQ::ServerEventType::DocumentCreated &&
                                      CQ::idFromProto(event.document_id()) == id);
        EXPECT_TRUE(announced);
    }
}

// Device A sends the PDF to the second account; the signer's own device,
// another process, fills its signature field and finishes its turn. The
// server's document is completed with the signer's status sent, and the
// author's device B, signing in afterwards, lists it as completed.
TEST_F(SigningAcrossDevicesTest, SignerFinishingOnTheirDeviceCompletesTheDocumentForTheAuthor)
{
    const auto sent = sendFromDeviceA();
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->exitCode, 0) << sent->output;
    const Object::ID id = doneDocument(sent->output);
    ASSERT_FALSE(id.isZero()) << sent->output;

    TempFolder signerDevice;
    const auto signedOff = runSecondDevice(DemoModel::SignerLogin, DemoModel::SignerPassword, signerDevice,
                                           "signer-device", {"sign", "--name", "three-pages"});
    ASSERT_TRUE(signedOff);
    ASSERT_EQ(signedOff->exitCode, 0) << signedOff->output;
    EXPECT_EQ(doneDocument(signedOff->output), id) << signedOff->output;

    const auto stored = server().model().document(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->message.state(), corequill::STATE_COMPLETED);
    bool signerSent = false;
    for (const auto& participant : stored->message.participants())
        signerSent = signerSent || (participant.user_id() == DemoModel::SignerUserID &&
                                    participant.status() == corequill::Status_Sent);
    EXPECT_TRUE(signerSent);

    ASSERT_EQ(CQ::Session::init(m_server->sessionConfig(m_kernel.path())), Result::Ok);
    ASSERT_EQ(CQ::TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword), 0);
    ASSERT_TRUE(server().signedInAndIdle());
    const auto document = localDocument(id);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->getState(), static_cast<std::uint32_t>(corequill::STATE_COMPLETED));
}

INSTANTIATE_TEST_SUITE_P(Devices, TwoDevicesTest,
                         ::testing::Values(Device{"SameAccountByPull", DemoModel::DemoLogin,
                                                  DemoModel::DemoPassword, DemoModel::DemoUserID, true},
                                           Device{"RecipientFirstLoad", DemoModel::SignerLogin,
                                                  DemoModel::SignerPassword, DemoModel::SignerUserID, false}),
                         [](const ::testing::TestParamInfo<Device>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
