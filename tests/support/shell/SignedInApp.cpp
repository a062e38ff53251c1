/*
 * Brings up a demo server session, then an application signed in to it, and takes both down in
 * reverse. start() returns at the first error text and leaves what it made in the members, where
 * stop() finds it.
 */
#include "support/shell/SignedInApp.h"

#include "App/AppController.h"
#include "App/AppServices.h"
#include "support/TestTime.h"
#include "support/shell/MainWindowDriver.h"

#include <chrono>
#include <utility>

namespace CQ::Test {

SignedInApp::SignedInApp() = default;

SignedInApp::~SignedInApp()
{
    stop();
}

QString SignedInApp::start(const QString& folder, int timeoutMs, Ready ready,
                           const nlohmann::json& profileExtras, std::shared_ptr<FaultPlan> faults)
{
    // One scaled deadline; each step waits for what is left of it.
    const Deadline deadline{std::chrono::milliseconds(timeoutMs)};
    const auto remaining = [&] { return deadline.leftMs(); };
    m_demo.emplace(folder, profileExtras, std::move(faults));
    if (!m_demo->error().isEmpty())
        return m_demo->error();
    m_app = std::make_unique<AppController>(AppServices::fromProcess());
    const QString signInError = Quick::signInAsDemo(*m_app, remaining());
    if (!signInError.isEmpty())
        return signInError;
    m_seed = m_demo->server().model().seedDocument();
    switch (ready) {
    case Ready::SignedIn:
        return {};
    case Ready::SeedLocal:
        return m_demo->fetchSeed(m_document, remaining());
    case Ready::PushStreamOpen:
        return m_demo->waitForPushStream(remaining()) ? QString()
                                                      : QStringLiteral("no push stream for this session");
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return {};
}

void SignedInApp::stop()
{
    m_document.reset();
    // Resetting an empty member does nothing, but shutdown() needs an object: the test is what
    // allows a second call, or one after an early failure.
    if (m_app)
        m_app->shutdown();
    m_app.reset();
    m_demo.reset();
}

} // namespace CQ::Test
