/*
 * Brings up a demo server inside the test process and points the application at it through a
 * profile file, an environment variable and the active profile. The constructor runs these steps
 * in order and stops at the first failure, leaving the reason in m_error. The waiting helpers then
 * poll the server's model and the client's document manager until both sides have reached the
 * state a test needs. They expect a session that is already signed in or signing in.
 */
#include "support/shell/DemoServerSession.h"

#include "Services/ServerProfile.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "records/Document.h"
#include "support/DemoModel.h"
#include "support/PushPeer.h"
#include "support/QtWaits.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include <QDir>

namespace CQ::Test {

DemoServerSession::DemoServerSession(const QString& folder, const nlohmann::json& profileExtras,
                                     std::shared_ptr<FaultPlan> faults)
    : m_folder(folder)
{
    const QString state = QDir(folder).filePath(QStringLiteral("state"));
    if (!QDir().mkpath(state)) {
        m_error = QStringLiteral("no folder for the server's state");
        return;
    }
    try {
        DemoServer::Options options;
        options.stateFolder = state.toStdString();
        options.faults = std::move(faults);
        // If construction throws, the optional stays empty, and the destructor's reset() then has
        // nothing to stop.
        m_server.emplace(options);
    } catch (const std::exception& e) {
        m_error = QString::fromUtf8(e.what());
        return;
    }
    m_server->writeProfile(profilePath().toStdString(), profileExtras);
    // Reads the written file back through the application's own loader, so a profile it rejects is
    // reported here and never becomes active.
    ServerProfile::Loaded loaded = ServerProfile::load(profilePath());
    if (!loaded.profile) {
        m_error = loaded.reason;
        return;
    }
    qputenv(ServerProfile::EnvironmentVariable, profilePath().toLocal8Bit());
    ServerProfile::setActive(loaded.profile);
}

DemoServerSession::~DemoServerSession()
{
    ServerProfile::setActive(std::nullopt);
    qunsetenv(ServerProfile::EnvironmentVariable);
    m_server.reset();
}

DemoServer& DemoServerSession::server()
{
    // Dereferencing an empty optional is undefined behaviour, so callers must check error() first.
    return *m_server;
}

QString DemoServerSession::profilePath() const
{
    return QDir(m_folder).filePath(QStringLiteral("profile.json"));
}

QString DemoServerSession::demoLogin()
{
    return QString::fromUtf8(DemoModel::DemoLogin);
}

QString DemoServerSession::demoPassword()
{
    return QString::fromUtf8(DemoModel::DemoPassword);
}

QString DemoServerSession::fetchSeed(std::shared_ptr<Document>& document, int timeoutMs)
{
    // One deadline spans both waits: if the document takes 4 of 10 seconds to appear, its content
    // gets what is left of the other 6.
    const Deadline deadline{std::chrono::milliseconds(timeoutMs)};
    const auto manager = DocumentManager::getInstance();
    const Document::ID seed = server().model().seedDocument();
    if (!waitFor([&] { return manager->getDocument(seed, document) == Result::Ok; }, deadline.leftMs()))
        return QStringLiteral("no seed document");
    const Result fetched = document->fetchContent();
    // NoChange counts as success because the content may already have been fetched; the wait below
    // still checks that it is there.
    if (fetched != Result::Ok && fetched != Result::NoChange)
        return QStringLiteral("fetchContent: %1").arg(static_cast<int>(fetched));
    const bool local = waitFor(
        [&] {
            // The content is read again on every poll, as the object seen earlier may be missing
            // or not yet hold the PDF.
            const auto content = document->getContent();
            return content && content->isPdfLocal() && !content->getPdf().first.empty();
        },
        deadline.leftMs());
    return local ? QString() : QStringLiteral("the seed document's content did not arrive");
}

bool DemoServerSession::waitForPushStream(int timeoutMs)
{
    PushPeer& push = server().servers().push();
    const auto open = [&] {
        std::string eventToken;
        // No break: the last matching session in the list wins, so an earlier sign-in's token
        // doesn't satisfy the wait.
        for (const DemoModel::Session& session : server().model().sessions()) {
            if (session.accountID == DemoModel::DemoUserID)
                eventToken = session.eventToken;
        }
        const auto subscriptions = push.subscriptions();
        // Needs both signs, since a subscription can be listed while no stream is open. The
        // empty-token test keeps a missing session from matching anything.
        return !eventToken.empty() && push.openStreams() > 0 &&
               std::any_of(subscriptions.begin(), subscriptions.end(),
                           [&](const auto& one) { return one.sessionId == eventToken; });
    };
    return waitFor(open, timeoutMs);
}

} // namespace CQ::Test
