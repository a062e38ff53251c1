#pragma once

#include "foundation/Object.h"
#include "protocol/Endpoint.h"
#include "session/ServiceSettings.h"
#include "session/SessionConfig.h"
#include "support/AccountLoginReply.h"
#include "support/FileServer.h"
#include "support/FileStoragePeer.h"
#include "support/JsonActionPeer.h"
#include "support/KernelSessionFixture.h"
#include "support/ProtocolPeer.h"
#include "support/PushPeer.h"
#include "support/TestAppInfoProvider.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace CQ::Test {

/// Every server a sign-in talks to, on 127.0.0.1, serving one account:
/// the account service (JsonActionPeer), the protocol server (ProtocolPeer),
/// the push server (PushPeer) and the file storage (FileStoragePeer with a
/// FileServer on the protocol peer).
///
/// The account: `Options::account` with the keys of TestKeys::user() and the
/// account record of accountStatusReply().
/// - "login": the right login and password get accountLoginReply() with the
///   current tokens and "rpcserver" "127.0.0.1:<protocol port>"; others
///   {"response":401}. "changeaccountpassword" with the current token and
///   password replaces the password; "changeuserflname" with the current
///   token replaces the names; "register_v2" and
///   "recoveryaccountpasswordmailsend" answer 200. Other tokens: 401.
/// - 17: accountStatusReply() naming this protocol peer and this push peer.
/// - 32: documents (type 0) list documentID(), templates and archive are
///   empty; all with last event LastEventID. 33: documentID() described (a
///   document being signed, authored by the account's user, named
///   DocumentName, its key sealed for the account key pair of 17).
/// - 113: one signature image, signatureFileID(), held by the file server
///   with the bytes SignatureBytes (98/99 and the storage peer serve it).
/// - 120: 200. 128: an empty page (200).
/// - Push: subscriptions with the current event-session token are taken,
///   others answered 401 (PushPeer::setAcceptedToken()).
/// Tests change single answers through the peers (queue(), queueReply(),
/// setAnswer()), which come before these handlers.
///
/// With `wireKernel` (tests), construction also brings the kernel to a fresh,
/// signed-out state through a KernelSessionFixture (its protocol peer is the
/// one above), removes its test provider from the session, points the
/// session's service settings at these peers, resets the account-service
/// session and gives it a TestAppInfoProvider, and scales the pump's
/// subscription timings down (pauses from 50 ms, frames and connections
/// given up within 2 s). The test calls Session::init(sessionConfig()) and
/// TLAuthSession::login() itself. stop() (or destruction) signs out (if signed in),
/// stops synchronisation, waits for the pass thread, resets the pump, the
/// document manager, the signature store and the account-service session,
/// then the kernel fixture resets the rest.
///
/// Without `wireKernel` (a development server) nothing of the kernel is
/// touched: the peers run with their own protocol peer, and
/// serviceSettings() tells a client where they are.
///
///     AccountServers servers;
///     ASSERT_EQ(Session::init(servers.sessionConfig()), Result::Ok);
///     ASSERT_EQ(TLAuthSession::login(servers.login(), servers.password()), 0);
///     ASSERT_TRUE(servers.signedInAndIdle());
///
/// Construction throws std::runtime_error when a peer does not start or the
/// document key cannot be sealed. Handlers run on the peers' I/O threads and
/// never block. One instance per process at a time when wired to the kernel.
class AccountServers
{
public:
    struct Options
    {
        AccountProfile account;
        /// Bring the kernel's singletons to a fresh state and point them here.
        bool wireKernel = true;
        /// The request channel's step time-out.
        std::chrono::milliseconds stepTimeout = std::chrono::seconds(5);
        /// False: the peers start with no scripted answer and no accepted
        /// push token (a server that installs its own handlers: DemoServer);
        /// no key pair is made and no document described.
        bool scriptedAnswers = true;
    };

    static constexpr const char* FirstSessionToken = ProtocolPeer::DefaultSessionToken;
    static constexpr const char* FirstEventSessionToken = "account-event-token-1";
    static constexpr std::int64_t LastEventID = 7;
    /// The name of the account's one document, enciphered with its key.
    static constexpr const char* DocumentName = "Welcome agreement";
    /// The bytes of the signature image the file storage serves.
    static constexpr const char* SignatureBytes = "signature image bytes";

    AccountServers();
    explicit AccountServers(const Options& options);
    ~AccountServers();
    AccountServers(const AccountServers&) = delete;
    AccountServers& operator=(const AccountServers&) = delete;

    [[nodiscard]] JsonActionPeer& accounts() { return m_accounts; }
    [[nodiscard]] ProtocolPeer& protocol() { return *m_protocol; }
    [[nodiscard]] PushPeer& push() { return m_push; }
    [[nodiscard]] FileStoragePeer& storage() { return m_storage; }
    [[nodiscard]] FileServer& fileServer() { return m_fileServer; }
    /// The kernel fixture (wireKernel only).
    [[nodiscard]] KernelSessionFixture& kernel();

