/*
 * Builds a signed-in kernel session that talks to a loopback peer, and takes it apart again. The
 * constructor resets the process-wide singletons, starts the peer, makes the folders, initialises
 * the session, installs the credentials provider and only then signs the user in. serverInfo() is
 * the one source of token and endpoint, and dropSessionToken() derives its variant from it. Steps
 * that fail throw, so a test does not run on a half-made session.
 */
#include "support/KernelSessionFixture.h"

#include "files/manager/FileManager.h"
#include "protocol/operations/ProtoKernel.h"
#include "session/ContactsHelper.h"
#include "session/ServiceSettings.h"
#include "session/SessionImpl.h"
#include "storage/Storage.h"
#include "support/TestCA.h"
#include "support/TestKeys.h"

#include <stdexcept>
#include <sys/stat.h>

namespace CQ::Test {

KernelSessionFixture::KernelSessionFixture()
    : KernelSessionFixture(Options{})
{}

KernelSessionFixture::KernelSessionFixture(const Options& options)
{
    resetSingletons();
    // Repeats the kernel's reset, because resetSingletons() has just reset it without this test's
    // time-out.
    ProtoKernel::getInstance()->reset(options.stepTimeout);
    if (!m_peer.start())
        throw std::runtime_error("The protocol peer did not start");

    m_config.deviceName = "test device";
    m_config.deviceID = "test-device-id";
    m_config.caBundlePath = TestCA::shared().caBundlePath();
    m_config.dataFolder = m_folder / "data";
    m_config.workFolder = m_folder / "work";
    for (const std::string& folder : {m_config.dataFolder, m_config.workFolder}) {
        // mkdir() also fails when the folder exists, so each fixture needs a fresh temporary
        // folder.
        if (::mkdir(folder.c_str(), 0700) != 0)
            throw std::runtime_error("Can't make the test folder " + folder);
    }
    const auto session = SessionImpl::getInstance();
    (void)session->init(m_config);

    // Both answers are the same, so the flag the provider is asked with makes no difference until
    // a test changes one.
    m_provider->setAnswer(false, serverInfo());
    m_provider->setAnswer(true, serverInfo());
    session->setCredentialsProvider(m_provider);
    if (options.signIn)
        signIn(TestKeys::userWith(options.userID));
}

KernelSessionFixture::~KernelSessionFixture()
{
    resetSingletons();
}

ServerInfo KernelSessionFixture::serverInfo() const
{
    ServerInfo info;
    info.sessionToken = ProtocolPeer::DefaultSessionToken;
    info.eventSessionToken = "peer-event-session-token";
    info.apiServers = {m_peer.endpoint()};
    return info;
}

ProtoEventer::SubscriptionTimings KernelSessionFixture::shortSubscriptionTimings()
{
    using namespace std::chrono_literals;
    ProtoEventer::SubscriptionTimings timings;
    timings.channel.connect = 2s;
    timings.channel.frame = 2s;
    timings.channel.retryDelay = 20ms;
    timings.firstDelay = 50ms;
    timings.maxDelay = 200ms;
    timings.stableStream = 1s;
    return timings;
}

ProtoEventer::SubscriptionTimings KernelSessionFixture::passesOnly()
{
    ProtoEventer::SubscriptionTimings timings = shortSubscriptionTimings();
    // The first and the longest delay are both raised, so neither leaves a shorter pause within a
    // test.
    timings.retryFirstDelay = std::chrono::hours(1);
    timings.retryMaxDelay = std::chrono::hours(1);
    timings.pullAfterDelivery = false;
    return timings;
}

void KernelSessionFixture::signIn(const User& user, const UserKeys& keys)
{
    const auto session = SessionImpl::getInstance();
    // The keys go in before the user is adopted, so whatever the adoption sets off already finds
    // them.
    session->setUserKeys(keys);
    if (session->adoptUser(user) != Result::Ok)
        throw std::runtime_error("The test user could not be signed in");
}

void KernelSessionFixture::signOut()
{
    SessionImpl::getInstance()->forgetUser();
}

void KernelSessionFixture::openStorage(const std::string& key)
{
    if (Storage::getInstance()->open(key) != Result::Ok || !Storage::getInstance()->isOpen())
        throw std::runtime_error("The test user's databases could not be opened");
}

void KernelSessionFixture::dropSessionToken()
{
    ServerInfo noToken = serverInfo();
    noToken.sessionToken.clear();
    // The provider changes before the session: the other way round, credentials fetched between
    // the two steps could bring the old token back.
    m_provider->setAnswer(false, noToken);
    m_provider->setAnswer(true, noToken);
    SessionImpl::getInstance()->setServerInfo(noToken);
}

void KernelSessionFixture::resetSingletons()
{
    SessionImpl::getInstance()->reset();
    {
        // No engine test may reach a real host: the account service and the
        // product API stay unnamed unless a test points them at its peers
        // (the contacts service then sends nothing).
        const auto session = SessionImpl::getInstance();
        // Changes a copy of the current settings, so the other fields keep their values. It
        // follows the session's reset, which therefore cannot undo it.
        ServiceSettings settings = session->serviceSettings();
        settings.accountServiceURL.clear();
        settings.productApiURL.clear();
        session->setServiceSettings(settings);
    }
    // An empty clock replaces whatever clock an earlier test set.
    ContactsHelper::getInstance()->setClock({});
    // An earlier test's log-out left the pump closed until a log-in.
    ProtoEventer::getInstance()->open();
    ProtoKernel::getInstance()->reset();
    FileManager::getInstance()->reset();
    Storage::getInstance()->reset();
}

} // namespace CQ::Test
