#pragma once

#include "session/ServiceSettings.h"
#include "session/SessionConfig.h"
#include "support/AccountServers.h"
#include "support/DemoModel.h"
#include "support/DemoState.h"
#include "support/FaultPlan.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace CQ::Test {

/// How a device that has lost the server (DemoServer::cutOff()) meets it.
enum class Outage
{
    /// Each connection is closed at once, with nothing said.
    Refused,
    /// Each request is held with nothing said (Options::outageHold), then its
    /// connection is closed.
    Stalled,
};

/// The development server: the peers of AccountServers (127.0.0.1, ports the
/// kernel picks, TestCA certificates) answering from a DemoModel kept in a
/// state folder. Shared by the tests and devserver/quill-devserver.
///
/// Construction takes the state folder (DemoState: lock, reset), starts the
/// peers without their scripted answers, loads or seeds the model, installs
/// the model's handlers on all four peers (JSON actions, protocol messages,
/// the file storage's uploads, push subscriptions by event token), writes
/// ca.pem and starts the heartbeat thread. Events the model publishes are
/// sent on every push stream of the accounts they concern, from the thread
/// that answered the request.
///
/// Destruction stops the heartbeat thread (joined), signs a wired kernel out
/// while the server still answers, then closes: answers running finish,
/// and from then on every account action is answered 503 {"response":503}
/// and every protocol message with the envelope {message_type, error_code:
/// 503}; push subscriptions are taken and their streams closed by the stop.
/// Then the peers stop (their I/O threads joined), and only then do the
/// model (writing the changes it has not written yet), the peers and the
/// state folder go.
///
/// With a fault plan (Options::faults) the server asks it at every account
/// action, protocol message (whose session it took), file storage request
/// and push stream tick, and plays what it says as the real failure looks
/// (see FaultKind for which happened and which did not): a 5xx of the
/// peer's form, a reply cut mid-body, a late answer, the push streams
/// closed, or a restart(). A restart a request asks for runs on the
/// server's control thread (the heartbeat's), never on a peer's own.
/// The plan's answer modes (FaultPlan::Options::answers) have the model
/// give those answers where the protocol leaves them open.
///
/// With `wireKernel` (tests) the kernel is brought to a fresh state and
/// pointed at the peers as AccountServers does, with the fixture's short
/// push timings except the frame deadline: at least three heartbeats, so
/// that a stream ends only when the server drops it or stops. The test
/// calls Session::init and TLAuthSession::login itself. One wired instance
/// per process.
///
///     DemoServer server({folder.path()});
///     ASSERT_EQ(Session::init(server.sessionConfig()), Result::Ok);
///     ASSERT_EQ(TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword), 0);
///     ASSERT_TRUE(server.signedInAndIdle());
///
/// Throws DemoStateBusy, or std::runtime_error when a peer does not start or
/// the model cannot be loaded.
class DemoServer
{
public:
    struct Options
    {
        std::string stateFolder;
        bool reset = false;
        bool wireKernel = true;
        /// Empty frames on every push stream this often.
        std::chrono::milliseconds heartbeat = std::chrono::seconds(30);
        /// Test seam: runs on the protocol peer's I/O thread as each protocol
        /// message reaches the server, before the server looks at anything
        /// of its own. A test blocks in it to hold one answer back until the
        /// teardown has begun.
        std::function<void(const ProtocolPeer::Request&)> beforeProtocolAnswer = {};
        /// Faults to play and answer modes to give (see FaultPlan); null,
        /// the default: none, and the server asks nothing.
        std::shared_ptr<FaultPlan> faults = {};
        /// Test seam: runs on the restarting thread at each restart, once
        /// every peer has stopped and before they listen again.
        std::function<void()> whileRestarting = {};
        /// How long a request of a device cut off with Outage::Stalled is
        /// held before its connection is closed.
        std::chrono::milliseconds outageHold = std::chrono::seconds(4);
    };

    explicit DemoServer(const Options& options);
    ~DemoServer();
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    [[nodiscard]] AccountServers& servers() { return *m_servers; }
    [[nodiscard]] DemoModel& model() { return *m_model; }
    [[nodiscard]] const DemoState& state() const { return *m_state; }
    /// The fault plan it plays; null without one.
    [[nodiscard]] const std::shared_ptr<FaultPlan>& faults() const { return m_options.faults; }

    /// AccountServers::serviceSettings(): the JSON peer for both URLs, hosts 127.0.0.1.
    [[nodiscard]] ServiceSettings serviceSettings() const;
    /// The kernel fixture's configuration (wired only).
    [[nodiscard]] SessionConfig sessionConfig() const;
    /// sessionConfig() with its data and work folders in `folder` (made
    /// 0700 when missing), so that they outlive the server.
    [[nodiscard]] SessionConfig sessionConfig(const std::string& folder) const;

    /// The profile (format 1) naming this run's peers, `caFile` and the demo
    /// account; the members of `extras` (an object) are added, replacing
    /// those of the same name (a test's "cloud" services, say).
    [[nodiscard]] nlohmann::json profile(const std::string& caFile,
                                         const nlohmann::json& extras = nlohmann::json::object()) const;
    /// Writes the profile (0600) to `path`, naming the ca.pem that
    /// construction wrote into the state folder, with `extras` as above.
    void writeProfile(const std::string& path, const nlohmann::json& extras = nlohmann::json::object()) const;
    /// "quill-devserver ready pid=<pid> login=<demo> password=<demo password> profile=<path>".
    [[nodiscard]] static std::string readyLine(const std::string& profilePath);

