#pragma once

#include "session/ServerInfo.h"
#include "session/SessionConfig.h"
#include "session/UserKeys.h"
#include "storage/User.h"
#include "support/ProtocolPeer.h"
#include "support/TempFolder.h"
#include "support/TestCredentialsProvider.h"
#include "sync/ProtoEventer.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace CQ::Test {

/// A kernel session against a loopback protocol peer, for engine tests.
///
/// Construction brings the session, the protocol kernel and the storage
/// owner back to their fresh state, starts a ProtocolPeer, configures the
/// session (the test CA's bundle, whose folder holds "rootCA.crt"; a data and
/// a work folder in a temporary folder), installs a TestCredentialsProvider
/// that answers with the peer's token and endpoint, and, unless told not to,
/// signs a user in with the keys of TestKeys::user(). Destruction resets the
/// singletons again, so tests never see each other's session.
///
///     CQ::Test::KernelSessionFixture kernel;
///     EXPECT_EQ(CQ::ProtoKernel::getInstance()->legalsList().size(), 0u);
///     EXPECT_EQ(kernel.peer().requestCount(), 1u);
///
/// One fixture at a time per process: the singletons are process-wide.
class KernelSessionFixture
{
public:
    struct Options
    {
        std::int64_t userID = 42;
        /// The step time-out of the request channel's connections.
        std::chrono::milliseconds stepTimeout = std::chrono::seconds(5);
        bool signIn = true;
    };

    KernelSessionFixture();
    explicit KernelSessionFixture(const Options& options);
    ~KernelSessionFixture();
    KernelSessionFixture(const KernelSessionFixture&) = delete;
    KernelSessionFixture& operator=(const KernelSessionFixture&) = delete;

    [[nodiscard]] ProtocolPeer& peer() { return m_peer; }
    [[nodiscard]] TestCredentialsProvider& provider() { return *m_provider; }
    [[nodiscard]] const std::shared_ptr<TestCredentialsProvider>& providerPointer() const
    {
        return m_provider;
    }
    [[nodiscard]] const TempFolder& folder() const { return m_folder; }
    /// The configuration handed to the session.
    [[nodiscard]] const SessionConfig& config() const { return m_config; }
    /// The peer's token and endpoint as the provider hands them out.
    [[nodiscard]] ServerInfo serverInfo() const;
    /// The pump's subscription timings scaled down for loopback peers:
    /// pauses from 50 ms, frames and connections given up within 2 s.
    [[nodiscard]] static ProtoEventer::SubscriptionTimings shortSubscriptionTimings();
    /// shortSubscriptionTimings() under which the pump pushes and pulls
    /// again by itself only after an hour, and pulls after no delivery:
    /// within a test, every push and pull is one the test (or a pass it
    /// starts) asks for, but for the pull a held-back pushed event asks for.
    [[nodiscard]] static ProtoEventer::SubscriptionTimings passesOnly();

    /// Adopts `user` with `keys` as the signed-in user (state 1).
    void signIn(const User& user, const UserKeys& keys = {});
    /// Back to signed out (state 0), user fields cleared.
    void signOut();
    /// Opens the user's databases with `key` (plain files when empty).
    void openStorage(const std::string& key = {});
    /// From now on neither the provider nor the session holds a session
    /// token (the rest as serverInfo()), so nothing that needs one is sent.
    void dropSessionToken();

private:
    void resetSingletons();

    TempFolder m_folder;
    SessionConfig m_config;
    std::shared_ptr<TestCredentialsProvider> m_provider = std::make_shared<TestCredentialsProvider>();
    ProtocolPeer m_peer;
};

} // namespace CQ::Test
