#pragma once

#include "Shell/ServerProfile.h"
#include "support/DemoServer.h"
#include "support/TempFolder.h"

#include <optional>

#include <QString>

/// The development server in this process, made the active server profile for
/// the shell's tests against it. The constructor starts the server with its
/// state in a temporary folder of its own, writes its profile to
/// `profileFile` and activates it; error() says why when any step failed (the
/// server may be missing then). The profile names the server's CA, so the
/// certificates a sign-in writes into the work folder are the ones the peers
/// present. The destructor deactivates the profile, then stops the server.
///
///     std::optional<DemoServerProfile> m_demo;     // in the test object
///     m_demo.emplace(m_folder.filePath("profile.json"));   // initTestCase
///     QVERIFY2(m_demo->error().isEmpty(), qPrintable(m_demo->error()));
///     m_demo.reset();                               // cleanupTestCase
class DemoServerProfile
{
public:
    explicit DemoServerProfile(const QString& profileFile)
    {
        if (!m_state.valid()) {
            m_error = QStringLiteral("no temporary folder for the server's state");
            return;
        }
        m_server.emplace(CQ::Test::DemoServer::Options{m_state.path()});
        m_server->writeProfile(profileFile.toStdString());
        ServerProfile::Loaded loaded = ServerProfile::load(profileFile);
        if (!loaded.profile) {
            m_error = loaded.reason;
            return;
        }
        ServerProfile::setActive(loaded.profile);
    }
    ~DemoServerProfile()
    {
        ServerProfile::setActive(std::nullopt);
        m_server.reset();
    }
    DemoServerProfile(const DemoServerProfile&) = delete;
    DemoServerProfile& operator=(const DemoServerProfile&) = delete;

    /// Empty when the server runs under the active profile.
    [[nodiscard]] const QString& error() const { return m_error; }
    /// The running server; only when error() is empty.
    [[nodiscard]] CQ::Test::DemoServer& server() { return *m_server; }

private:
    CQ::Test::TempFolder m_state;
    std::optional<CQ::Test::DemoServer> m_server;
    QString m_error;
};
