/*
 * Runs peers whose handlers answer from one shared model and publish the events it returns. An
 * account action or protocol message passes whileRunning(), then the outage check, then the fault
 * plan, and only then reaches the model, so a request stopped earlier changes nothing there. One
 * control thread sends heartbeats and carries out the restarts that handlers only flag. Teardown
 * has a fixed order: join that thread, sign out, wait for running answers, stop the peers, then
 * free the model before the peers.
 */
#include "support/DemoServer.h"

#include "foundation/FileSystem.h"
#include "support/KernelSessionFixture.h"
#include "support/SentMessageTypes.h"
#include "support/TestCA.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace CQ::Test {

namespace {

// Every action the kernel sends to the account service and the product API.
constexpr const char* kActions[] = {
    "login",
    "register_v2",
    "recoveryaccountpasswordmailsend",
    "changeaccountpassword",
    "changeuserflname",
    "getuniquetoken",
    "getpublicuserinfo",
    "sign_user_check_existence",
    "register_contact",
    "add_contacts",
    "get_contacts",
    "edit_contact",
    "delete_contacts",
};

// Used both as the HTTP status and as the code inside a JSON or protocol answer.
constexpr int kServerError = 500;
// What a server that is stopping answers.
constexpr int kStopping = 503;

// A connection closed with nothing said.
HttpTestResponse aborted()
{
    HttpTestResponse response;
    response.ending = HttpTestResponse::Ending::Abort;
    return response;
}

// The faults played on an answer already made: cut it half-way (an empty
// body cannot be cut after its head, which would be a whole answer: then
// nothing is sent), or send it late.
HttpTestResponse played(const std::optional<FaultPlan::Fault>& fault, HttpTestResponse response)
{
    if (!fault)
        return response;
    if (fault->kind == FaultKind::DropReply) {
        if (response.body.empty())
            return aborted();
        // Halving rounds down, so the part sent is shorter than the whole body: 101 bytes are cut
        // at 50, a single byte at 0.
        response.ending = HttpTestResponse::Ending::Cut;
        response.bodyBytesSent = response.body.size() / 2;
    } else if (fault->kind == FaultKind::Stall) {
        response.delay = fault->stall;
    }
    return response;
}

// The protocol counterpart of the overload above. The reply passed in comes from the model, so the
// message has taken effect even when its answer is cut or late.
ProtocolPeer::Action played(const std::optional<FaultPlan::Fault>& fault, const ProtocolPeer::Response& reply)
{
    if (fault && fault->kind == FaultKind::DropReply)
        return ProtocolPeer::Action::cut(reply);
    if (fault && fault->kind == FaultKind::Stall)
        return ProtocolPeer::Action::send(reply).after(fault->stall);
    return ProtocolPeer::Action::send(reply);
}

// What a device that lost the server gets: no answer, at once or late.
HttpTestResponse lost(Outage outage, std::chrono::milliseconds hold)
{
    HttpTestResponse response = aborted();
    if (outage == Outage::Stalled)
        response.delay = hold;
    return response;
}

ProtocolPeer::Action lostAction(Outage outage, std::chrono::milliseconds hold)
{
    if (outage == Outage::Stalled)
        return ProtocolPeer::Action::drop().after(hold);
    return ProtocolPeer::Action::drop();
}

// Asked before an answer or heartbeat is made, for the faults that take its place; DropReply and
// Stall are left to played(), which needs the finished answer.
bool playedBefore(const std::optional<FaultPlan::Fault>& fault, FaultKind kind)
{
    return fault && fault->kind == kind;
}

} // namespace

