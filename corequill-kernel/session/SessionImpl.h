#pragma once

#include "foundation/BroadcasterImpl.h"
#include "foundation/Result.h"
#include "foundation/Shareton.h"
#include "session/ServerInfo.h"
#include "session/SessionConfig.h"
#include "session/SessionCredentialsProvider.h"
#include "session/UserKeys.h"
#include "storage/User.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace CQ {

/// The kernel's one record of who is signed in and how the servers are
/// reached: the configuration the application hands over, the signed-in
/// user with the account record, the server information (tokens and
/// endpoints) from the credentials provider, the session state, and the
/// broadcaster of session events (kinds 2, 3, 4 and 6).
///
/// States: 0 signed out, 1 signed in, 2 synchronising, 3 logging out.
/// Signed in (isLoggedIn()) means state 1 or 2 while not shutting down.
///
/// Locks, in the order they may nest: stateMutex() (log-in, log-out and the
/// first synchronisation serialise on it) -> the server mutex (recursive:
/// a renewal calls the provider with it held, and the provider stores its
/// answer through setServerInfo() on the same thread) -> the configuration
/// mutex. The user fields and the account record sit behind a leaf mutex of
/// their own, taken for a copy or a whole replacement and never held while
/// calling out. The state, the user's number and the flags are atomic and
/// read without a lock, so getUserID() never waits for a log-in or log-out.
///
/// Secrets (tokens, keys, the storage key, passwords) are never logged.
class SessionImpl : public Shareton<SessionImpl>, public BroadcasterImpl
{
public:
    enum State : int
    {
        SignedOut = 0,
        SignedIn = 1,
        Synchronising = 2,
        LoggingOut = 3
    };

    /// Kinds of the session events this broadcaster sends.
    static constexpr int UserRemovedEvent = 2;
    static constexpr int SyncStartedEvent = 3;
    static constexpr int SyncFinishedEvent = 4;
    static constexpr int VersionChangedEvent = 6;

    using FirstSyncJob = std::function<Result()>;

    /// Marks the session as shutting down before anything is released.
    ~SessionImpl() override;

    [[nodiscard]] int state() const noexcept { return m_state.load(); }
    [[nodiscard]] bool isLoggedIn() const noexcept;
    [[nodiscard]] bool isShuttingDown() const noexcept { return m_shuttingDown.load(); }

    /// A copy of the configuration.
    [[nodiscard]] SessionConfig config() const;
    /// The configured CA bundle path alone (every protocol request asks).
    [[nodiscard]] std::string caBundlePath() const;
    /// The key the user's databases open with: the configuration's, until
    /// log-in derives its own. Never logged.
    [[nodiscard]] std::string storageKey() const;
    /// Stores the configuration and points the file store and the storage
    /// owner at its data folder; opens and closes nothing. Ok.
    Result init(const SessionConfig& config);

    /// The server information for the protocol operations: renews the tokens
    /// through the provider first when one is empty or `refresh` is set (not
    /// while shutting down, and only with a provider and a signed-in user's
    /// number); endpoint lists are taken from the provider only while the
    /// session's own are empty. Returns a copy.
    [[nodiscard]] ServerInfo sessionData(bool refresh);
    /// sessionData(refresh)'s session token alone.
    [[nodiscard]] std::string sessionToken(bool refresh);
    /// NotReady when not signed in; otherwise renews as sessionData(false)
    /// does and copies the information out. Ok.
    [[nodiscard]] Result getServerInfo(ServerInfo& info);
    /// The token to retry with after the server refused `refused`: when the
    /// session still holds that token it is renewed by force, otherwise (a
    /// thread renewed it meanwhile) the current one is used as it is.
    [[nodiscard]] std::string renewedSessionToken(const std::string& refused);
    /// Replaces both tokens and both endpoint lists, empty ones included.
    void setServerInfo(const ServerInfo& info);
    /// Renews the tokens as sessionData(true) does; the token itself is
    /// dropped. Called after a 401 and when the push subscription fails.
    void refreshSession();

