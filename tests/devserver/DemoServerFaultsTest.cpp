// The development server's faults as its clients meet them: the kernel's own
// clients of each peer see the real failure, the operation happened or not
// as the kind says, a restart comes back on the same ports with its model,
// and the model holds together after a run of faults.
#include "files/HttpFileTransfer.h"
#include "foundation/FileSystem.h"
#include "protocol/AsioRPCTransport.h"
#include "protocol/HttpRequest.h"
#include "protocol/operations/ProtoKernel.h"
#include "session/Session.h"
#include "session/TLAuthSession.h"
#include "support/DemoServer.h"
#include "support/Eventually.h"
#include "support/FaultPlan.h"
#include "support/TempFolder.h"
#include "support/TestCA.h"

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Result;
using CQ::Test::AccountServers;
using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::eventually;
using CQ::Test::FaultKind;
using CQ::Test::FaultPlan;
using CQ::Test::FaultSite;
using CQ::Test::TempFolder;
using namespace std::chrono_literals;

constexpr const char* kStoredPath = "/faults/probe.bin";
constexpr const char* kStoredBytes = "the bytes the file storage holds for this test";

// What a client got: an answer (with the status it carried) or none.
struct Outcome
{
    bool answered = false;
    int status = 0;
};

class DemoServerFaultsTest : public ::testing::Test
{
protected:
    DemoServer& start(std::shared_ptr<FaultPlan> plan)
    {
        return start(std::move(plan), DemoServer::Options{m_state.path(), false, false});
    }

    DemoServer& start(std::shared_ptr<FaultPlan> plan, DemoServer::Options options)
    {
        m_server.reset();
        options.faults = std::move(plan);
        m_server.emplace(options);
        m_server->servers().storage().setFile(kStoredPath, kStoredBytes);
        const auto answer = m_server->model().accountAction({{"action", "login"},
                                                             {"login", DemoModel::DemoLogin},
                                                             {"password", DemoModel::DemoPassword},
                                                             {"deviceid", "faults-device"}});
        m_session = answer.body.value("session", std::string());
        EXPECT_FALSE(m_session.empty());
        return *m_server;
    }

    // The kernel's signed JSON client: the demo account's names.
    Outcome renameAccount(const std::string& firstName)
    {
        CQ::HttpRequest request;
        request.url = m_server->serviceSettings().accountServiceURL;
        request.caPath = m_server->state().caPath();
        request.settings.timeLimit = 10s;
        const CQ::HttpReply reply = request.putJson({{"action", "changeuserflname"},
                                                     {"session", m_session},
                                                     {"firstname", firstName},
                                                     {"lastname", "Faults"},
                                                     {"company", "Test"}});
        const auto body = nlohmann::json::parse(reply.body, nullptr, false);
        return {reply.code == 0, body.is_object() ? body.value("response", 0) : 0};
    }

    // The kernel's request channel transport: the document list.
    Outcome listDocuments()
    {
        const CQ::Endpoint endpoint = m_server->servers().protocolEndpoint();
        const auto transport =
            CQ::AsioRPCTransport::create(endpoint.address, endpoint.port,
                                         CQ::Test::TestCA::shared().folder() + "/", CQ::Test::scaled(10s));
        if (transport->connect() != CQ::AsioRPCTransport::ResultDone)
            return {};
        corequill::CoreQuillRequest request;
        request.set_message_type(corequill::CQ_DOCUMENT_ID_LIST);
        request.set_session_id(m_session);
        request.mutable_document_id_list()->set_document_type(corequill::TYPE_DOCUMENT);
        std::string bytes;
        if (transport->request(request.SerializeAsString(), bytes) != CQ::AsioRPCTransport::ResultDone)
            return {};
        corequill::CoreQuillResponse reply;
        return {reply.ParseFromString(bytes), reply.error_code()};
    }

    // The kernel's file transfer: a download from the file storage.
    Outcome download()
    {
        CQ::HttpFileTransfer transfer(m_server->state().caPath(), CQ::Test::scaled(10s));
        const std::string local = m_files.path() + "/download.bin";
        const bool done = transfer.download(local, m_server->servers().storage().url(kStoredPath));
        if (done) {
            EXPECT_EQ(CQ::FileSystem::readWholeFile(local).value_or(""), kStoredBytes);
        }
        // A refusal is an answer too; a cut body is none.
        const int status = static_cast<int>(transfer.lastStatus());
        return {done || (status != 0 && status != 200), status};
    }

    std::string firstName()
    {
        return m_server->model().account(DemoModel::DemoUserID).value_or(CQ::Test::DemoAccount{}).firstName;
    }

    TempFolder m_state;
    TempFolder m_files;
    std::optional<DemoServer> m_server;
    std::string m_session;
};

} // namespace

