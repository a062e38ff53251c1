#include "documents/EventRecorder.h"
#include "foundation/Crypto.h"
#include "records/ContactInfo.h"
#include "records/KernelEvents.h"
#include "session/LegalsStorageImpl.h"
#include "session/Session.h"
#include "session/SessionImpl.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "storage/UsersStorage.h"
#include "storage/sd/db_error.h"
#include "support/AccountStatusReply.h"
#include "support/Eventually.h"
#include "support/KernelSessionFixture.h"
#include "support/LogCapture.h"
#include "support/PemKey.h"
#include "support/ProtocolPeer.h"
#include "support/RawDatabase.h"
#include "support/TestKeys.h"
#include "sync/ProtoEventer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace CQ;
using CQ::Test::accountStatusReply;
using CQ::Test::eventually;
using CQ::Test::KernelSessionFixture;
using CQ::Test::ProtocolPeer;
using CQ::Test::RawDatabase;
using CQ::Test::sqliteToolOutput;
using CQ::Test::TestKeys;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kLoginUser = 42;
const std::string kAccountEncryptionKey = "the account's own encryption key";

// Whether the file reads as a database under `key`.
bool opensWith(const std::string& path, const std::string& key)
{
    try {
        return RawDatabase(path, key).text("SELECT count(*) FROM sqlite_master", "") != "";
    } catch (const sd::db_error&) {
        return false;
    }
}

// The name and bytes of every file in the folder.
std::map<std::string, std::string> filesIn(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

std::shared_ptr<SessionImpl> session()
{
    return SessionImpl::getInstance();
}

// A session signed out against the fixture's peer, whose message 17 is
// answered as the account service's server does: the account password
// sealed for the user's public key, the account key pair, the account
// encryption key sealed for the account's public key, and endpoint lists
// naming a second peer (so adopting them is seen).
class LoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KernelSessionFixture::Options options;
        options.userID = kLoginUser;
        options.signIn = false;
        options.stepTimeout = 60s;
        m_kernel.emplace(options);
        ASSERT_TRUE(m_apiPeer.start());
        for (const bool withSalt : {true, false})
            m_accountStatus[withSalt] =
                accountStatusReply(apiServers(), apiServers(), kAccountEncryptionKey, withSalt);
        for (ProtocolPeer* peer : {&kernel().peer(), &m_apiPeer})
            peer->setHandler(corequill::CQ_ACCOUNT_STATUS,
                             [this](const ProtocolPeer::Request&) { return accountStatus(true); });
    }

    void TearDown() override
    {
        kernel().peer().releaseReplies();
        ProtoEventer::getInstance()->reset();
        setEventRecorder({});
        LegalsStorageImpl::getInstance()->clearLegals();
        m_kernel.reset();
    }

    KernelSessionFixture& kernel() { return *m_kernel; }

    ProtocolPeer::Action accountStatus(bool withSalt) const
    {
        return ProtocolPeer::Action::send(m_accountStatus[withSalt]);
    }

    std::vector<Endpoint> apiServers() const { return {m_apiPeer.endpoint()}; }

    // init() again, as the application does before every log-in.
    void configureAgain()
    {
        ASSERT_EQ(Session::init(kernel().config()), Result::Ok);
        Session::setCredentialsProvider(kernel().providerPointer());
    }

    std::string databaseFolder() { return kernel().config().dataFolder + "/db"; }

    static User user() { return TestKeys::userWith(kLoginUser); }
    static const std::string& password() { return TestKeys::user().password; }
    static std::string storageKey(const CQ::Test::TestKeyPair& pair)
    {
        return Crypto::deriveStorageKey(pair.privateKey, pair.passPhrase);
    }

    // Signed out as log-out leaves the session, with the job reset.
    static void expectSignedOut()
    {
        std::int64_t userID = -1;
        EXPECT_EQ(Session::state(), SessionImpl::SignedOut);
        EXPECT_EQ(Session::getUserID(userID), Result::NotReady);
        EXPECT_FALSE(Storage::getInstance()->isOpen());
        EXPECT_EQ(session()->storageKey(), "");
        EXPECT_EQ(session()->runFirstSyncJob(), Result::NotReady);
    }

    // Sealed once per test, with the account key pair's salt and without.
    ProtocolPeer::Response m_accountStatus[2];

