// Stopping the development server while clients keep it busy: account
// actions, protocol requests and push streams in flight as it goes, in this
// process and as the quill-devserver program stopped by its signal.
#include "foundation/FileSystem.h"
#include "protocol/AsioRPCTransport.h"
#include "protocol/HttpRequest.h"
#include "protocol/NotificationReceiver.h"
#include "protocol/ReplyStatus.h"
#include "support/DemoServer.h"
#include "support/DemoState.h"
#include "support/Eventually.h"
#include "support/Loopback.h"
#include "support/PushPeer.h"
#include "support/TempFolder.h"
#include "support/TestCA.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

using CQ::AsioRPCTransport;
using CQ::Endpoint;
using CQ::HttpRequest;
using CQ::NotificationReceiver;
using CQ::Test::ChangeSignal;
using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::PushPeer;
using CQ::Test::TempFolder;
using CQ::Test::TestCA;
using Request = corequill::CoreQuillRequest;
using namespace std::chrono_literals;

// A bound on every client loop, whatever happens to the server.
constexpr int kMaxExchanges = 5000;
// Exchanges every client has finished before the server is stopped.
constexpr int kWarmExchanges = 3;
constexpr int kRefused = 503;

// Where a running server is and whom to trust.
struct Address
{
    std::string accountURL;
    Endpoint protocol;
    Endpoint push;
    std::string caBundle;
    // Holds rootCA.crt; ends with "/".
    std::string caFolder;
};

struct DeviceSessions
{
    std::string session;
    std::string eventSession;
};

// Clients of one server: two devices of the demo account signed in over the
// account service, each holding a push stream, two threads asking account
// actions and two sending protocol requests (an address-book update that
// publishes to the other device, and a document list) until told to stop or
// until the server is gone. Every answer must be a real one (200) or the
// refusal of a stopping server (503); a failed exchange ends its thread.
class Traffic
{
public:
    explicit Traffic(Address address)
        : m_address(std::move(address))
    {}

    ~Traffic() { stop(); }

    // A new device of the demo account; empty tokens when the login failed.
    DeviceSessions signIn(const std::string& deviceID) const
    {
        const auto reply = account().putJson({{"action", "login"},
                                              {"login", DemoModel::DemoLogin},
                                              {"password", DemoModel::DemoPassword},
                                              {"deviceid", deviceID}});
        const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
        if (reply.code != 0 || !body.is_object())
            return {};
        return {body.value("session", std::string()), body.value("eventsession", std::string())};
    }

    // Signs in two devices, opens their streams and starts the threads.
    // False when a device could not sign in or subscribe.
    [[nodiscard]] bool start()
    {
        m_devices = {signIn("device-a"), signIn("device-b")};
        for (const DeviceSessions& device : m_devices) {
            if (device.session.empty() || device.eventSession.empty())
                return false;
            auto receiver = std::make_unique<NotificationReceiver>(std::vector<Endpoint>{m_address.push},
                                                                   m_address.caFolder,
                                                                   CQ::NotificationTimeouts{10s, 120s, 10ms});
            const std::int32_t code = receiver->subscribe(
                device.eventSession, [](const std::string&) {}, [](CQ::OperationStatus, bool) {}, 1);
            m_receivers.push_back(std::move(receiver));
            if (code != CQ::ReplyStatus::Ok)
                return false;
        }
        for (int i = 0; i < 4; ++i)
            m_counts.push_back(std::make_unique<std::atomic<int>>(0));
        for (int i = 0; i < 2; ++i) {
            m_threads.emplace_back([this, i] { accountLoop(m_devices[i], *m_counts[i]); });
            m_threads.emplace_back([this, i] { protocolLoop(m_devices[i], *m_counts[2 + i]); });
        }
        return true;
    }

    // Every thread has finished `count` exchanges.
    [[nodiscard]] bool warm(int count = kWarmExchanges) const
    {
        return CQ::Test::eventually([&] {
            for (const auto& done : m_counts) {
                if (*done < count)
                    return false;
            }
            return true;
        });
    }