// Each kind at each request site, once (rate 1, one fault in all), as the
// kernel's client of that peer meets it: a 5xx in the peer's form and
// nothing done; a reply cut short with the change made; a late answer; a
// connection closed with nothing done, then the same address answering
// again after the restart.
TEST_F(DemoServerFaultsTest, EachFaultAsTheClientMeetsIt)
{
    const struct
    {
        FaultSite site;
        const char* operation;
    } sites[] = {
        {FaultSite::Account, "account:changeuserflname"},
        {FaultSite::Protocol, "protocol:32"},
        {FaultSite::Storage, "storage:GET"},
    };
    const struct
    {
        FaultKind kind;
        Outcome expected;
        // For the account site: whether the change was made.
        bool happened;
    } kinds[] = {
        {FaultKind::ServerError, {true, 500}, false},
        {FaultKind::DropReply, {false, 0}, true},
        {FaultKind::Stall, {true, 200}, true},
        {FaultKind::Restart, {false, 0}, false},
    };
    int round = 0;
    for (const auto& site : sites) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(site.operation) + " " + FaultPlan::name(kind.kind));
            FaultPlan::Options options;
            options.rate = 1;
            options.kinds = {kind.kind};
            options.operations = {site.operation};
            options.maxStall = 300ms;
            options.limit = 1;
            const auto plan = std::make_shared<FaultPlan>(options);
            DemoServer& server = start(plan);
            const std::string name = "Round" + std::to_string(++round);
            const auto call = [&] {
                switch (site.site) {
                case FaultSite::Account:
                    return renameAccount(name);
                case FaultSite::Protocol:
                    return listDocuments();
                default:
                    return download();
                }
            };

            const Outcome outcome = call();
            EXPECT_EQ(plan->injected(kind.kind), 1U);
            EXPECT_EQ(outcome.answered, kind.expected.answered);
            // A cut download heard its status line; the others heard nothing.
            const bool cutDownload = site.site == FaultSite::Storage && kind.kind == FaultKind::DropReply;
            EXPECT_EQ(outcome.status, cutDownload ? 200 : kind.expected.status);
            if (site.site == FaultSite::Account) {
                EXPECT_EQ(firstName() == name, kind.happened);
            }
            if (kind.kind == FaultKind::Restart) {
                ASSERT_TRUE(eventually([&] { return server.restarts() == 1; }));
                const Outcome again = call();
                EXPECT_TRUE(again.answered);
                EXPECT_EQ(again.status, 200);
            }
            EXPECT_TRUE(server.model().inconsistencies().empty());
        }
    }
}

// Under a signed-in kernel: a push tick closes its stream and the kernel
// subscribes again; a restart keeps the ports, the sessions and the model,
// and the kernel subscribes again and is answered on the same channel.
TEST_F(DemoServerFaultsTest, PushStreamClosedAndRestartUnderASignedInKernel)
{
    FaultPlan::Options options;
    options.rate = 1;
    options.kinds = {FaultKind::ClosePush};
    options.operations = {"push:tick"};
    options.limit = 1;
    const auto plan = std::make_shared<FaultPlan>(options);
    TempFolder kernel;
    DemoServer::Options serverOptions{m_state.path()};
    serverOptions.heartbeat = 100ms;
    serverOptions.faults = plan;
    DemoServer server(serverOptions);
    ASSERT_EQ(CQ::Session::init(server.sessionConfig(kernel.path())), Result::Ok);
    ASSERT_EQ(CQ::TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword), 0);
    ASSERT_TRUE(server.signedInAndIdle());

    auto& push = server.servers().push();
    ASSERT_TRUE(push.waitUntil([&] { return plan->injected(FaultKind::ClosePush) == 1; }));
    ASSERT_TRUE(push.waitUntil([&] { return push.subscriptions().size() >= 2 && push.openStreams() == 1; }))
        << push.subscriptions().size() << " " << push.openStreams();

    const auto protocolPort = server.servers().protocolEndpoint().port;
    const auto pushPort = server.servers().pushEndpoint().port;
    const auto accountsURL = server.serviceSettings().accountServiceURL;
    const auto model = server.model().toJson();
    const std::size_t subscribed = push.subscriptions().size();
    ASSERT_TRUE(server.restart());
    EXPECT_EQ(server.servers().protocolEndpoint().port, protocolPort);
    EXPECT_EQ(server.servers().pushEndpoint().port, pushPort);
    EXPECT_EQ(server.serviceSettings().accountServiceURL, accountsURL);
    EXPECT_EQ(server.model().toJson(), model);
    ASSERT_TRUE(
        push.waitUntil([&] { return push.subscriptions().size() > subscribed && push.openStreams() == 1; }));
    std::vector<corequill::EventListResponse::EventInfo> events;
    EXPECT_EQ(CQ::ProtoKernel::getInstance()->eventList(0, 10, events), CQ::ReplyStatus::Ok);
    EXPECT_TRUE(server.model().inconsistencies().empty());
}