private:
    ProtocolPeer m_apiPeer;
    std::optional<KernelSessionFixture> m_kernel;
};

} // namespace

// A device that has never seen the user: log-in signs in with a new Users
// row, and the six files are readable only with the derived key; the
// same user again is 8, another one 6. The first synchronisation fills the
// account record and adopts both endpoint lists. Log-out empties the
// session and closes the files; the next log-in knows the user.
TEST_F(LoginTest, NewDeviceSignsInAndOutAndIsKnownNextTime)
{
    ASSERT_EQ(Session::logIn(user(), password()), Result::Ok);
    EXPECT_EQ(Session::state(), SessionImpl::SignedIn);
    EXPECT_FALSE(Session::isKnownUser());
    std::int64_t userID = 0;
    EXPECT_EQ(Session::getUserID(userID), Result::Ok);
    EXPECT_EQ(userID, kLoginUser);
    const std::string key = storageKey(TestKeys::user());
    EXPECT_EQ(session()->storageKey(), key);
    EXPECT_TRUE(Storage::getInstance()->isOpen());
    EXPECT_TRUE(Storage::getInstance()->usersStorage()->userExists(user()));

    EXPECT_EQ(Session::logIn(user(), password()), Result::NoChange);
    User other = TestKeys::userWith(kLoginUser + 1);
    EXPECT_EQ(Session::logIn(other, password()), Result::Invalid);
    EXPECT_EQ(Session::state(), SessionImpl::SignedIn);
    EXPECT_EQ(session()->userID(), kLoginUser);

    for (const char* name : Storage::FileNames) {
        const std::string path = databaseFolder() + "/" + name;
        struct stat file
        {};
        if (::stat(path.c_str(), &file) != 0 || file.st_size == 0)
            continue; // a storage without tables writes no page
        SCOPED_TRACE(name);
        EXPECT_NE(sqliteToolOutput(path).find("file is not a database"), std::string::npos);
        EXPECT_FALSE(opensWith(path, storageKey(TestKeys::other())));
        EXPECT_TRUE(opensWith(path, key));
    }

    EXPECT_EQ(session()->runFirstSyncJob(), Result::Ok);
    const UserKeys keys = Session::userKeys();
    EXPECT_EQ(keys.username, "user@example.com");
    EXPECT_EQ(keys.accountPassword, TestKeys::account().password);
    EXPECT_EQ(keys.accountEncryptionKey, kAccountEncryptionKey);
    EXPECT_EQ(keys.accountPrivateKey, TestKeys::account().privateKey);
    const ServerInfo lists = session()->sessionData(false);
    EXPECT_EQ(lists.apiServers, apiServers());
    EXPECT_EQ(lists.notificationServers, apiServers());

    EXPECT_EQ(Session::logout(), Result::Ok);
    expectSignedOut();
    EXPECT_EQ(Session::config(), SessionConfig());
    EXPECT_EQ(Session::userKeys(), UserKeys());
    EXPECT_FALSE(Session::credentialsProvider());
    EXPECT_EQ(session()->sessionData(true), ServerInfo());
    EXPECT_EQ(Session::logout(), Result::NotReady);

    configureAgain();
    ASSERT_EQ(Session::logIn(user(), password()), Result::Ok);
    EXPECT_TRUE(Session::isKnownUser());
}

