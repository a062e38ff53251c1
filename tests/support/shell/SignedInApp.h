#pragma once

#include "records/Document.h"
#include "support/shell/DemoServerSession.h"

#include <memory>
#include <optional>

#include <QString>

class AppController;

namespace CQ::Test {

/// The whole application signed in as the demo account against the
/// development server in process, with the seed document's content local: what
/// the end-to-end tests of the editor start from. GUI thread; start() once,
/// from initTestCase, and stop() from cleanupTestCase (the destructor stops
/// too).
///
///     CQ::Test::SignedInApp m_signedIn;                    // in the test object
///     const QString error = m_signedIn.start(m_folder.path(), 4 * BudgetMs);
///     QVERIFY2(error.isEmpty(), qPrintable(error));        // initTestCase
///     m_signedIn.stop();                                   // cleanupTestCase
class SignedInApp
{
public:
    SignedInApp();
    ~SignedInApp();
    SignedInApp(const SignedInApp&) = delete;
    SignedInApp& operator=(const SignedInApp&) = delete;

    /// Starts the server over `folder` (a DemoServerSession), makes an
    /// application over the process's services, signs it in through the login
    /// window and fetches the seed document's content, all within `timeoutMs`.
    /// Empty on success, else what failed; what did start stays for stop().
    [[nodiscard]] QString start(const QString& folder, int timeoutMs);

    /// The signed-in application; only after start() succeeded.
    [[nodiscard]] AppController& app() { return *m_app; }
    /// The server session; only after start() succeeded.
    [[nodiscard]] DemoServerSession& demo() { return *m_demo; }
    /// The seed document's id and the document with its content local.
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
