#pragma once

#include "foundation/Broadcaster.h"
#include "foundation/Result.h"
#include "foundation/Shareton.h"
#include "session/ServerInfo.h"
#include "session/ServiceSettings.h"
#include "session/SessionConfig.h"
#include "session/SessionCredentialsProvider.h"
#include "session/UserKeys.h"
#include "storage/User.h"

#include <cstdint>
#include <memory>
#include <string>

namespace CQ {

/// The session as the application sees it: every operation forwards to
/// SessionImpl (see there for states, locks and results). Listeners added
/// here are registered with the implementation's broadcaster and receive its
/// session events (SyncStarted and SyncFinished around synchronisation).
class Session : public Shareton<Session>, public Broadcaster
{
public:
    [[nodiscard]] Result addListener(const std::shared_ptr<Listener>& listener) override;
    [[nodiscard]] Result removeListener(const std::shared_ptr<Listener>& listener) override;

    [[nodiscard]] static int state();
    [[nodiscard]] static bool isLoggedIn();
    [[nodiscard]] static SessionConfig config();
    static Result init(const SessionConfig& config);
    [[nodiscard]] static ServiceSettings serviceSettings();
    static void setServiceSettings(const ServiceSettings& settings);
    [[nodiscard]] static Result getServerInfo(ServerInfo& info);
    static void setServerInfo(const ServerInfo& info);
    [[nodiscard]] static std::shared_ptr<SessionCredentialsProvider> credentialsProvider();
    static void setCredentialsProvider(std::shared_ptr<SessionCredentialsProvider> provider);
    [[nodiscard]] static Result getUserID(std::int64_t& userID);
    [[nodiscard]] static UserKeys userKeys();
    [[nodiscard]] static bool isServerReachable();
    [[nodiscard]] static Result logIn(const User& user, const std::string& password);
    static Result logout();
    [[nodiscard]] static Result verifyPassword(const std::string& password);
    [[nodiscard]] static bool isKnownUser();

    /// The synchronisation operations of SessionImpl (see there).
    [[nodiscard]] static Result runFirstSync();
    static Result startSync();
    static Result stopSync();
    static Result pauseSync();
    static Result resumeSync();
    [[nodiscard]] static bool hasCriticalTasks();
    /// The application's end (SessionImpl::shutdown()); NotReady once the
    /// session has gone.
    static Result shutdown();

    /// Whether some document's creation or content upload failed on the
    /// server (DocumentManagerImpl::hasCorruptedDocuments, through
    /// SessionImpl::pendingEvents()); false when the document manager is
    /// not ready or the storage is closed. The shell's sync indicator asks
    /// it when the event pump becomes idle.
    [[nodiscard]] static bool pendingEvents();
    /// Whether the last synchronisation failed though the server may have
    /// answered (SessionImpl::syncFailed()): its first-synchronisation job
    /// failed, or the last pull ended short. False once the session has
    /// gone. The shell's sync indicator asks it with pendingEvents().
    [[nodiscard]] static bool syncFailed();
    /// Whether this device holds changes the server has not taken: rows a
    /// failed push kept wait to go again (ProtoEventer::holdsRowsForTheServer()).
    /// False once the event pump has gone. Never waits.
    [[nodiscard]] static bool changesWaitForServer();
    /// Why the latest failed file transfer failed (FileManager::lastFailure():
    /// a short clause for the user, such as "the file server's certificate is
    /// not trusted"), while that file has not transferred since; empty when
    /// none is failing or the session has gone. The shell's sync indicator
    /// shows it while synchronisation is failed.
    [[nodiscard]] static std::string lastTransferFailure();
    /// Why this device is not connected to the server now
    /// (SessionImpl::connectionFailure(): the last exchange unanswered, or
    /// the push channel down), a short clause for the user; empty while
    /// connected or once the session has gone. The shell's sync indicator
    /// asks it at each SyncFinished: "Online" only while it is empty.
    [[nodiscard]] static std::string connectionFailure();

private:
    friend class Shareton<Session>;
    Session() = default;
};

} // namespace CQ
