// Log-in, the first-synchronisation job, the password check and log-out:
// the parts of SessionImpl that open and close the signed-in user's data.

#include "documents/DocumentManagerImpl.h"
#include "documents/EventRecorder.h"
#include "files/manager/FileManager.h"
#include "foundation/Crypto.h"
#include "foundation/FileSystem.h"
#include "foundation/Object.h"
#include "foundation/OpenSsl.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/ContactInfo.h"
#include "session/ContactsHelper.h"
#include "session/LegalsStorageImpl.h"
#include "session/SessionImpl.h"
#include "session/TLAuthSessionImpl.h"
#include "storage/ContactsStorage.h"
#include "storage/Storage.h"
#include "storage/UsersStorage.h"
#include "sync/ProtoEventer.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <utility>

namespace CQ {

namespace {

// Length of the random text whose envelope proves the key pair on this
// device (only that it opens matters).
constexpr int kProofLength = 64;
// Contacts cached by user lookups carry origin bits above the status byte;
// log-out drops them and keeps the address book.
constexpr std::uint32_t kLookupContacts = 0xFFFFFF00u;

// A copy of the account record whose deciphered texts are wiped when it goes.
struct KeysCopy
{
    ~KeysCopy()
    {
        wipeSecret(keys.accountPassword);
        wipeSecret(keys.accountEncryptionKey);
    }

    UserKeys keys;
};

// Deciphers the account password with the user's private key and, with the
// pass phrase made from it, the account encryption key. False when either
// does not open; an output is written only when its own step succeeded.
bool unlockAccount(const UserKeys& keys, const std::string& privateKey, const std::string& passPhrase,
                   std::string& accountPassword, std::string& accountKey)
{
    if (!Crypto::decryptWithPrivateKey(keys.encryptedPassword, privateKey, passPhrase, accountPassword))
        return false;
    const SecretText accountPassPhrase(Crypto::hashPassword(accountPassword, keys.accountPrivateKeySalt));
    return Crypto::decryptWithPrivateKey(keys.encryptedAccountEncryptionKey, keys.accountPrivateKey,
                                         accountPassPhrase.text, accountKey);
}

// Moves the data folder's database folder aside to "db.replaced-<UTC time>"
// (a suffix added while that name is taken); nothing is ever replaced or
// deleted. False when it could not be moved.
bool moveDatabasesAside(const std::string& dataFolder)
{
    const std::string folder = FileSystem::replaceFileName(dataFolder, Storage::DatabaseFolderName);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32] = "";
    if (gmtime_r(&now, &utc) != nullptr)
        (void)std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = folder + ".replaced-" + stamp;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EEXIST && errno != ENOTEMPTY)
            return false;
    }
    return false;
}

// Whether the account service made the account for the user; false once
// the account-service session has gone (process exit).
bool autoRegistered()
{
    try {
        return TLAuthSessionImpl::getInstance()->userInfo().autoRegistered;
    } catch (const std::bad_weak_ptr&) {
        return false;
    }
}

} // namespace

Result SessionImpl::logIn(const User& user, const std::string& password)
{
    // A log-out holds stateMutex until its end; its caller's 5 comes now.
    if (m_state.load() == LoggingOut || m_shuttingDown.load())
        return Result::NotReady;
    const std::lock_guard lock(m_stateMutex);
    switch (m_state.load()) {
    case SignedIn:
    case Synchronising:
        return m_userID.load() == user.userID ? Result::NoChange : Result::Invalid;
    case LoggingOut:
        return Result::NotReady;
    default:
        break;
    }

    FileManager::getInstance()->removeDecryptedCopies();
    const auto passPhrase =
        std::make_shared<const SecretText>(Crypto::hashPassword(password, user.privateKeySalt));
    const std::uint64_t logIn = ++m_logInCount;
    setFirstSyncJob([this, logIn, user, passPhrase] { return firstSync(logIn, user, passPhrase->text); });

    const Result result = passPhrase->text.empty() ? Result::Invalid : completeLogIn(user, passPhrase->text);
    if (result == Result::Ok)
        return result;
    setFirstSyncJob({});
    Storage::getInstance()->close();
    m_knownUserFlags = 0;
    const std::lock_guard userLock(m_userMutex);
    wipeSecret(m_storageKey);
    return result;
}