DemoServer::DemoServer(const Options& options)
    : m_options(options)
{
    // Taken before anything else, so a busy state folder throws before a peer has started.
    m_state = std::make_unique<DemoState>(options.stateFolder, options.reset);
    AccountServers::Options peers;
    peers.account.userID = DemoModel::DemoUserID;
    peers.account.userName = DemoModel::DemoLogin;
    peers.wireKernel = options.wireKernel;
    peers.scriptedAnswers = false;
    m_servers = std::make_unique<AccountServers>(peers);
    if (options.wireKernel) {
        // The fixture's short frame deadline would end a stream between two
        // heartbeats; the stream would be subscribed again, and an event
        // published in the gap would go to no stream and never arrive. As in
        // production, a stream outlives three heartbeats' silence.
        ProtoEventer::SubscriptionTimings timings = KernelSessionFixture::shortSubscriptionTimings();
        // Only ever raises the deadline: with the default heartbeat of 30 seconds the floor is 90
        // seconds, and a longer fixture value stays.
        timings.channel.frame = std::max(timings.channel.frame, 3 * options.heartbeat);
        ProtoEventer::getInstance()->setSubscriptionTimings(timings);
    }
    try {
        m_model = std::make_unique<DemoModel>(*m_state, m_servers->storage());
        // The ports are known only once the peers run, so the model learns its addresses here,
        // before any handler can answer from it.
        m_model->setAddresses(
            {m_servers->protocolEndpoint(), m_servers->pushEndpoint(), m_servers->storage().url("")});
        if (options.faults)
            m_model->setAnswerModes(options.faults->options().answers);
        installHandlers();
        DemoState::writePrivateFile(m_state->caPath(), caCertificate());
    } catch (...) {
        // The peers' handlers read the model: stop them first.
        close();
        // The destructor does not run when a constructor throws, so its order is repeated here;
        // the state folder is released by the unwinding, after the model and the peers.
        m_model.reset();
        m_servers.reset();
        throw;
    }
    // Started last, so the loop never sees a half-built server and the failure path above has no
    // thread to join.
    m_heartbeat = std::thread([this] { heartbeatLoop(); });
}

DemoServer::~DemoServer()
{
    // Joined first, so the control thread can no longer tick or restart peers that are about to
    // stop.
    stopHeartbeat();
    // No handler runs once close() returns: the model they answer from goes
    // first (it holds the storage peer), then the peers, then the folder.
    close();
    m_model.reset();
    m_servers.reset();
    m_state.reset();
}

void DemoServer::stopHeartbeat()
{
    {
        const std::lock_guard lock(m_heartbeatMutex);
        // Set under the mutex the loop waits with; otherwise the notification could fall between
        // the loop's check and its sleep and be missed.
        m_stopping = true;
    }
    m_heartbeatWake.notify_all();
    if (m_heartbeat.joinable())
        m_heartbeat.join();
}

void DemoServer::close() noexcept
{
    // A wired kernel signs out while its requests still get answers.
    m_servers->signOutKernel();
    {
        std::unique_lock lock(m_answersMutex);
        // Flag and count share one mutex, so each request either was counted before this point and
        // is waited for, or sees the flag and is refused.
        m_closing = true;
        m_answersDone.wait(lock, [this] { return m_answering == 0; });
    }
    // Requests that arrive while the peers stop one after the other are
    // refused above; none reaches the model.
    m_servers->stop();
}

// The gate around the handlers and token checks. Entry is checked and counted under the lock, but
// the answer runs outside it, so slow answers do not hold up others here.
template <typename Answer, typename Refusal>
auto DemoServer::whileRunning(Answer answer, Refusal refusal) -> decltype(answer())
{
    {
        const std::lock_guard lock(m_answersMutex);
        if (m_closing)
            return refusal();
        ++m_answering;
    }
    // Counts down in a destructor so that an answer that throws is counted out too; otherwise
    // close() would wait forever.
    struct Done
    {
        DemoServer& server;
        ~Done()
        {
            {
                const std::lock_guard lock(server.m_answersMutex);
                --server.m_answering;
            }
            // The condition variable still exists here even if close() has already woken, because
            // close() goes on to join the peers' threads before the server's members go.
            server.m_answersDone.notify_all();
        }
    } done{*this};
    return answer();
}