// A key check that fails: a wrong password on a new device and on one that
// knows the user, and a stored proof that does not open (after the
// databases opened). Each is 6 with the session still signed out, the
// databases closed, no key held and the job 5; a known user's row is kept.
TEST_F(LoginTest, FailedKeyCheckLeavesEverythingClosed)
{
    const auto signInAndOut = [this](const std::string& authString) {
        ASSERT_EQ(Session::logIn(user(), password()), Result::Ok);
        if (!authString.empty()) {
            ASSERT_EQ(Storage::getInstance()->usersStorage()->setUserKeys(user(), authString), Result::Ok);
        }
        ASSERT_EQ(Session::logout(), Result::Ok);
        configureAgain();
    };
    const struct
    {
        const char* name;
        std::function<void()> prepare;
        std::string password;
        bool known;
    } cases[] = {
        {"new device", [] {}, "wrong password", false},
        {"known device", [&] { signInAndOut(""); }, "wrong password", true},
        {"proof does not open", [&] { signInAndOut("a$b$c"); }, password(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        EXPECT_EQ(Session::logIn(user(), c.password), Result::Invalid);
        expectSignedOut();
        EXPECT_FALSE(Session::isKnownUser());
        const std::string users = databaseFolder() + "/u";
        if (c.known)
            EXPECT_EQ(RawDatabase(users, storageKey(TestKeys::user())).text("SELECT count(*) FROM Users", ""),
                      "1");
        else
            EXPECT_FALSE(std::filesystem::exists(users));
    }
}

// A password change keeps the key pair (only the PEM's encryption changes):
// log-in opens the earlier databases, a queued event is still there, and
// the Users row takes the new PEM. Another key pair cannot open them: they
// are moved aside as they are and log-in goes on with fresh ones.
TEST_F(LoginTest, PasswordChangeKeepsTheDatabasesAndANewKeyPairStartsAfresh)
{
    ASSERT_EQ(Session::logIn(user(), password()), Result::Ok);
    EXPECT_GT(Storage::getInstance()->eventsStorage()->addEvent(
                  LegalsEventImpl(Event::Info{0, EventKind::SignatureChanged})),
              0);
    ASSERT_EQ(Session::logout(), Result::Ok);
    configureAgain();

    User changed = user();
    const std::string newPassword = "new-user-password";
    const std::string newPhrase = Crypto::makePasswordHash(newPassword, changed.privateKeySalt, 16);
    changed.privateKey =
        CQ::Test::reencryptedPrivateKey(user().privateKey, TestKeys::user().passPhrase, newPhrase);
    ASSERT_NE(changed.privateKey, user().privateKey);
    ASSERT_EQ(Session::logIn(changed, newPassword), Result::Ok);
    EXPECT_TRUE(Session::isKnownUser());
    EXPECT_EQ(Storage::getInstance()->eventsStorage()->count(), 1);
    User stored;
    std::string authString;
    ASSERT_EQ(Storage::getInstance()->usersStorage()->getUserKeys(changed, stored, authString), Result::Ok);
    EXPECT_EQ(stored.privateKey, changed.privateKey);
    EXPECT_EQ(stored.privateKeySalt, changed.privateKeySalt);
    ASSERT_EQ(Session::logout(), Result::Ok);
    configureAgain();

    const auto before = filesIn(databaseFolder());
    User replaced = user();
    replaced.publicKey = TestKeys::other().publicKey;
    replaced.privateKey = TestKeys::other().privateKey;
    replaced.privateKeySalt = TestKeys::other().privateKeySalt;
    ASSERT_EQ(Session::logIn(replaced, TestKeys::other().password), Result::Ok);
    EXPECT_FALSE(Session::isKnownUser());
    EXPECT_EQ(Storage::getInstance()->eventsStorage()->count(), 0);
    EXPECT_TRUE(opensWith(databaseFolder() + "/u", storageKey(TestKeys::other())));

    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(kernel().config().dataFolder)) {
        if (entry.path().filename().string().rfind("db.replaced-", 0) == 0)
            aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(filesIn(aside.front()), before);
}

// The first synchronisation needs the whole account key pair: without its
// salt the job is 5. With it, verifyPassword deciphers both secrets with the
// right password (0) and refuses a wrong one (2).
TEST_F(LoginTest, FirstSyncNeedsTheWholeKeyPairAndVerifyPasswordChecksIt)
{
    EXPECT_EQ(Session::verifyPassword(password()), Result::NotReady);
    ASSERT_EQ(Session::logIn(user(), password()), Result::Ok);
    kernel().peer().queue(corequill::CQ_ACCOUNT_STATUS, accountStatus(false));
    EXPECT_EQ(session()->runFirstSyncJob(), Result::NotReady);
    EXPECT_EQ(Session::userKeys().accountEncryptionKey, "");

    ASSERT_EQ(session()->runFirstSyncJob(), Result::Ok);
    UserKeys cleared = Session::userKeys();
    cleared.accountPassword.clear();
    cleared.accountEncryptionKey.clear();
    session()->setUserKeys(cleared);
    EXPECT_EQ(Session::verifyPassword("wrong password"), Result::Busy);
    EXPECT_EQ(Session::userKeys(), cleared);
    EXPECT_EQ(Session::verifyPassword(password()), Result::Ok);
    EXPECT_EQ(Session::userKeys().accountPassword, TestKeys::account().password);
    EXPECT_EQ(Session::userKeys().accountEncryptionKey, kAccountEncryptionKey);
}

// While log-out waits for a push the peer holds, the state is 3, getUserID
// answers 5 and a log-in 5 within a second each; once the peer answers,
// log-out ends within 10 s.
TEST_F(LoginTest, LogoutWaitingForThePumpBlocksNoReader)
{
    ASSERT_EQ(Session::logIn(user(), password()), Result::Ok);
    ProtocolPeer& peer = kernel().peer();
    peer.holdReplies();
    const std::size_t sent = peer.requestCount();
    ProtoEventer::getInstance()->queueContactsSaved(
        {ContactInfo(DocumentParticipant::ID::fromEmail("ann@x.example"), 0, "Ann", "Lee", "Acme",
                     "ann@x.example", "", ContactInfo::AccountUnknown)});
    ASSERT_TRUE(peer.waitForRequests(sent + 1));

    auto loggingOut = std::async(std::launch::async, [] { return Session::logout(); });
    EXPECT_TRUE(eventually([] { return Session::state() == SessionImpl::LoggingOut; }));
    auto userID = std::async(std::launch::async, [] {
        std::int64_t id = 0;
        return Session::getUserID(id);
    });
    auto logIn = std::async(std::launch::async, [] { return Session::logIn(user(), password()); });
    EXPECT_EQ(userID.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_EQ(logIn.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_EQ(loggingOut.wait_for(0s), std::future_status::timeout);

    peer.releaseReplies();
    ASSERT_EQ(loggingOut.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_EQ(loggingOut.get(), Result::Ok);
    EXPECT_EQ(userID.get(), Result::NotReady);
    EXPECT_EQ(logIn.get(), Result::NotReady);
    expectSignedOut();
}

// Changes recorded while signed out (the storage closed) cannot be stored:
// the log says so once for the whole time, with their count, not once per
// change; the next time adds a line of its own only when it drops some.
TEST_F(LoginTest, ChangesDroppedWhileSignedOutAreLoggedOnceWithTheirCount)
{
    CQ::Test::LogCapture log;
    for (const int dropped : {3, 0}) {
        SCOPED_TRACE(dropped);
        ASSERT_EQ(Session::logIn(user(), password()), Result::Ok);
        ASSERT_EQ(Session::logout(), Result::Ok);
        for (int i = 0; i < dropped; ++i)
            ProtoEventer::getInstance()->queueSignatureChanged();
        configureAgain();
        ASSERT_EQ(Session::logIn(user(), password()), Result::Ok);
        ASSERT_EQ(Session::logout(), Result::Ok);
        configureAgain();
    }
    EXPECT_EQ(log.count("could not be stored"), 1) << log.text();
    EXPECT_EQ(log.count("3 events recorded while signed out could not be stored"), 1) << log.text();
}

namespace {

// Records, for each kind-2 event, whether the user's row was still there.
class RowWatcher : public Listener
{
public:
    std::vector<int> kinds() const override { return {EventKind::UserRemoved}; }
    void onEvent(const Event&) override
    {
        const auto users = Storage::getInstance()->usersStorage();
        const std::lock_guard lock(m_mutex);
        m_rowSeen.push_back(users && users->userExists(TestKeys::userWith(kLoginUser)));
    }
    std::vector<bool> rowSeen() const
    {
        const std::lock_guard lock(m_mutex);
        return m_rowSeen;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<bool> m_rowSeen;
};

} // namespace

// logoutAndRemoveUser: kind 2 goes out while the Users row is still there;
// then the row is deleted and the session logged out.
TEST_F(LoginTest, RemovingTheUserAnnouncesItFirst)
{
    ASSERT_EQ(Session::logIn(user(), password()), Result::Ok);
    const auto watcher = std::make_shared<RowWatcher>();
    ASSERT_EQ(Session::getInstance()->addListener(watcher), Result::Ok);

    EXPECT_EQ(session()->logoutAndRemoveUser(), Result::Ok);
    EXPECT_EQ(watcher->rowSeen(), std::vector<bool>{true});
    expectSignedOut();
    EXPECT_EQ(RawDatabase(databaseFolder() + "/u", storageKey(TestKeys::user()))
                  .text("SELECT count(*) FROM Users", ""),
              "0");
    EXPECT_EQ(Session::getInstance()->removeListener(watcher), Result::Ok);
}