    void stop()
    {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
        m_receivers.clear();
    }

    // The exchanges each thread finished, for a failure's message.
    [[nodiscard]] std::string counts() const
    {
        std::string text;
        for (const auto& done : m_counts)
            text += std::to_string(*done) + " ";
        return text;
    }

    // Answers that were neither real nor a refusal.
    [[nodiscard]] std::vector<std::string> faults() const
    {
        const std::lock_guard lock(m_mutex);
        return m_faults;
    }

    // One protocol request on a connection of its own: its reply's envelope
    // code, or nullopt when the exchange failed.
    [[nodiscard]] std::optional<int> ask(const Request& request) const
    {
        const auto transport = AsioRPCTransport::create(m_address.protocol.address, m_address.protocol.port,
                                                        m_address.caFolder, 60s);
        std::string reply;
        if (transport->connect() != AsioRPCTransport::ResultDone ||
            transport->request(request.SerializeAsString(), reply) != AsioRPCTransport::ResultDone)
            return std::nullopt;
        corequill::CoreQuillResponse response;
        if (!response.ParseFromString(reply))
            return -1;
        return response.error_code();
    }

    static Request contactsUpdate(const std::string& session)
    {
        Request request;
        request.set_message_type(corequill::CQ_CONTACTS_UPDATE);
        request.set_session_id(session);
        request.mutable_contacts_update()->set_contacts("[]");
        return request;
    }

private:
    HttpRequest account() const { return {m_address.accountURL, m_address.caBundle, {}, {}, {}}; }

    void fault(std::string text)
    {
        const std::lock_guard lock(m_mutex);
        m_faults.push_back(std::move(text));
    }

    void accountLoop(const DeviceSessions& device, std::atomic<int>& done)
    {
        const HttpRequest client = account();
        for (int i = 0; i < kMaxExchanges && !m_stop; ++i) {
            const auto reply = client.putJson({{"action", "get_contacts"}, {"session", device.session}});
            if (reply.code != 0)
                return;
            const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
            const int code = body.is_object() ? body.value("response", -1) : -1;
            if (code != 200 && code != kRefused)
                fault("get_contacts answered " + reply.body);
            ++done;
        }
    }

    void protocolLoop(const DeviceSessions& device, std::atomic<int>& done)
    {
        const auto transport = AsioRPCTransport::create(m_address.protocol.address, m_address.protocol.port,
                                                        m_address.caFolder, 60s);
        if (transport->connect() != AsioRPCTransport::ResultDone) {
            fault("no protocol connection");
            return;
        }
        Request list;
        list.set_message_type(corequill::CQ_DOCUMENT_ID_LIST);
        list.set_session_id(device.session);
        list.mutable_document_id_list()->set_document_type(corequill::TYPE_DOCUMENT);
        const Request update = contactsUpdate(device.session);
        for (int i = 0; i < kMaxExchanges && !m_stop; ++i) {
            const Request& request = i % 2 == 0 ? update : list;
            std::string reply;
            if (transport->request(request.SerializeAsString(), reply) != AsioRPCTransport::ResultDone)
                return;
            corequill::CoreQuillResponse response;
            if (!response.ParseFromString(reply) ||
                (response.error_code() != CQ::ReplyStatus::Ok && response.error_code() != kRefused))
                fault("message " + std::to_string(request.message_type()) + " answered " +
                      std::to_string(response.error_code()));
            ++done;
        }
    }

    const Address m_address;
    std::vector<DeviceSessions> m_devices;
    std::vector<std::unique_ptr<NotificationReceiver>> m_receivers;
    std::vector<std::unique_ptr<std::atomic<int>>> m_counts;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_faults;
};