std::string DemoServer::caCertificate()
{
    const auto root = FileSystem::readWholeFile(TestCA::shared().rootCertificatePath());
    // An empty certificate would still produce a ca.pem, and the trouble would show only at a
    // client's TLS handshake.
    if (!root || root->empty())
        throw std::runtime_error("The root certificate of this run cannot be read");
    return *root;
}

ServiceSettings DemoServer::serviceSettings() const
{
    return m_servers->serviceSettings();
}

SessionConfig DemoServer::sessionConfig() const
{
    return m_servers->sessionConfig();
}

SessionConfig DemoServer::sessionConfig(const std::string& folder) const
{
    SessionConfig config = sessionConfig();
    // mkdir makes only the last level of a path, so `folder` itself must already exist. Data and
    // work folders left from an earlier server are kept and used again.
    config.dataFolder = folder + "/data";
    config.workFolder = folder + "/work";
    ::mkdir(config.dataFolder.c_str(), 0700);
    ::mkdir(config.workFolder.c_str(), 0700);
    return config;
}

nlohmann::json DemoServer::profile(const std::string& caFile, const nlohmann::json& extras) const
{
    const ServiceSettings settings = serviceSettings();
    const Endpoint request = m_servers->protocolEndpoint();
    const Endpoint push = m_servers->pushEndpoint();
    nlohmann::json profile = {
        {"format", 1},
        {"accountServiceURL", settings.accountServiceURL},
        {"productApiURL", settings.productApiURL},
        {"requestEndpoint", {{"host", request.address}, {"port", request.port}}},
        {"pushEndpoint", {{"host", push.address}, {"port", push.port}}},
        {"caFile", caFile},
        {"assumeOnline", true},
        {"demo", {{"login", DemoModel::DemoLogin}, {"password", DemoModel::DemoPassword}}},
    };
    // Members are replaced whole, not merged: extras with a "demo" object must repeat the login
    // and password to keep them. Anything but an object is ignored, since update() would throw on
    // it.
    if (extras.is_object())
        profile.update(extras);
    return profile;
}

void DemoServer::writeProfile(const std::string& path, const nlohmann::json& extras) const
{
    DemoState::writePrivateFile(path, profile(m_state->caPath(), extras).dump(2) + "\n");
}

std::string DemoServer::readyLine(const std::string& profilePath)
{
    // The profile comes last, so a path with spaces can still be read up to the end of the line.
    return "quill-devserver ready pid=" + std::to_string(::getpid()) + " login=" + DemoModel::DemoLogin +
           " password=" + DemoModel::DemoPassword + " profile=" + profilePath;
}

bool DemoServer::signedInAndIdle() const
{
    return m_servers->signedInAndIdle();
}