    [[nodiscard]] std::shared_ptr<SessionCredentialsProvider> credentialsProvider() const;
    void setCredentialsProvider(std::shared_ptr<SessionCredentialsProvider> provider);

    /// Stores whether the server answered usefully; returns whether it was
    /// marked unreachable before.
    bool setServerReachable(bool reachable) noexcept;
    [[nodiscard]] bool isServerReachable() const noexcept { return !m_serverUnreachable.load(); }
    /// DocumentManagerImpl::hasCorruptedDocuments(); false when the manager
    /// has gone (process exit). Takes no session lock.
    [[nodiscard]] bool pendingEvents() const noexcept;

    /// Ok with the signed-in user's number; NotReady when not signed in, with
    /// `userID` untouched. Takes no lock.
    [[nodiscard]] Result getUserID(std::int64_t& userID) const noexcept;
    /// The user's number without checks; 0 when nobody is signed in.
    [[nodiscard]] std::int64_t userID() const noexcept { return m_userID.load(); }
    /// Copies of the signed-in user (number and key texts) and of the account
    /// record; each is replaced whole, so a reader sees one log-in's values.
    [[nodiscard]] User user() const;
    [[nodiscard]] UserKeys userKeys() const;
    void setUserKeys(UserKeys keys);
    /// A copy of the account encryption key of the account record.
    [[nodiscard]] std::string accountEncryptionKey() const;

    /// Log-in's last step: takes the user's number and key texts, then moves
    /// the state from 0 to 1. NotReady (nothing changed) unless the state is 0.
    Result adoptUser(const User& user);
    /// Log-out's last step: the state becomes 0, then the user fields and the
    /// account record are cleared.
    void forgetUser();

    /// Serialises log-in, log-out and the first synchronisation.
    [[nodiscard]] std::mutex& stateMutex() noexcept { return m_stateMutex; }

    /// Installs the first-synchronisation job (log-in does); the default one
    /// returns NotReady.
    void setFirstSyncJob(FirstSyncJob job);
    /// Runs the installed job on this thread without holding stateMutex (the
    /// job takes it for the step that needs it) and returns its result.
    Result runFirstSyncJob();

    /// Whether a synchronisation pass runs.
    [[nodiscard]] bool isSyncRunning() const noexcept { return m_syncRunning.load(); }

    /// The event pump took up work or a pass starts: state 1 becomes 2, and
    /// kind 3 is broadcast while the state is 1 or 2. Nothing in states 0
    /// and 3: a late hook never revives a signed-out session.
    void notifySyncStarted();
    /// The pump ran out of work or a pass ends: state 2 becomes 1 unless a
    /// pass runs, and kind 4 is broadcast while the state is 1 or 2.
    void notifySyncFinished();
    /// The schema storage was stamped with this client's version: kind 6.
    void notifyVersionChanged();

    // For tests.

    /// Back to the freshly made state: signed out, no configuration, server
    /// information, provider, user or account record, default job, flags
    /// clear. Registered listeners stay.
    void reset();

private:
    friend class Shareton<SessionImpl>;
    SessionImpl();

    void renewLocked(bool refresh);
    void broadcastSessionEvent(int kind);

    mutable std::mutex m_configMutex;
    SessionConfig m_config;

    mutable std::recursive_mutex m_serverMutex;
    ServerInfo m_serverInfo;
    std::shared_ptr<SessionCredentialsProvider> m_provider;

    mutable std::mutex m_userMutex;
    User m_user;
    UserKeys m_userKeys;

    std::mutex m_stateMutex;
    std::mutex m_jobMutex;
    FirstSyncJob m_firstSyncJob;

    std::atomic<std::int64_t> m_userID{0};
    std::atomic<int> m_state{SignedOut};
    std::atomic<bool> m_shuttingDown{false};
    std::atomic<bool> m_serverUnreachable{false};
    std::atomic<bool> m_syncRunning{false};
};

} // namespace CQ