// Holds the first protocol message of one session on the protocol peer's
// thread until the server's teardown has begun and the push peer has closed
// its streams, so that the answer meets a server that is going away: the
// account servers stop the push peer before the protocol peer.
class AnswerGate
{
public:
    // From now on the first message of `session` is held.
    void arm(const std::string& session, PushPeer& push)
    {
        const std::lock_guard lock(m_mutex);
        m_session = session;
        m_push = &push;
    }

    // The DemoServer seam.
    void operator()(const Request& request)
    {
        PushPeer* push = nullptr;
        {
            const std::lock_guard lock(m_mutex);
            if (m_session.empty() || request.session_id() != m_session)
                return;
            m_session.clear();
            push = m_push;
        }
        m_holding = true;
        m_changed.notify();
        if (!push->waitUntil([&] { return m_teardown.load() && push->openStreams() == 0; }, 60s))
            m_timedOut = true;
    }

    [[nodiscard]] bool waitUntilHolding() const
    {
        return m_changed.waitUntil([&] { return m_holding.load(); }, 20s);
    }
    void teardownBegins() { m_teardown = true; }
    [[nodiscard]] bool timedOut() const { return m_timedOut; }

private:
    std::mutex m_mutex;
    std::string m_session;
    PushPeer* m_push = nullptr;
    ChangeSignal m_changed;
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_teardown{false};
    std::atomic<bool> m_timedOut{false};
};

Address addressOf(DemoServer& server)
{
    const TestCA& ca = TestCA::shared();
    return {server.serviceSettings().accountServiceURL, server.servers().protocolEndpoint(),
            server.servers().pushEndpoint(), ca.caBundlePath(), ca.folder() + "/"};
}

} // namespace

// Three rounds on one state folder: while the clients are busy, a protocol
// message of a third device is held on the server until its teardown has
// begun and its push streams are closed; then it is answered. It and every
// other answer of the round are real answers or refusals (503, or the
// connection closed), never an answer from a server whose parts are gone,
// and the state the stopped server left loads in the next round.
TEST(DemoServerShutdownTest, StopsUnderLoadRefusingWhatArrivesDuringTeardown)
{
    TempFolder state;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        AnswerGate gate;
        DemoServer::Options options{state.path(), false, false};
        options.beforeProtocolAnswer = [&gate](const Request& request) { gate(request); };
        std::optional<DemoServer> server;
        server.emplace(options);
        ASSERT_TRUE(server->model().account(DemoModel::DemoUserID));
        PushPeer& push = server->servers().push();

        Traffic traffic(addressOf(*server));
        ASSERT_TRUE(traffic.start());
        ASSERT_TRUE(traffic.warm()) << traffic.counts() << ::testing::PrintToString(traffic.faults());

        const std::string held = traffic.signIn("device-held").session;
        ASSERT_FALSE(held.empty());
        gate.arm(held, push);
        std::optional<int> heldAnswer;
        std::thread heldClient([&] { heldAnswer = traffic.ask(Traffic::contactsUpdate(held)); });
        const bool holding = gate.waitUntilHolding();

        gate.teardownBegins();
        server.reset();
        heldClient.join();
        traffic.stop();

        ASSERT_TRUE(holding);
        EXPECT_FALSE(gate.timedOut());
        EXPECT_TRUE(!heldAnswer || *heldAnswer == kRefused) << "answered " << *heldAnswer;
        EXPECT_EQ(traffic.faults(), std::vector<std::string>());
    }
}

#ifdef CQ_DEVSERVER

namespace {

// The quill-devserver program on a state folder of its own, its standard
// error in a file there.
class DevServerProcess
{
public:
    explicit DevServerProcess(const std::string& folder)
        : m_folder(folder)
    {}