void DemoServer::installHandlers()
{
    JsonActionPeer& accounts = m_servers->accounts();
    for (const char* action : kActions) {
        // `action` is captured by value; it points to a string literal, so it stays valid after
        // the loop.
        accounts.setHandler(action, [this, action](const nlohmann::json& request) {
            return whileRunning(
                [&] {
                    // A cut-off device is turned away first, so the plan is not asked about its
                    // requests.
                    if (const auto outage = outageOf(request))
                        return lost(*outage, m_options.outageHold);
                    const auto fault = askPlan(FaultSite::Account, action);
                    if (playedBefore(fault, FaultKind::Restart)) {
                        // Only flagged here: a restart stops the peers and waits for running
                        // answers, and this answer is one of them, on a peer's own thread.
                        requestRestart();
                        return aborted();
                    }
                    if (playedBefore(fault, FaultKind::ServerError))
                        return JsonActionPeer::json({{"response", kServerError}}, kServerError);
                    try {
                        DemoModel::JsonAnswer answer = m_model->accountAction(request);
                        // Published before the reply is cut or delayed: the action has happened,
                        // so other devices hear of it even when the caller gets no answer.
                        publish(answer.published);
                        return played(fault, JsonActionPeer::json(answer.body, answer.httpStatus));
                    } catch (const std::exception&) {
                        // A throwing model becomes a 500 in the peer's form instead of an
                        // exception escaping into the peer's thread.
                        return JsonActionPeer::json({{"response", kServerError}}, kServerError);
                    }
                },
                [] {
                    return JsonActionPeer::json({{"response", kStopping}}, kStopping);
                });
        });
    }

    ProtocolPeer& protocol = m_servers->protocol();
    // While closing every session passes, so that the message's handler
    // answers 503: a 401 would tell the client its session is gone.
    protocol.setTokenCheck([this](const std::string& token) {
        return whileRunning([&] { return m_model->knowsSession(token); }, [] { return true; });
    });
    // A type no case names (CQ_DOCUMENT_ID_BY_SHARE: no caller) keeps the
    // peer's 404.
    for (const corequill::MessageType type : kSentMessageTypes) {
        protocol.setHandler(type, [this](const ProtocolPeer::Request& request) {
            // Runs outside whileRunning(), so a test blocking here is not counted as a running
            // answer: close() can begin meanwhile, and the message is then refused.
            if (m_options.beforeProtocolAnswer)
                m_options.beforeProtocolAnswer(request);
            return whileRunning(
                [&] {
                    if (const auto outage = outageOfSession(request.session_id()))
                        return lostAction(*outage, m_options.outageHold);
                    // The plan knows a protocol message by its type number in decimal, an account
                    // action by its name and a storage request by its HTTP method.
                    const auto fault = askPlan(FaultSite::Protocol, std::to_string(request.message_type()));
                    if (playedBefore(fault, FaultKind::Restart)) {
                        requestRestart();
                        return ProtocolPeer::Action::drop();
                    }
                    if (playedBefore(fault, FaultKind::ServerError))
                        return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request, kServerError));
                    try {
                        DemoModel::ProtocolAnswer answer = m_model->protocolRequest(request);
                        publish(answer.published);
                        // The delay applies only when no fault was chosen, so the two do not add
                        // up: a device slowed by 200 ms that meets a one-second Stall is answered
                        // after one second.
                        if (const auto slow = slownessOfSession(request.session_id());
                            slow.count() > 0 && !fault)
                            return ProtocolPeer::Action::send(answer.reply).after(slow);
                        return played(fault, answer.reply);
                    } catch (const std::exception&) {
                        return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request, kServerError));
                    }
                },
                [&] { return ProtocolPeer::Action::send(ProtocolPeer::replyTo(request, kStopping)); });
        });
    }

    PushPeer& push = m_servers->push();
    push.setAnswer(PushPeer::Answer::Reply, 200);
    // A subscription dropped here counts in outageRequests() like any other lost request.
    push.setCutCheck([this](const std::string& token) { return outageOfSession(token).has_value(); });
    // While closing a subscription is taken, not refused as a stale token:
    // the stop closes its stream right after.
    push.setTokenCheck([this](const std::string& token) {
        return whileRunning([&] { return m_model->knowsEventToken(token); }, [] { return true; });
    });

    // The file storage answers from what it holds; only a plan changes that.
    if (m_options.faults) {
        m_servers->storage().http().setWrapper(
            [this](const HttpTestRequest& request, const HttpsPeer::Responder& next) {
                const auto fault = askPlan(FaultSite::Storage, request.method);
                if (playedBefore(fault, FaultKind::Restart)) {
                    requestRestart();
                    return aborted();
                }
                if (playedBefore(fault, FaultKind::ServerError))
                    return HttpTestResponse::text(kServerError, "internal server error");
                // The storage carries out the request before DropReply or Stall touches its
                // answer; the two cases above return without calling `next`, so there nothing is
                // stored or read.
                return played(fault, next(request));
            });
    }
}

