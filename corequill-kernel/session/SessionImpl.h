#pragma once

#include "foundation/BroadcasterImpl.h"
#include "foundation/Result.h"
#include "foundation/Shareton.h"
#include "session/ServerInfo.h"
#include "session/ServiceSettings.h"
#include "session/SessionConfig.h"
#include "session/SessionCredentialsProvider.h"
#include "session/UserKeys.h"
#include "storage/User.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace CQ {

class PassRetryTimer;

/// The kernel's one record of who is signed in and how the servers are
/// reached: the configuration the application hands over, the signed-in
/// user with the account record, the server information (tokens and
/// endpoints) from the credentials provider, the session state, and the
/// broadcaster of session events (UserRemoved, SyncStarted, SyncFinished and VersionChanged).
///
/// States: 0 signed out, 1 signed in, 2 synchronising, 3 logging out.
/// Signed in (isLoggedIn()) means state 1 or 2 while not shutting down.
///
/// Locks, in the order they may nest: stateMutex() (log-in, log-out and the
/// first synchronisation serialise on it) -> the pass step mutex (a pass
/// checks for a cancel and starts each pump step under it; stopSync() takes
/// it to wait for a step in progress) -> the server
/// mutex (recursive: a renewal calls the provider with it held, and the
/// provider stores its answer through setServerInfo() on the same thread)
/// -> the configuration mutex (which also guards the service settings).
/// The user fields and the account record sit behind a leaf mutex of their
/// own, taken for a copy or a whole replacement and never held while
/// calling out; the pass-thread mutex is a leaf too.
/// The state, the user's number and the flags are atomic and read without a
/// lock, so getUserID() never waits for a log-in or log-out.
///
/// Synchronisation. startSync() runs a pass on the session's one pass
/// thread: the first-synchronisation job while the account password is
/// unknown, then the event pump's pull, push, wait and subscription. A pass
/// tries the server whatever the last exchange left in the unreachable
/// mark: when every exchange of its pull went unanswered and none was
/// answered meanwhile, it pushes and subscribes nothing and ends with the
/// server marked unreachable, so that its SyncFinished reads as offline. The state moves 1 -> 2 and
/// back by compare-and-swap only; a pass that finds state 0 or 3 does
/// nothing. SyncStarted and SyncFinished go out around a pass while the pump is
/// idle.
/// A pass that synced nothing although the server answered (an error
/// answer to its first request, the account status, or a pull that ended
/// short) is tried again after a back-off, from RetryFirstDelay doubling up to
/// RetryMaxDelay, until a pass goes through, which resets the back-off;
/// stopSync() and log-out cancel the retry. A pass that reached nobody waits
/// for the next start.
/// stopSync() cancels the rest of a pass (each pump step is checked
/// before it starts) and a pass asked for meanwhile, stops the pump and
/// returns once it has drained. The pass thread holds a weak reference
/// between passes and is joined by the next start, reset() and the
/// destructor. Listeners of SyncStarted, SyncFinished and VersionChanged run on the pass thread, a pump
/// worker, the pull thread or the pump's resubscription thread under the registry mutex: they must not add or
/// remove listeners, call stopSync() or logout(), or wait.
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

    using FirstSyncJob = std::function<Result()>;

    /// Marks the session as shutting down before anything is released.
    ~SessionImpl() override;

    [[nodiscard]] int state() const noexcept { return m_state.load(); }
    [[nodiscard]] bool isLoggedIn() const noexcept;
    [[nodiscard]] bool isShuttingDown() const noexcept { return m_shuttingDown.load(); }

    /// A copy of the configuration.
    [[nodiscard]] SessionConfig config() const;
    /// The configured CA bundle path alone.
    [[nodiscard]] std::string caBundlePath() const;
    /// The CA bundle (PEM) HTTPS requests trust, held since init(); empty:
    /// the system's store.
    [[nodiscard]] std::string caBundle() const;
    /// The root certificate (PEM) the protocol channels trust, held since
    /// init(); empty: they send nothing.
    [[nodiscard]] std::string rootCertificate() const;
    /// The key the user's databases open with, derived at log-in from the
    /// user's private key (Crypto::deriveStorageKey); empty while nobody is
    /// signed in. Held only here: wiped at log-out and after a failed log-in.
    /// The configuration's storage key is not used. Never logged.
    [[nodiscard]] std::string storageKey() const;
    /// Stores the configuration and points the file store and the storage
    /// owner at its data folder; opens and closes nothing. Ok.
    Result init(const SessionConfig& config);
    /// Where the remote services are and how the kernel names itself to
    /// them (ServiceSettings); starts from ServiceSettings::defaults(). Kept
    /// across log-outs; reset() brings the defaults back. A copy.
    [[nodiscard]] ServiceSettings serviceSettings() const;
    /// Replaces the service settings; the application calls it at start-up,
    /// tests point it at their peers. Takes effect with the next request.
    void setServiceSettings(const ServiceSettings& settings);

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
    /// dropped. Called after an Unauthorized reply and when the push subscription fails.
    void refreshSession();

    [[nodiscard]] std::shared_ptr<SessionCredentialsProvider> credentialsProvider() const;
    void setCredentialsProvider(std::shared_ptr<SessionCredentialsProvider> provider);

    /// Stores whether the server answered usefully; returns whether it was
    /// marked unreachable before. Every call is also counted (exchanges()).
    /// The mark tells how the last exchange went; a synchronisation pass
    /// does not trust it but tries the server itself, and log-out clears it.
    /// `timedOut`: an unanswered exchange gave up waiting for the server
    /// (connectionFailure() says so).
    bool setServerReachable(bool reachable, bool timedOut = false) noexcept;
    [[nodiscard]] bool isServerReachable() const noexcept { return !m_serverUnreachable.load(); }
    /// Why this device is not connected to the server, as a short clause for
    /// the user: while the server is marked unreachable, how its last
    /// exchange went ("the server did not answer in time", "the server
    /// could not be reached"); otherwise why the push channel's stream does
    /// not run (ProtoEventer::pushChannelFailure()). Empty while the last
    /// exchange was answered and the push channel runs or was not tried yet.
    /// Read anew at each end of synchronisation (SyncFinished), which a pass
    /// or the pump announces as its run ends and the pump also as the push
    /// channel goes down. Any thread; takes no lock held across a request.
    [[nodiscard]] std::string connectionFailure() const;
    /// Exchanges reported through setServerReachable() so far: answered
    /// ones and those that got no usable reply.
    struct ExchangeCount
    {
        std::uint64_t answered = 0;
        std::uint64_t unanswered = 0;
    };
    [[nodiscard]] ExchangeCount exchanges() const noexcept
    {
        return {m_answeredExchanges.load(), m_unansweredExchanges.load()};
    }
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
    /// Whether the signed-in user's account password is known (the
    /// first-synchronisation job has completed); copies no secret.
    [[nodiscard]] bool hasAccountPassword() const;
    void setUserKeys(UserKeys keys);
    /// A copy of the account encryption key of the account record.
    [[nodiscard]] std::string accountEncryptionKey() const;

    /// Log-in's last step: takes the user's number and key texts, then moves
    /// the state from 0 to 1. NotReady (nothing changed) unless the state is 0.
    Result adoptUser(const User& user);
    /// Log-out's last step: the state becomes 0, then the user fields, the
    /// account record, the storage key and the known-user flags are cleared
    /// (secrets wiped).
    void forgetUser();

    // Log-in and log-out (SessionLogin.cpp).

    /// Signs `user` in with the password as typed. During a log-out (state 3)
    /// NotReady at once, without waiting for it; otherwise under stateMutex:
    /// signed in already: NoChange for the same user, Invalid for another.
    /// From state 0: removes the plain copies, derives the pass phrase and
    /// runs completeLogIn(); on Ok installs the first-synchronisation job.
    /// On failure (Invalid: a key check failed; Unavailable: the databases
    /// did not open) the databases are closed, the job that answers NotReady
    /// is installed, the pass phrase and the storage key are wiped, and the
    /// state stays 0.
    [[nodiscard]] Result logIn(const User& user, const std::string& password);
    /// Log-in's second half; the caller holds stateMutex. Derives the storage
    /// key (the PEM does not open: Invalid, nothing opened); opens the six
    /// databases (Unavailable unless all open); checks the user's Users row:
    /// the stored proof must open with the pass phrase (Invalid otherwise),
    /// or, for a user the device does not know or whose stored private key
    /// differs, a fresh proof is stored (Invalid when that fails). Then it
    /// installs the event pump as the document model's recorder, adopts the
    /// user (state 0 -> 1; while signed in, the same user's key texts are
    /// refreshed instead), seeds the identifier generator and loads the
    /// signature and initials. Databases another key pair wrote (the
    /// account's pair was replaced) are moved aside to "db.replaced-<time>"
    /// in the data folder, kept, and fresh ones opened: the user goes on as
    /// on a new device. While signed in (the first-synchronisation job) it
    /// opens only what is closed and never closes anything.
    [[nodiscard]] Result completeLogIn(const User& user, const std::string& passPhrase);
    /// Whether the last log-in found the user's row on this device.
    [[nodiscard]] bool isKnownUser() const noexcept { return (m_knownUserFlags.load() & KnownUser) != 0; }
    /// Deciphers the account password and the account encryption key with
    /// `password` and stores both. NotReady unless signed in (state 1 or 2);
    /// Busy (2) when either does not open, with the record unchanged. Takes no
    /// lock but the record's own.
    [[nodiscard]] Result verifyPassword(const std::string& password);
    /// Signs out: NotReady unless signed in. Under stateMutex: state 3 (held
    /// until the end), the event pump stopped (requests it has running are
    /// cut, so this returns within moments whatever the server does), the signature and initials
    /// cleared, the document model's content files reset and its cache
    /// emptied, lookup contacts removed and the databases closed, plain
    /// copies removed, the job that answers NotReady installed, the
    /// configuration, server information and provider emptied, the
    /// unreachable mark cleared, forgetUser(), and one log line for the
    /// changes recorded meanwhile that could not be stored
    /// (ProtoEventer::reportDroppedWhileClosed()). Holds no lock a pump
    /// thread takes while it waits for the pump. Must not be called from a
    /// pump, store or document-model thread.
    Result logout();
    /// NotReady (nothing sent) unless signed in; otherwise broadcasts UserRemoved
    /// (before taking any lock), deletes the user's Users row, then logout()
    /// and its result.
    Result logoutAndRemoveUser();

    /// Serialises log-in, log-out and the first synchronisation.
    [[nodiscard]] std::mutex& stateMutex() noexcept { return m_stateMutex; }

    /// Installs the first-synchronisation job (log-in does); the default one
    /// returns NotReady.
    void setFirstSyncJob(FirstSyncJob job);
    /// Runs the installed job on this thread without holding stateMutex (the
    /// job takes it for the step that needs it) and returns its result.
    Result runFirstSyncJob();
    /// runFirstSyncJob() on this thread (without stateMutex); when it answers
    /// Ok, startSync() too. The job's result.
    Result runFirstSync();
    /// Starts a synchronisation pass. NotReady unless the state is 1 or 2;
    /// Busy while shutting down, while a pass runs in state 1, or when no
    /// thread could be started; Ok (nothing new) while a pass runs in state
    /// 2; otherwise Ok with a pass started, or queued behind the pass thread
    /// still alive (one at most). Never waits for a pass or the network.
    Result startSync();
    /// Busy while shutting down (nothing started); otherwise startSync().
    Result resumeSync();
    /// Cancels the running and the queued pass, stops the event pump and
    /// waits until it has drained, clears the running flag and turns state 2
    /// into 1. Ok. Does not wait for the pass thread. Not on a pump thread.
    Result stopSync();
    /// stopSync().
    Result pauseSync();
    /// Whether a pass runs or the event pump has queued or running work.
    [[nodiscard]] bool hasCriticalTasks() const noexcept;
    /// The application's end, signed in or not: marks the session as
    /// shutting down (no pass or log-in starts from now; isLoggedIn() is
    /// false), closes the event pump as a log-out does (no new work, the
    /// subscription ended, its threads joined, running requests cut after
    /// ProtoEventer::StopGrace), cancels the pass and waits until the pass
    /// thread has ended, cutting the requests of a first-synchronisation job
    /// it runs. Keeps the user's databases and files. Once it returns no
    /// thread of the session or the pump runs, so the kernel's objects may
    /// go. Ok. Not on a pump or pass thread; reset() (tests) undoes it.
    Result shutdown();

    /// Whether a synchronisation pass runs.
    [[nodiscard]] bool isSyncRunning() const noexcept { return m_syncRunning.load(); }
    /// Whether the last pass's first-synchronisation job failed (the pass
    /// then synced nothing), or the event pump's last pull ended short
    /// (ProtoEventer::lastPullFailed()). Cleared by a job that succeeds and
    /// by forgetUser(). Takes no lock.
    [[nodiscard]] bool syncFailed() const noexcept;

    /// The event pump took up work or a pass starts: state 1 becomes 2, and
    /// SyncStarted is broadcast while the state is 1 or 2. Nothing in states 0
    /// and 3: a late hook never revives a signed-out session.
    void notifySyncStarted();
    /// The pump ran out of work or a pass ends: state 2 becomes 1 unless a
    /// pass runs, and SyncFinished is broadcast while the state is 1 or 2.
    void notifySyncFinished();
    /// The schema storage was stamped with this client's version: VersionChanged.
    void notifyVersionChanged();

    // For tests.

    /// Back to the freshly made state: signed out, no configuration, the
    /// default service settings, server information, provider, user or
    /// account record, default job, flags clear. Registered listeners stay.
    void reset();
    /// Sets the state and the two flags as they are, for decision tables.
    void setSyncStateForTests(int state, bool syncRunning, bool shuttingDown) noexcept;
    /// Runs `hook` on the pass thread at the start of every pass, before the
    /// pass flags itself; empty: none.
    void setPassHookForTests(std::function<void()> hook);
    /// Waits until no pass runs or is queued, then joins the pass thread;
    /// false after `timeout` (nothing joined).
    [[nodiscard]] bool waitForPassEnd(std::chrono::milliseconds timeout);
    /// Puts in the timer that tries a failed pass again (the pending retry of
    /// the old one is cancelled); null: a ThreadPassRetryTimer. reset() puts
    /// the default back.
    void setPassRetryTimerForTests(std::shared_ptr<PassRetryTimer> timer);

    /// The back-off of a pass tried again.
    static constexpr std::chrono::milliseconds RetryFirstDelay{1'000};
    static constexpr std::chrono::milliseconds RetryMaxDelay{60'000};

private:
    friend class Shareton<SessionImpl>;
    SessionImpl();

    void renewLocked(bool refresh);
    void broadcastSessionEvent(int kind);

    /// Bits of m_knownUserFlags: the first completion after a log-out that
    /// reaches the Users table decides, later ones leave the flags alone.
    static constexpr std::uint8_t KnownUser = 0x01;
    static constexpr std::uint8_t KnownUserDecided = 0x02;

    // SessionLogin.cpp. The first-synchronisation job of log-in number
    // `logIn`: sends the account-status request without stateMutex, then
    // under it (unless that log-in has ended meanwhile) stores the record
    // and endpoint lists and runs completeLogIn() again.
    Result firstSync(std::uint64_t logIn, const User& user, const std::string& passPhrase);
    // Opens the databases with `key` (while signed in: only when closed);
    // at log-in, databases another key pair wrote are moved aside and fresh
    // ones opened. True when all six are open. The caller holds stateMutex.
    [[nodiscard]] bool openDatabases(const std::string& key, bool signedIn);
    // The Users-row check of completeLogIn().
    [[nodiscard]] Result checkUserRow(const User& user, const std::string& passPhrase);
    void setKnownUser(bool known) noexcept;

    // SessionSync.cpp. The pass thread's body (holds `weak` locked while it
    // runs, so the destructor may run on it at the end), its passes, one
    // pass for a start of `generation`, and one pump step started under the
    // step mutex unless that pass was cancelled.
    static void passThread(const std::weak_ptr<SessionImpl>& weak);
    void runPasses();
    void runPass(std::uint64_t generation);
    bool passStep(std::uint64_t generation, const std::function<bool()>& step);
    // True when exchanges went unanswered and none was answered since
    // `before`; marks the server unreachable then.
    bool reachedNobodySince(const ExchangeCount& before) noexcept;
    // After a pass that ended: a failed one the server answered is tried
    // again after the back-off, unless cancelled meanwhile (`generation`);
    // one that went through resets the back-off.
    void afterPass(std::uint64_t generation, bool failed, const ExchangeCount& before);
    // The retry's start: a pass unless stopSync() ran since.
    void retryPass(std::uint64_t generation);
    [[nodiscard]] std::shared_ptr<PassRetryTimer> retryTimer();

    mutable std::mutex m_configMutex;
    SessionConfig m_config;
    // The certificates trusted since init(): the configuration's, else read
    // once from its paths.
    std::string m_caBundle;
    std::string m_rootCertificate;
    ServiceSettings m_serviceSettings = ServiceSettings::defaults();

    mutable std::recursive_mutex m_serverMutex;
    ServerInfo m_serverInfo;
    std::shared_ptr<SessionCredentialsProvider> m_provider;

    mutable std::mutex m_userMutex;
    User m_user;
    UserKeys m_userKeys;
    std::string m_storageKey;

    std::mutex m_stateMutex;
    // Log-in attempts and log-outs so far: a job acts only while the count
    // is still that of its own log-in. Guarded by m_stateMutex.
    std::uint64_t m_logInCount = 0;
    std::mutex m_jobMutex;
    FirstSyncJob m_firstSyncJob;
    std::atomic<std::uint8_t> m_knownUserFlags{0};

    std::atomic<std::int64_t> m_userID{0};
    std::atomic<int> m_state{SignedOut};
    std::atomic<bool> m_shuttingDown{false};
    std::atomic<bool> m_serverUnreachable{false};
    // The last unanswered exchange timed out.
    std::atomic<bool> m_unansweredTimedOut{false};
    std::atomic<std::uint64_t> m_answeredExchanges{0};
    std::atomic<std::uint64_t> m_unansweredExchanges{0};
    std::atomic<bool> m_syncRunning{false};
    std::atomic<bool> m_firstSyncFailed{false};

    // stopSync() calls so far, raised before stopSync() stops the pump; a
    // pass runs for the value its start saw.
    std::mutex m_passStepMutex;
    std::atomic<std::uint64_t> m_passGeneration{0};
    // The pass thread: alive from its start until it has no pass left;
    // one more pass queued behind it; the generation of the last start.
    std::mutex m_passThreadMutex;
    std::condition_variable m_passEndedCondition;
    std::thread m_passThread;
    bool m_passAlive = false;
    bool m_passQueued = false;
    std::uint64_t m_requestedGeneration = 0;
    std::function<void()> m_passHook;
    // The retry of a failed pass: its timer and its next back-off (a leaf).
    std::mutex m_retryMutex;
    std::shared_ptr<PassRetryTimer> m_retryTimer;
    std::chrono::milliseconds m_retryDelay{RetryFirstDelay};
};

} // namespace CQ