    ~DevServerProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_ready >= 0)
            ::close(m_ready);
    }

    // Starts it and waits for its ready line. False when it did not come.
    [[nodiscard]] bool start()
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string program = CQ_DEVSERVER;
        const std::string stateFolder = m_folder + "/state";
        const std::string profile = profilePath();
        std::vector<char*> arguments{const_cast<char*>(program.c_str()),     const_cast<char*>("--state"),
                                     const_cast<char*>(stateFolder.c_str()), const_cast<char*>("--profile"),
                                     const_cast<char*>(profile.c_str()),     nullptr};
        const int spawned =
            posix_spawn(&m_pid, program.c_str(), &actions, nullptr, arguments.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        m_ready = pipe[0];
        if (spawned != 0) {
            m_pid = -1;
            return false;
        }
        ::fcntl(m_ready, F_SETFL, O_NONBLOCK);
        std::string line;
        const bool answered = CQ::Test::eventually(
            [&] {
                char buffer[256];
                const ssize_t count = ::read(m_ready, buffer, sizeof buffer);
                if (count > 0)
                    line.append(buffer, static_cast<std::size_t>(count));
                return count == 0 || line.find('\n') != std::string::npos;
            },
            60s);
        return answered && line.rfind("quill-devserver ready ", 0) == 0;
    }

    // Sends `signal` and waits for the exit; its status as waitpid() gives it.
    [[nodiscard]] std::optional<int> stop(int signal)
    {
        ::kill(m_pid, signal);
        int status = 0;
        const bool ended =
            CQ::Test::eventually([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, 60s);
        if (!ended)
            return std::nullopt;
        m_pid = -1;
        return status;
    }

    [[nodiscard]] std::string errors() const
    {
        return CQ::FileSystem::readWholeFile(errorPath()).value_or("");
    }

    // The address its profile names, with its root certificate copied into
    // a folder as rootCA.crt for the protocol and push clients.
    [[nodiscard]] std::optional<Address> address() const
    {
        const nlohmann::json profile =
            nlohmann::json::parse(CQ::FileSystem::readWholeFile(profilePath()).value_or(""), nullptr, false);
        if (!profile.is_object())
            return std::nullopt;
        const std::string caFile = profile.value("caFile", std::string());
        const auto root = CQ::FileSystem::readWholeFile(caFile);
        const std::string caFolder = m_folder + "/ca";
        if (!root || ::mkdir(caFolder.c_str(), 0700) != 0)
            return std::nullopt;
        CQ::Test::DemoState::writePrivateFile(caFolder + "/rootCA.crt", *root);
        const auto endpoint = [&](const char* name) {
            const nlohmann::json& value = profile.at(name);
            return Endpoint{value.at("host").get<std::string>(), value.at("port").get<std::string>()};
        };
        return Address{profile.value("accountServiceURL", std::string()), endpoint("requestEndpoint"),
                       endpoint("pushEndpoint"), caFile, caFolder + "/"};
    }

private:
    std::string profilePath() const { return m_folder + "/profile.json"; }
    std::string errorPath() const { return m_folder + "/stderr.txt"; }

    std::string m_folder;
    pid_t m_pid = -1;
    int m_ready = -1;
};

} // namespace

// The program stopped by SIGTERM, then by SIGINT, while clients keep it busy:
// it ends with status 0 and says why, with nothing reported by a sanitizer,
// and every answer its clients got was a real one or a refusal.
TEST(DemoServerShutdownTest, ProgramStopsOnItsSignalsUnderLoad)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        TempFolder folder;
        DevServerProcess process(folder.path());
        ASSERT_TRUE(process.start()) << process.errors();
        const std::optional<Address> address = process.address();
        ASSERT_TRUE(address);

        Traffic traffic(*address);
        ASSERT_TRUE(traffic.start()) << process.errors();
        ASSERT_TRUE(traffic.warm()) << traffic.counts() << ::testing::PrintToString(traffic.faults());
        const std::optional<int> status = process.stop(signal);
        traffic.stop();

        ASSERT_TRUE(status) << process.errors();
        const std::string errors = process.errors();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                     << errors;
        EXPECT_NE(errors.find("stopping on signal " + std::to_string(signal)), std::string::npos) << errors;
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
        EXPECT_EQ(traffic.faults(), std::vector<std::string>());
    }
}

#endif // CQ_DEVSERVER