Result SessionImpl::completeLogIn(const User& user, const std::string& passPhrase)
{
    const bool signedIn = isLoggedIn();
    const SecretText key(Crypto::deriveStorageKey(user.privateKey, passPhrase));
    if (key.text.empty())
        return Result::Invalid;
    if (!openDatabases(key.text, signedIn))
        return Result::Unavailable;
    const Result checked = checkUserRow(user, passPhrase);
    if (checked != Result::Ok)
        return checked;

    const auto pump = ProtoEventer::getInstance();
    pump->open();
    setEventRecorder(pump);
    if (signedIn) {
        const std::lock_guard lock(m_userMutex);
        m_user = user;
    } else {
        {
            // Before the state changes: a pump thread that sees state 1 finds
            // the key to reopen the databases with.
            const std::lock_guard lock(m_userMutex);
            m_storageKey = key.text;
        }
        if (adoptUser(user) != Result::Ok)
            return Result::NotReady;
    }
    Object::ID::seedGenerator(static_cast<std::uint32_t>(user.userID), config().deviceID);
    LegalsStorageImpl::getInstance()->loadLegals(user.userID);
    // Creations whose event a failed write or a crash lost go out again.
    (void)DocumentManagerImpl::getInstance()->requeueUnsentCreations();
    return Result::Ok;
}

bool SessionImpl::openDatabases(const std::string& key, bool signedIn)
{
    const auto storage = Storage::getInstance();
    if (signedIn) {
        (void)storage->openIfClosed(key);
        return storage->isOpen();
    }
    (void)storage->open(key);
    if (!storage->isOpen() && storage->keyRefused(key)) {
        // The account's key pair was replaced: what the old pair's key wrote
        // is kept aside, and the first synchronisation reloads from the
        // server into fresh databases.
        const std::string dataFolder = config().dataFolder;
        if (moveDatabasesAside(dataFolder)) {
            storage->setDataFolder(dataFolder);
            (void)storage->open(key);
        }
    }
    return storage->isOpen();
}

Result SessionImpl::checkUserRow(const User& user, const std::string& passPhrase)
{
    const auto users = Storage::getInstance()->usersStorage();
    if (!users)
        return Result::Unavailable;
    User stored;
    std::string authString;
    const bool known = users->getUserKeys(user, stored, authString) == Result::Ok;
    setKnownUser(known);
    if (known && stored.privateKey == user.privateKey) {
        SecretText proof;
        return Crypto::decryptWithPrivateKey(authString, stored.privateKey, passPhrase, proof.text)
                   ? Result::Ok
                   : Result::Invalid;
    }
    // A device that does not know the user, or a stored private key that
    // differs (the same pair under a new pass phrase, as the databases
    // opened): a fresh proof for the key pair.
    const SecretText proof(Crypto::randomString(kProofLength));
    std::string freshAuthString;
    if (proof.text.empty() || !Crypto::encryptWithPublicKey(proof.text, user.publicKey, freshAuthString))
        return Result::Invalid;
    return users->setUserKeys(user, freshAuthString) == Result::Ok ? Result::Ok : Result::Invalid;
}

void SessionImpl::setKnownUser(bool known) noexcept
{
    std::uint8_t undecided = 0;
    (void)m_knownUserFlags.compare_exchange_strong(undecided,
                                                   KnownUserDecided | (known ? KnownUser : std::uint8_t{0}));
}