void DemoServer::cutOff(const std::string& deviceID, Outage outage)
{
    {
        const std::lock_guard lock(m_outageMutex);
        // Recorded before the streams are closed, so a device that subscribes again at once
        // already meets the cut check. A second call for the same device replaces the kind of
        // outage.
        m_outages[deviceID] = outage;
    }
    for (const DemoModel::Session& session : m_model->sessions()) {
        if (session.deviceID == deviceID)
            m_servers->push().closeStreamOf(session.eventToken);
    }
}

void DemoServer::reconnect(const std::string& deviceID)
{
    const std::lock_guard lock(m_outageMutex);
    // Streams closed by cutOff() are not reopened here; the device has to subscribe again. An
    // unknown device changes nothing.
    m_outages.erase(deviceID);
}

void DemoServer::answerSlowly(const std::string& deviceID, std::chrono::milliseconds delay)
{
    const std::lock_guard lock(m_outageMutex);
    // A zero or negative delay removes the entry, so an empty map means that no device is slow and
    // slownessOfSession() can skip the model.
    if (delay.count() > 0)
        m_slowDevices[deviceID] = delay;
    else
        m_slowDevices.erase(deviceID);
}

std::chrono::milliseconds DemoServer::slownessOfSession(const std::string& token)
{
    {
        const std::lock_guard lock(m_outageMutex);
        if (m_slowDevices.empty())
            return {};
    }
    // Looked up with m_outageMutex released, so that it is not held while the model takes its own
    // lock. A device removed in between is simply not found below and gives zero.
    const std::string deviceID = m_model->deviceOf(token);
    const std::lock_guard lock(m_outageMutex);
    const auto found = m_slowDevices.find(deviceID);
    return found == m_slowDevices.end() ? std::chrono::milliseconds{0} : found->second;
}

bool DemoServer::anyOutage() const
{
    const std::lock_guard lock(m_outageMutex);
    return !m_outages.empty();
}

std::optional<Outage> DemoServer::outageOf(const nlohmann::json& request)
{
    if (!anyOutage())
        return std::nullopt;
    // A member that is absent or not a string reads as empty instead of throwing.
    const auto text = [&request](const char* name) {
        const auto member = request.find(name);
        return member != request.end() && member->is_string() ? member->get<std::string>() : std::string();
    };
    const std::string device = text("deviceid");
    // A device named in the request wins over the one of its session. If neither gives a name,
    // outageOfDevice() treats the request as not cut off.
    return outageOfDevice(device.empty() ? m_model->deviceOf(text("session")) : device);
}

std::optional<Outage> DemoServer::outageOfSession(const std::string& token)
{
    if (!anyOutage())
        return std::nullopt;
    return outageOfDevice(m_model->deviceOf(token));
}

std::optional<Outage> DemoServer::outageOfDevice(const std::string& deviceID)
{
    if (deviceID.empty())
        return std::nullopt;
    const std::lock_guard lock(m_outageMutex);
    const auto found = m_outages.find(deviceID);
    if (found == m_outages.end())
        return std::nullopt;
    // The callers refuse or hold the request from here on, so only requests that really met an
    // outage are counted.
    ++m_outageRequests;
    return found->second;
}

std::optional<FaultPlan::Fault> DemoServer::askPlan(FaultSite site, const std::string& operation)
{
    if (!m_options.faults)
        return std::nullopt;
    return m_options.faults->decide(site, operation);
}

void DemoServer::requestRestart()
{
    {
        const std::lock_guard lock(m_heartbeatMutex);
        if (m_stopping)
            return;
        // A flag, not a count: several requests made before the control thread wakes lead to one
        // restart.
        m_restartRequested = true;
    }
    m_heartbeatWake.notify_all();
}

