#pragma once

#include "records/Document.h"
#include "support/shell/DemoServerSession.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include <QString>

class AppController;

namespace CQ::Test {

/// The whole application signed in as the demo account against the
/// development server in process: what the end-to-end tests start from. GUI
/// thread; start() once (from initTestCase, or from the test that signs in),
/// and stop() from cleanupTestCase (the destructor stops too).
///
///     CQ::Test::SignedInApp m_signedIn;                    // in the test object
///     const QString error = m_signedIn.start(m_folder.path(), 4 * BudgetMs);
///     QVERIFY2(error.isEmpty(), qPrintable(error));        // initTestCase
///     m_signedIn.stop();                                   // cleanupTestCase
class SignedInApp
{
public:
    /// What start() makes sure of once the application is signed in.
    enum class Ready
    {
        SignedIn,
        /// The seed document's content is local (seedDocument()).
        SeedLocal,
        /// The session's push stream is open (DemoServerSession::waitForPushStream).
        PushStreamOpen,
    };

    SignedInApp();
    ~SignedInApp();
    SignedInApp(const SignedInApp&) = delete;
    SignedInApp& operator=(const SignedInApp&) = delete;

    /// Starts the server over `folder` (a DemoServerSession with
    /// `profileExtras`, playing `faults` when given), makes an application over the process's services,
    /// signs it in through the login window and waits for `ready`, all within
    /// `timeoutMs`. Empty on success, else what failed; what did start stays
    /// for stop().
    [[nodiscard]] QString start(const QString& folder, int timeoutMs, Ready ready = Ready::SeedLocal,
                                const nlohmann::json& profileExtras = nlohmann::json::object(),
                                std::shared_ptr<FaultPlan> faults = nullptr);

    /// The signed-in application; only after start() succeeded.
    [[nodiscard]] AppController& app() { return *m_app; }
    /// The server session; only after start() succeeded.
    [[nodiscard]] DemoServerSession& demo() { return *m_demo; }
    /// The seed document's id, and the document with its content local (only
    /// when start() waited for Ready::SeedLocal).
    [[nodiscard]] const Document::ID& seed() const { return m_seed; }
    [[nodiscard]] const std::shared_ptr<Document>& seedDocument() const { return m_document; }

    /// Lets go of the seed document, runs the application's exit routine,
    /// drops the application, then the server. Safe to call again, or after a
    /// failed start().
    void stop();

private:
    std::optional<DemoServerSession> m_demo;
    std::unique_ptr<AppController> m_app;
    Document::ID m_seed;
    std::shared_ptr<Document> m_document;
};

} // namespace CQ::Test