Result SessionImpl::firstSync(std::uint64_t logIn, const User& user, const std::string& passPhrase)
{
    if (!isLoggedIn())
        return Result::NotReady;
    KeysCopy copy{userKeys()};
    UserKeys& keys = copy.keys;
    ServerInfo lists;
    if (!ProtoKernel::getInstance()->accountStatus(keys, lists, autoRegistered()))
        return Result::NotReady;
    const bool unlocked =
        unlockAccount(keys, user.privateKey, passPhrase, keys.accountPassword, keys.accountEncryptionKey);

    const std::lock_guard lock(m_stateMutex);
    const bool current = logIn == m_logInCount && isLoggedIn();
    if (current) {
        setUserKeys(keys);
        const std::lock_guard serverLock(m_serverMutex);
        if (!lists.notificationServers.empty())
            m_serverInfo.notificationServers = std::move(lists.notificationServers);
        if (!lists.apiServers.empty())
            m_serverInfo.apiServers = std::move(lists.apiServers);
    }
    if (!current || !unlocked)
        return Result::NotReady;
    return completeLogIn(user, passPhrase);
}

Result SessionImpl::verifyPassword(const std::string& password)
{
    if (!isLoggedIn())
        return Result::NotReady;
    const User current = user();
    const KeysCopy copy{userKeys()};
    const SecretText passPhrase(Crypto::hashPassword(password, current.privateKeySalt));
    SecretText accountPassword;
    SecretText accountKey;
    if (!unlockAccount(copy.keys, current.privateKey, passPhrase.text, accountPassword.text, accountKey.text))
        return Result::Busy;
    const std::lock_guard lock(m_userMutex);
    wipeSecret(m_userKeys.accountPassword);
    wipeSecret(m_userKeys.accountEncryptionKey);
    m_userKeys.accountPassword = accountPassword.text;
    m_userKeys.accountEncryptionKey = accountKey.text;
    return Result::Ok;
}

Result SessionImpl::logout()
{
    const std::lock_guard lock(m_stateMutex);
    if (!isLoggedIn())
        return Result::NotReady;
    m_state = LoggingOut;
    // A first-synchronisation job still running adopts nothing now.
    ++m_logInCount;
    // A change of the address book settling a lost answer ends here: what
    // it would read, store or report after this belongs to no account.
    ContactsHelper::getInstance()->endChanges();

    // The pump's threads take no session lock but the leaf ones, so
    // waiting for them here cannot deadlock; getUserID() answers NotReady
    // meanwhile without a lock. The pump takes no new work from here until
    // the next log-in, so a thread still recording cannot keep it busy, and
    // none of its tasks runs once the log-out returns (the process may end
    // then). A running pass starts no further pump step (it never holds the
    // step mutex while it waits for stateMutex).
    ProtoEventer::getInstance()->close();
    (void)stopSync();
    LegalsStorageImpl::getInstance()->clearLegals();
    DocumentManagerImpl::getInstance()->cleanContentFiles(true);
    const auto storage = Storage::getInstance();
    if (const auto contacts = storage->isOpen() ? storage->contactsStorage() : nullptr)
        (void)contacts->removeContactsByStatus(kLookupContacts);
    storage->close();
    FileManager::getInstance()->removeDecryptedCopies();
    setFirstSyncJob({});

    {
        const std::lock_guard configLock(m_configMutex);
        m_config = SessionConfig();
    }
    std::shared_ptr<SessionCredentialsProvider> provider;
    {
        const std::lock_guard serverLock(m_serverMutex);
        m_serverInfo = ServerInfo();
        provider = std::exchange(m_provider, nullptr);
    }
    // What the last exchange said of this user's server tells nothing of
    // the next log-in's.
    m_serverUnreachable = false;
    forgetUser();
    // Changes recorded after the storage closed: one line for them all.
    ProtoEventer::getInstance()->reportDroppedWhileClosed();
    return Result::Ok;
}

Result SessionImpl::logoutAndRemoveUser()
{
    if (!isLoggedIn())
        return Result::NotReady;
    broadcastSessionEvent(EventKind::UserRemoved);
    const auto storage = Storage::getInstance();
    if (const auto users = storage->usersStorage())
        (void)users->removeUser(m_userID.load());
    return logout();
}

} // namespace CQ