bool DemoServer::restart()
{
    // Keeps a restart by the owner and one by the control thread from overlapping; the second
    // waits and then restarts again.
    const std::lock_guard restarting(m_restartMutex);
    {
        // Held only for the check: answers still finishing during the restart need this mutex to
        // count themselves out.
        const std::lock_guard lock(m_answersMutex);
        if (m_closing)
            return false;
    }
    // The result names what could not listen again, and is empty on success. The callback runs
    // while no peer listens, so no client request can change the model between the flush and the
    // new start.
    const std::string failed = m_servers->restartPeers([this] {
        // As a server that goes away: what it answered is on disk before it
        // comes back (a failed write is said on standard error).
        (void)m_model->flush();
        if (m_options.whileRestarting)
            m_options.whileRestarting();
    });
    // Counted even when a peer stays down, so the number in the messages below is that of this
    // restart.
    ++m_restarts;
    if (failed.empty())
        return true;
    std::fprintf(stderr, "DemoServer: after restart %zu, could not listen again: %s\n", m_restarts.load(),
                 failed.c_str());
    const std::lock_guard lock(m_failureMutex);
    // Later failures do not overwrite the first; they appear on standard error only.
    if (m_restartFailure.empty())
        m_restartFailure = "restart " + std::to_string(m_restarts.load()) + " left " + failed;
    return false;
}

std::string DemoServer::restartFailure() const
{
    const std::lock_guard lock(m_failureMutex);
    return m_restartFailure;
}

DemoModel::ProtocolAnswer DemoServer::protocolRequest(const corequill::CoreQuillRequest& request)
{
    // Goes straight to the model, past the token check, outages, slowness and the count close()
    // waits for, so the caller must be done before the server is destroyed.
    DemoModel::ProtocolAnswer answer = m_model->protocolRequest(request);
    publish(answer.published);
    return answer;
}

void DemoServer::publish(const std::vector<DemoModel::Published>& published)
{
    PushPeer& push = m_servers->push();
    // Events are sent in the order the model gave them, each to all its streams before the next
    // one.
    for (const DemoModel::Published& item : published) {
        for (const std::string& token : m_model->eventTokensOf(item.accountID, item.causerToken))
            push.sendEventTo(token, item.event);
    }
}

void DemoServer::heartbeatLoop()
{
    // Held except during restart() and tick(), so handlers can flag a restart meanwhile; the next
    // wait sees the flag at once.
    std::unique_lock lock(m_heartbeatMutex);
    auto nextTick = std::chrono::steady_clock::now() + m_options.heartbeat;
    while (!m_stopping) {
        m_heartbeatWake.wait_until(lock, nextTick, [this] { return m_stopping || m_restartRequested; });
        if (m_stopping)
            break;
        if (m_restartRequested) {
            // Cleared before the restart, so one asked for while it runs is carried out
            // afterwards.
            m_restartRequested = false;
            lock.unlock();
            restart();
            lock.lock();
            // A restart does not move the next tick: one begun 10 seconds into a 30-second
            // interval and lasting 5 leaves 15 to wait. If it outlasts the interval, the tick
            // follows immediately.
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < nextTick)
            continue;
        // Counted from now, not from the tick that was due, so a delay causes no burst: a tick due
        // at 30 seconds but run at 95 puts the next one at 125.
        nextTick = now + m_options.heartbeat;
        lock.unlock();
        tick();
        lock.lock();
    }
}

void DemoServer::tick()
{
    // A tick without an open stream has nothing to close: the plan is asked
    // only while a stream is open.
    PushPeer& push = m_servers->push();
    const auto fault = push.openStreams() > 0 ? askPlan(FaultSite::PushTick, "tick") : std::nullopt;
    // Closing the streams or restarting takes the place of this heartbeat; any other fault still
    // sends it. restart() is called directly, unlike in the handlers, because this is the control
    // thread and heartbeatLoop() has released its mutex.
    if (playedBefore(fault, FaultKind::ClosePush))
        push.closeStreams();
    else if (playedBefore(fault, FaultKind::Restart))
        restart();
    else
        push.sendHeartbeatToAll();
}

} // namespace CQ::Test
