/*
 * Builds a signed-out kernel session and a local account service around each test, and takes them
 * down again. The kernel has to exist before the login reply is made, because loginReply() reads
 * the kernel peer's endpoint. Teardown ends the session's work first and destroys the kernel last.
 */
#include "session/AccountServiceFixture.h"

#include "documents/EventRecorder.h"
#include "protocol/HttpRequestSettings.h"
#include "session/SessionImpl.h"
#include "session/TLAuthSessionImpl.h"
#include "sync/ProtoEventer.h"

#include <chrono>

namespace CQ::Test {

void AccountServiceFixture::SetUp()
{
    KernelSessionFixture::Options options;
    options.signIn = false;
    m_kernel.emplace(options);
    const auto session = SessionImpl::getInstance();
    session->setCredentialsProvider(nullptr);
    m_accounts.emplace(HttpRequestSettings::defaultApplicationKey());
    // A fatal failure here ends SetUp and skips the test body, but TearDown still runs.
    ASSERT_TRUE(m_accounts->start());
    ServiceSettings settings = ServiceSettings::defaults();
    settings.accountServiceURL = m_accounts->url();
    settings.productApiURL = m_accounts->url();
    settings.defaultRequestHost = RequestHost;
    settings.defaultPushHost = PushHost;
    session->setServiceSettings(settings);
    auth()->resetForTests();
    auth()->setAppInfoProvider(m_appInfo);
    setLoginReply(loginReply());
}

void AccountServiceFixture::TearDown()
{
    const auto session = SessionImpl::getInstance();
    if (session->isLoggedIn())
        (void)auth()->logout();
    (void)session->stopSync();
    // The wait comes before the resets below, so a running pass does not lose the kernel under it.
    // As an EXPECT it lets the remaining cleanup run after a timeout.
    EXPECT_TRUE(session->waitForPassEnd(std::chrono::seconds(10)));
    ProtoEventer::getInstance()->reset();
    setEventRecorder({});
    auth()->resetForTests();
    m_accounts->stop();
    m_kernel.reset();
}

std::shared_ptr<TLAuthSessionImpl> AccountServiceFixture::auth()
{
    return TLAuthSessionImpl::getInstance();
}

nlohmann::json AccountServiceFixture::loginReply()
{
    const Endpoint endpoint = m_kernel->peer().endpoint();
    return accountLoginReply({}, ProtocolPeer::DefaultSessionToken, EventToken,
                             endpoint.address + ":" + endpoint.port);
}

void AccountServiceFixture::setLoginReply(nlohmann::json reply)
{
    // The handler owns its copy of the reply, so it stays valid after this call returns.
    m_accounts->setHandler(
        "login", [reply = std::move(reply)](const nlohmann::json&) { return JsonActionPeer::json(reply); });
}

std::vector<JsonActionPeer::Received> AccountServiceFixture::requestsOf(const std::string& action) const
{
    // Matches keep the order of received(), so back() is the last one; no match gives an empty
    // vector.
    std::vector<JsonActionPeer::Received> found;
    for (JsonActionPeer::Received& received : m_accounts->received())
        if (received.action == action)
            found.push_back(std::move(received));
    return found;
}

} // namespace CQ::Test
