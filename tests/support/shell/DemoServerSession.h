#pragma once

#include "support/DemoServer.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include <QString>

namespace CQ {
class Document;
}

namespace CQ::Test {

/// The development server in this process for an interface test: started over
/// `folder`/state, its profile written to `folder`/profile.json, named by
/// CQ_SERVER_PROFILE and made the active profile (the application configures
/// the kernel from it). The server wires the kernel as in the sign-in tests.
/// `profileExtras` (an object) adds members to the profile, such as the
/// "cloud" services a test's peers play; `faults`, when given, is the plan the
/// server plays (a test turns it on and off with FaultPlan::setRate()).
/// error() says why when a step failed (the server may be missing then). The
/// destructor deactivates the profile, then stops the server.
///
///     std::optional<DemoServerSession> m_demo;            // in the test object
///     m_demo.emplace(m_folder.path());                     // initTestCase
///     QVERIFY2(m_demo->error().isEmpty(), qPrintable(m_demo->error()));
///     m_demo.reset();                                      // cleanupTestCase
class DemoServerSession
{
public:
    explicit DemoServerSession(const QString& folder,
                               const nlohmann::json& profileExtras = nlohmann::json::object(),
                               std::shared_ptr<FaultPlan> faults = nullptr);
    ~DemoServerSession();
    DemoServerSession(const DemoServerSession&) = delete;
    DemoServerSession& operator=(const DemoServerSession&) = delete;

    /// Empty when the server runs under the active profile.
    [[nodiscard]] const QString& error() const { return m_error; }
    /// The running server; only when error() is empty.
    [[nodiscard]] DemoServer& server();
    [[nodiscard]] QString profilePath() const;
    [[nodiscard]] static QString demoLogin();
    [[nodiscard]] static QString demoPassword();

    /// The seed document of a signed-in session with its content downloaded:
    /// waits (event loop running) until the first pass has stored it, fetches
    /// its content and waits until the PDF is local, all within `timeoutMs`.
    /// Empty on success, else what did not happen.
    [[nodiscard]] QString fetchSeed(std::shared_ptr<Document>& document, int timeoutMs);

    /// Waits (event loop running) until the demo account's latest session has
    /// subscribed to the push channel and a stream is open: what another
    /// device publishes before that reaches the session only at its next
    /// pull. False when that did not happen within `timeoutMs`.
    [[nodiscard]] bool waitForPushStream(int timeoutMs);

private:
    QString m_folder;
    std::optional<DemoServer> m_server;
    QString m_error;
};

} // namespace CQ::Test