    [[nodiscard]] const AccountProfile& account() const { return m_options.account; }
    /// The login the "login" action accepts (the account's user name) and
    /// the password it accepts now.
    [[nodiscard]] std::string login() const { return m_options.account.userName; }
    [[nodiscard]] std::string password() const;
    /// The account as the service holds it now (names changed by
    /// "changeuserflname").
    [[nodiscard]] AccountProfile profile() const;

    /// The account service and the product API at the JSON peer; default
    /// request and push hosts "127.0.0.1"; the default service identifier
    /// and unique-token key.
    [[nodiscard]] ServiceSettings serviceSettings() const;
    /// The kernel fixture's configuration (wireKernel only; else empty).
    [[nodiscard]] SessionConfig sessionConfig() const;
    [[nodiscard]] Endpoint protocolEndpoint() const;
    [[nodiscard]] Endpoint pushEndpoint() const;
    [[nodiscard]] const std::shared_ptr<TestAppInfoProvider>& appInfo() const { return m_appInfo; }

    /// The account's one document and its signature image.
    [[nodiscard]] Object::ID documentID() const;
    [[nodiscard]] Object::ID signatureFileID() const;

    /// From now on the protocol peer takes only `sessionToken`, the push
    /// peer only `eventSessionToken`, and "login" hands out both.
    void switchTokens(std::string sessionToken, std::string eventSessionToken);
    [[nodiscard]] std::string sessionToken() const;
    [[nodiscard]] std::string eventSessionToken() const;

    /// Account-service requests of `action` so far, in order.
    [[nodiscard]] std::vector<JsonActionPeer::Received> actions(const std::string& action) const;
    /// Protocol requests of `type` so far.
    [[nodiscard]] std::size_t requestsOf(int type) const;
    [[nodiscard]] std::vector<ProtocolPeer::Request> requestsOfType(int type) const;

    /// Waits (10 s) until the session is in state 1 with no critical tasks
    /// and the pump is subscribed (wireKernel only).
    [[nodiscard]] bool signedInAndIdle() const;

    /// Releases held protocol replies and, when wired, signs the kernel out
    /// and resets what construction wired, while the peers still answer.
    /// Once; later calls do nothing. From the owner's thread.
    void signOutKernel() noexcept;
    /// signOutKernel(), then stops the four peers and joins their I/O
    /// threads: once it returns no handler runs, so an owner whose handlers
    /// read its own state calls it before that state goes. Idempotent; the
    /// destructor calls it. From the owner's thread.
    void stop() noexcept;
    /// Stops the four peers (their I/O threads joined; open connections
    /// closed) and starts them again on the same ports, keeping what they
    /// hold and their handlers: a server that went away and came back. The
    /// kernel stays signed in. Returns what could not listen again ("the
    /// account service on port 41234: Address already in use", one line
    /// per peer), empty when every peer serves again; such a peer stays
    /// down until a later restart has its port. `whileDown` (tests) runs
    /// once every peer has stopped, before they listen again. Never from a
    /// peer's I/O thread.
    [[nodiscard]] std::string restartPeers(const std::function<void()>& whileDown = {});

private:
    void start();
    void wireKernel();
    void unwireKernel() noexcept;
    void stopPeers() noexcept;
    void installAccountService();
    void installProtocol();
    [[nodiscard]] HttpTestResponse answerLogin(const nlohmann::json& request);
    [[nodiscard]] HttpTestResponse answerPasswordChange(const nlohmann::json& request);
    [[nodiscard]] HttpTestResponse answerNameChange(const nlohmann::json& request);

    Options m_options;
    std::shared_ptr<TestAppInfoProvider> m_appInfo = std::make_shared<TestAppInfoProvider>();
    mutable std::mutex m_mutex;
    std::string m_password;
    std::string m_sessionToken = FirstSessionToken;
    std::string m_eventSessionToken = FirstEventSessionToken;
    AccountProfile m_profile;
    // Owner's thread only.
    bool m_kernelSignedOut = false;

    // The protocol peer: the kernel fixture's when wired, else our own.
    std::optional<KernelSessionFixture> m_kernel;
    std::optional<ProtocolPeer> m_ownProtocol;
    // The one of the two above in use.
    ProtocolPeer* m_protocol = nullptr;
    // Built once: sealing is randomised and may fail, which a handler must
    // not meet.
    ProtocolPeer::Response m_accountStatus;
    corequill::Document m_document;
    FileStoragePeer m_storage;
    FileServer m_fileServer{m_storage};
    PushPeer m_push;
    JsonActionPeer m_accounts;
    // The destructor stops all four peers before any member goes: their
    // handlers read the members above.
};

} // namespace CQ::Test
