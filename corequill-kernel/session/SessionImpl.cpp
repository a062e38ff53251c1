#include "session/SessionImpl.h"

#include "documents/DocumentManagerImpl.h"
#include "files/manager/FileManager.h"
#include "foundation/OpenSsl.h"
#include "protocol/TlsClient.h"
#include "records/KernelEvents.h"
#include "storage/DocumentFilters.h"
#include "storage/Storage.h"
#include "sync/ProtoEventer.h"
#include "xopenssl.h"

#include <utility>

namespace CQ {

namespace {

Result noFirstSyncJob()
{
    return Result::NotReady;
}

// What the document filters ask of the session. It holds no reference to the
// session, which it looks up at each call, so the filters never keep the
// session alive or reach a destroyed one.
class SessionFilterContext final : public SQLRequestFilters<SelectDocuments>::Context
{
public:
    Result getUserID(std::int64_t& userID) const override
    {
        try {
            return SessionImpl::getInstance()->getUserID(userID);
        } catch (const std::bad_weak_ptr&) {
            return Result::NotReady;
        }
    }
    // Folders are active when the databases' stamp is not below the
    // kernel's version text.
    bool compareClientVersion() const override
    {
        try {
            return ProtoEventer::getInstance()->compareClientVersion();
        } catch (const std::bad_weak_ptr&) {
            return false;
        }
    }
};

} // namespace

std::string certificateFolderOf(const std::string& caBundlePath)
{
    const std::size_t slash = caBundlePath.rfind('/');
    return slash == std::string::npos ? std::string() : caBundlePath.substr(0, slash + 1);
}

SessionImpl::SessionImpl()
    : m_firstSyncJob(noFirstSyncJob)
{
    SQLRequestFilters<SelectDocuments>::setContext(std::make_shared<SessionFilterContext>());
}

SessionImpl::~SessionImpl()
{
    m_shuttingDown = true;
    // The pass thread holds no reference any more (it is at its end), or it
    // is this thread, dropping the last one.
    std::thread pass;
    {
        const std::lock_guard lock(m_passThreadMutex);
        pass = std::move(m_passThread);
    }
    if (pass.joinable()) {
        if (pass.get_id() == std::this_thread::get_id())
            pass.detach();
        else
            pass.join();
    }
    xopenssl_cleanup();
}

bool SessionImpl::isLoggedIn() const noexcept
{
    const int state = m_state.load();
    return !m_shuttingDown.load() && (state == SignedIn || state == Synchronising);
}

SessionConfig SessionImpl::config() const
{
    const std::lock_guard lock(m_configMutex);
    return m_config;
}

std::string SessionImpl::caBundlePath() const
{
    const std::lock_guard lock(m_configMutex);
    return m_config.caBundlePath;
}

std::string SessionImpl::caBundle() const
{
    const std::lock_guard lock(m_configMutex);
    return m_caBundle;
}

std::string SessionImpl::rootCertificate() const
{
    const std::lock_guard lock(m_configMutex);
    return m_rootCertificate;
}

std::string SessionImpl::storageKey() const
{
    const std::lock_guard lock(m_userMutex);
    return m_storageKey;
}

Result SessionImpl::init(const SessionConfig& config)
{
    // OpenSSL's tables and generator are made ready with the first
    // configuration, not when the session is first asked for (an interface
    // asks whether anyone is signed in before its first window shows), and
    // once: every sign-in configures the session again.
    static const int openSslReady = xopenssl_init();
    static_cast<void>(openSslReady);
    // The certificates are read here, once: every request trusts these bytes,
    // whatever is at the path later.
    std::string caBundle = config.caBundle;
    std::string rootCertificate = config.rootCertificate;
    if (!config.caBundlePath.empty()) {
        if (caBundle.empty())
            caBundle = Tls::RootCertificate::fromFile(config.caBundlePath).pem;
        if (rootCertificate.empty())
            rootCertificate = Tls::RootCertificate::fromFolder(certificateFolderOf(config.caBundlePath)).pem;
    }
    const std::lock_guard lock(m_configMutex);
    m_config = config;
    m_caBundle = std::move(caBundle);
    m_rootCertificate = std::move(rootCertificate);
    FileManager::getInstance()->setRootPath(m_config.dataFolder);
    Storage::getInstance()->setDataFolder(m_config.dataFolder);
    return Result::Ok;
}

ServiceSettings SessionImpl::serviceSettings() const
{
    const std::lock_guard lock(m_configMutex);
    return m_serviceSettings;
}

void SessionImpl::setServiceSettings(const ServiceSettings& settings)
{
    const std::lock_guard lock(m_configMutex);
    m_serviceSettings = settings;
}

void SessionImpl::renewLocked(bool refresh)
{
    if (m_shuttingDown.load())
        return;
    if (!refresh && !m_serverInfo.sessionToken.empty() && !m_serverInfo.eventSessionToken.empty())
        return;
    const std::int64_t user = m_userID.load();
    if (!m_provider || user == 0)
        return;
    // Keep the provider alive across the call even if it is replaced on this
    // thread meanwhile (the provider may call back into the session).
    const std::shared_ptr<SessionCredentialsProvider> provider = m_provider;
    const ServerInfo fresh = provider->getServerInfo(user, refresh);
    m_serverInfo.sessionToken = fresh.sessionToken;
    m_serverInfo.eventSessionToken = fresh.eventSessionToken;
    // Lists the account status installed survive token renewals.
    if (m_serverInfo.apiServers.empty())
        m_serverInfo.apiServers = fresh.apiServers;
    if (m_serverInfo.notificationServers.empty())
        m_serverInfo.notificationServers = fresh.notificationServers;
}

ServerInfo SessionImpl::sessionData(bool refresh)
{
    const std::lock_guard lock(m_serverMutex);
    renewLocked(refresh);
    return m_serverInfo;
}

std::string SessionImpl::sessionToken(bool refresh)
{
    const std::lock_guard lock(m_serverMutex);
    renewLocked(refresh);
    return m_serverInfo.sessionToken;
}

std::string SessionImpl::renewedSessionToken(const std::string& refused)
{
    const std::lock_guard lock(m_serverMutex);
    renewLocked(false);
    if (m_serverInfo.sessionToken == refused)
        renewLocked(true);
    return m_serverInfo.sessionToken;
}

Result SessionImpl::getServerInfo(ServerInfo& info)
{
    if (!isLoggedIn())
        return Result::NotReady;
    const std::lock_guard lock(m_serverMutex);
    renewLocked(false);
    info = m_serverInfo;
    return Result::Ok;
}

void SessionImpl::setServerInfo(const ServerInfo& info)
{
    const std::lock_guard lock(m_serverMutex);
    m_serverInfo = info;
}

void SessionImpl::refreshSession()
{
    (void)sessionToken(true);
}

std::shared_ptr<SessionCredentialsProvider> SessionImpl::credentialsProvider() const
{
    const std::lock_guard lock(m_serverMutex);
    return m_provider;
}

void SessionImpl::setCredentialsProvider(std::shared_ptr<SessionCredentialsProvider> provider)
{
    std::shared_ptr<SessionCredentialsProvider> previous;
    const std::lock_guard lock(m_serverMutex);
    previous = std::exchange(m_provider, std::move(provider));
}

bool SessionImpl::setServerReachable(bool reachable, bool timedOut) noexcept
{
    ++(reachable ? m_answeredExchanges : m_unansweredExchanges);
    if (!reachable)
        m_unansweredTimedOut = timedOut;
    return m_serverUnreachable.exchange(!reachable);
}

bool SessionImpl::pendingEvents() const noexcept
{
    try {
        return DocumentManagerImpl::getInstance()->hasCorruptedDocuments();
    } catch (...) {
        return false; // the manager has gone at process exit
    }
}

Result SessionImpl::getUserID(std::int64_t& userID) const noexcept
{
    if (!isLoggedIn())
        return Result::NotReady;
    const std::int64_t number = m_userID.load();
    // The number is cleared only after the state left 1 and 2: checking
    // again tells a number of this session from one cleared meanwhile.
    if (!isLoggedIn())
        return Result::NotReady;
    userID = number;
    return Result::Ok;
}

User SessionImpl::user() const
{
    const std::lock_guard lock(m_userMutex);
    return m_user;
}

UserKeys SessionImpl::userKeys() const
{
    const std::lock_guard lock(m_userMutex);
    return m_userKeys;
}

bool SessionImpl::hasAccountPassword() const
{
    const std::lock_guard lock(m_userMutex);
    return !m_userKeys.accountPassword.empty();
}

void SessionImpl::setUserKeys(UserKeys keys)
{
    const std::lock_guard lock(m_userMutex);
    // The replaced record's deciphered texts must not outlive it.
    wipeSecret(m_userKeys.accountPassword);
    wipeSecret(m_userKeys.accountEncryptionKey);
    m_userKeys = std::move(keys);
}

std::string SessionImpl::accountEncryptionKey() const
{
    const std::lock_guard lock(m_userMutex);
    return m_userKeys.accountEncryptionKey;
}

Result SessionImpl::adoptUser(const User& user)
{
    if (m_state.load() != SignedOut)
        return Result::NotReady;
    {
        const std::lock_guard lock(m_userMutex);
        m_user = user;
    }
    // The number first: a reader that sees state 1 finds it set.
    m_userID = user.userID;
    int expected = SignedOut;
    if (!m_state.compare_exchange_strong(expected, SignedIn))
        return Result::NotReady;
    return Result::Ok;
}

void SessionImpl::forgetUser()
{
    m_state = SignedOut;
    m_userID = 0;
    m_knownUserFlags = 0;
    m_firstSyncFailed = false;
    const std::lock_guard lock(m_userMutex);
    m_user = User();
    wipeSecret(m_userKeys.accountPassword);
    wipeSecret(m_userKeys.accountEncryptionKey);
    m_userKeys = UserKeys();
    wipeSecret(m_storageKey);
}

void SessionImpl::setFirstSyncJob(FirstSyncJob job)
{
    FirstSyncJob previous;
    const std::lock_guard lock(m_jobMutex);
    previous = std::exchange(m_firstSyncJob, job ? std::move(job) : FirstSyncJob(noFirstSyncJob));
}

Result SessionImpl::runFirstSyncJob()
{
    FirstSyncJob job;
    {
        const std::lock_guard lock(m_jobMutex);
        job = m_firstSyncJob;
    }
    return job();
}

void SessionImpl::notifySyncStarted()
{
    int expected = SignedIn;
    if (m_state.compare_exchange_strong(expected, Synchronising) || expected == Synchronising)
        broadcastSessionEvent(EventKind::SyncStarted);
}

void SessionImpl::notifySyncFinished()
{
    int expected = Synchronising;
    if (!m_syncRunning.load() && m_state.compare_exchange_strong(expected, SignedIn))
        expected = SignedIn;
    else
        expected = m_state.load();
    if (expected == SignedIn || expected == Synchronising)
        broadcastSessionEvent(EventKind::SyncFinished);
}

void SessionImpl::notifyVersionChanged()
{
    broadcastSessionEvent(EventKind::VersionChanged);
}

void SessionImpl::broadcastSessionEvent(int kind)
{
    broadcast(SessionEventImpl(Event::Info{0, kind}));
}

void SessionImpl::reset()
{
    std::thread pass;
    {
        std::unique_lock lock(m_passThreadMutex);
        m_passQueued = false;
        m_passEndedCondition.wait(lock, [this] { return !m_passAlive; });
        pass = std::move(m_passThread);
        m_passHook = {};
    }
    if (pass.joinable())
        pass.join();
    m_shuttingDown = false;
    forgetUser();
    {
        const std::lock_guard lock(m_configMutex);
        m_config = SessionConfig();
        m_serviceSettings = ServiceSettings::defaults();
    }
    {
        const std::lock_guard lock(m_serverMutex);
        m_serverInfo = ServerInfo();
        m_provider.reset();
    }
    setFirstSyncJob({});
    setPassRetryTimerForTests(nullptr);
    m_serverUnreachable = false;
    m_syncRunning = false;
}

} // namespace CQ