// A run of every kind at a high rate against the account service and the
// protocol: the model stays consistent (its own check, the stored model
// included), in this server and in the next one on the same state.
TEST_F(DemoServerFaultsTest, ModelHoldsTogetherAfterFaults)
{
    FaultPlan::Options options;
    options.seed = 11;
    options.rate = 0.4;
    options.maxStall = 50ms;
    options.operations = {"account:changeuserflname", "protocol:32", "storage:GET"};
    const auto plan = std::make_shared<FaultPlan>(options);
    DemoServer& server = start(plan);
    for (int i = 0; i < 40; ++i) {
        // A restart asked for is waited out, so that each call meets a server.
        (void)renameAccount("Name" + std::to_string(i));
        (void)listDocuments();
        (void)download();
        ASSERT_TRUE(eventually([&] { return server.restarts() >= plan->injected(FaultKind::Restart); }));
    }
    const auto counts = plan->injected();
    for (std::size_t kind = 0; kind < CQ::Test::kFaultKindCount; ++kind) {
        if (static_cast<FaultKind>(kind) != FaultKind::ClosePush) {
            EXPECT_GT(counts[kind], 0U) << FaultPlan::name(static_cast<FaultKind>(kind));
        }
    }
    const auto found = server.model().inconsistencies();
    EXPECT_TRUE(found.empty()) << (found.empty() ? "" : found.front());
    m_server.reset();

    DemoServer again(DemoServer::Options{m_state.path(), false, false});
    EXPECT_TRUE(again.model().inconsistencies().empty());
}

// While the server is down between a restart's stop and its return, its
// ports stay its own: another program's bind is refused (the kernel hands
// them to no outgoing connection either), a client's connection is refused
// as by a server that is gone, and every peer comes back on its port.
TEST_F(DemoServerFaultsTest, WhileDownItsPortsAreRefusedToOtherPrograms)
{
    std::vector<std::uint16_t> ports;
    std::vector<std::string> whileDown;
    m_server.reset();
    DemoServer::Options options{m_state.path(), false, false};
    options.whileRestarting = [&] {
        asio::io_context io;
        for (const std::uint16_t port : ports) {
            const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
            // As a server of another program would listen: connections
            // closed on the port may linger, so it allows reuse.
            asio::ip::tcp::acceptor squatter(io, endpoint.protocol());
            squatter.set_option(asio::socket_base::reuse_address(true));
            std::error_code bound;
            squatter.bind(endpoint, bound);
            asio::ip::tcp::socket client(io);
            std::error_code connected;
            client.connect(endpoint, connected);
            whileDown.push_back(std::to_string(port) + ": bind " + bound.message() + ", connect " +
                                connected.message());
        }
    };
    DemoServer& server = start(nullptr, options);
    AccountServers& peers = server.servers();
    ports = {peers.protocol().server().port(), peers.storage().http().server().port(),
             peers.push().server().port(), peers.accounts().http().server().port()};
    ASSERT_EQ(renameAccount("Before").status, 200);

    ASSERT_TRUE(server.restart()) << server.restartFailure();
    ASSERT_EQ(whileDown.size(), ports.size());
    const std::string refused = ": bind " + std::make_error_code(std::errc::address_in_use).message() +
                                ", connect " + std::make_error_code(std::errc::connection_refused).message();
    for (std::size_t i = 0; i < ports.size(); ++i)
        EXPECT_EQ(whileDown[i], std::to_string(ports[i]) + refused);
    EXPECT_EQ(renameAccount("After").status, 200);
    EXPECT_TRUE(listDocuments().answered);
    EXPECT_EQ(server.restartFailure(), "");
}

// A device that lost the server: its account actions and protocol messages
// get no answer and do not happen (at once, or held first), while another
// device of the same account is answered; once it has the server again it
// is answered as before.
TEST_F(DemoServerFaultsTest, ADeviceWithoutTheServerGetsNoAnswerUntilItHasItAgain)
{
    for (const CQ::Test::Outage outage : {CQ::Test::Outage::Refused, CQ::Test::Outage::Stalled}) {
        SCOPED_TRACE(outage == CQ::Test::Outage::Refused ? "refused" : "stalled");
        DemoServer::Options options{m_state.path(), false, false};
        options.outageHold = 200ms;
        DemoServer& server = start(nullptr, options);
        const std::string ownSession = m_session;
        const auto other = server.model().accountAction({{"action", "login"},
                                                         {"login", DemoModel::DemoLogin},
                                                         {"password", DemoModel::DemoPassword},
                                                         {"deviceid", "other-device"}});
        const std::string otherSession = other.body.value("session", std::string());
        ASSERT_FALSE(otherSession.empty());

        server.cutOff("faults-device", outage);
        const Outcome renamed = renameAccount("Offline");
        EXPECT_FALSE(renamed.answered);
        EXPECT_NE(firstName(), "Offline");
        EXPECT_FALSE(listDocuments().answered);
        EXPECT_EQ(server.outageRequests(), 2U);
        // The same account on another device.
        m_session = otherSession;
        EXPECT_TRUE(renameAccount("Elsewhere").answered);
        EXPECT_EQ(firstName(), "Elsewhere");
        EXPECT_TRUE(listDocuments().answered);

        server.reconnect("faults-device");
        m_session = ownSession;
        const Outcome back = renameAccount("Back");
        EXPECT_TRUE(back.answered);
        EXPECT_EQ(back.status, 200);
        EXPECT_EQ(firstName(), "Back");
        EXPECT_EQ(listDocuments().status, 200);
        EXPECT_EQ(server.outageRequests(), 2U);
    }
}