    /// AccountServers::signedInAndIdle() (wired only).
    [[nodiscard]] bool signedInAndIdle() const;

    /// The server goes away and comes back: every peer stops (connections
    /// closed, answers running finished), the model's changes are written,
    /// and every peer listens again on its port, with the model, the
    /// sessions, the held files and the handlers kept.
    /// A wired kernel stays signed in and reconnects. False when a peer
    /// cannot have its port again (said on standard error and kept for
    /// restartFailure()), or the server is closing. The owner's thread or
    /// the control thread; never a peer's I/O thread.
    bool restart();
    /// From now on the device that signed in with `deviceID` has lost the
    /// server, as a lost network would have it: its account actions and
    /// protocol messages do not happen and get no answer (see Outage), its
    /// push stream is closed and its subscriptions are dropped. The file
    /// storage, which knows no device, still answers (its addresses come
    /// from protocol answers). Until reconnect(); a restart keeps it. Any
    /// thread but a peer's.
    void cutOff(const std::string& deviceID, Outage outage);
    void reconnect(const std::string& deviceID);
    /// From now on the protocol messages of the device that signed in with
    /// `deviceID` are carried out at once and answered `delay` late, as by
    /// a slow network; a zero delay answers at once again. The fault plan
    /// still plays on them. Any thread.
    void answerSlowly(const std::string& deviceID, std::chrono::milliseconds delay);
    /// A protocol message of another device (a session of the model's own
    /// making) answered by the model, its events published on the push
    /// streams as those of a message that came in are; no fault is played.
    /// Any thread.
    DemoModel::ProtocolAnswer protocolRequest(const corequill::CoreQuillRequest& request);
    /// Requests of cut-off devices refused or held so far.
    [[nodiscard]] std::uint64_t outageRequests() const { return m_outageRequests; }

    /// Restarts completed so far (by restart() or the fault plan).
    [[nodiscard]] std::size_t restarts() const { return m_restarts; }
    /// The first restart that left a peer without its port, by peer, port
    /// and reason; empty while every restart brought every peer back. A
    /// run that meets one has lost that peer until a later restart: its
    /// clients' failures from then on are the server's, not theirs. Any
    /// thread.
    [[nodiscard]] std::string restartFailure() const;
    /// Sends what the model published to every push stream that should
    /// hear it (all of the account's but the causer's); a test holding an
    /// event back sends it late this way.
    void publish(const std::vector<DemoModel::Published>& published);

private:
    /// The root certificate of this run (TestCA) as PEM text.
    [[nodiscard]] static std::string caCertificate();
    void installHandlers();
    /// `answer()` while the server runs, counted as running until it
    /// returns; `refusal()` once close() has begun. Peers' I/O threads.
    template <typename Answer, typename Refusal>
    auto whileRunning(Answer answer, Refusal refusal) -> decltype(answer());
    /// The control thread: heartbeats (push stream ticks) and restarts.
    void heartbeatLoop();
    void tick();
    void stopHeartbeat();
    /// How the device of the request's session (or the "deviceid" of a
    /// sign-in) has lost the server; nothing while it has not. Counts it.
    [[nodiscard]] std::optional<Outage> outageOf(const nlohmann::json& request);
    [[nodiscard]] std::optional<Outage> outageOfSession(const std::string& token);
    [[nodiscard]] std::optional<Outage> outageOfDevice(const std::string& deviceID);
    /// How late the answers of the session's device go (answerSlowly()).
    [[nodiscard]] std::chrono::milliseconds slownessOfSession(const std::string& token);
    /// Whether some device is cut off: while none is, a request's device is
    /// not looked up (a search of every session under the model's lock).
    [[nodiscard]] bool anyOutage() const;
    /// The plan's word on one request; nothing without a plan.
    [[nodiscard]] std::optional<FaultPlan::Fault> askPlan(FaultSite site, const std::string& operation);
    /// Has the control thread restart the server. Any thread.
    void requestRestart();
    /// Signs a wired kernel out, refuses answers from now on, waits for
    /// those running, then stops the peers (joined). Owner's thread.
    void close() noexcept;

    Options m_options;
    std::unique_ptr<DemoState> m_state;
    std::unique_ptr<AccountServers> m_servers;
    std::unique_ptr<DemoModel> m_model;
    // Guards m_closing and m_answering; never held while answering.
    std::mutex m_answersMutex;
    std::condition_variable m_answersDone;
    bool m_closing = false;
    int m_answering = 0;
    std::mutex m_heartbeatMutex;
    std::condition_variable m_heartbeatWake;
    bool m_stopping = false;
    bool m_restartRequested = false;
    std::mutex m_restartMutex;
    std::atomic<std::size_t> m_restarts{0};
    mutable std::mutex m_outageMutex;
    std::map<std::string, Outage> m_outages;
    std::map<std::string, std::chrono::milliseconds> m_slowDevices;
    std::atomic<std::uint64_t> m_outageRequests{0};
    mutable std::mutex m_failureMutex;
    std::string m_restartFailure;
    std::thread m_heartbeat;
};

} // namespace CQ::Test
