// The kernel signing in against the development server, also after a restart
// on the same state.
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "session/Session.h"
#include "session/SessionImpl.h"
#include "session/TLAuthSession.h"
#include "support/DemoServer.h"
#include "support/PushPeer.h"
#include "support/TempFolder.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Object;
using CQ::Result;
using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::PushPeer;
using CQ::Test::TempFolder;
using namespace std::chrono_literals;

class DemoServerSignInTest : public ::testing::Test
{
protected:
    void TearDown() override { m_server.reset(); }

    // A wired server on the state folder (new ports every time).
    DemoServer& start(std::chrono::milliseconds heartbeat = DemoServer::Options().heartbeat)
    {
        m_server.reset();
        DemoServer::Options options{m_state.path()};
        options.heartbeat = heartbeat;
        m_server.emplace(options);
        return *m_server;
    }

    static std::vector<std::string> documentNames()
    {
        std::vector<Object::ID> ids;
        const auto manager = CQ::DocumentManagerImpl::getInstance();
        if (manager->getDocumentIDs(ids) != Result::Ok)
            return {"(no list)"};
        std::vector<std::string> names;
        for (const Object::ID& id : ids) {
            std::shared_ptr<CQ::DocumentImpl> document;
            names.push_back(manager->getDocumentImpl(id, document) == Result::Ok && document
                                ? document->getName()
                                : "(unreadable)");
        }
        return names;
    }

    TempFolder m_state;
    TempFolder m_kernel;
    std::optional<DemoServer> m_server;
};

} // namespace

// Headless sign-in with the demo account: login 0, the first pass ends in
// state 1, the push peer holds the subscription with the session's event
// token, and the document list is exactly the seed document, by its name.
// After logout and a restart on the same state folder, a second sign-in
// opens the same local databases (the user is known) and reads the seed
// document from them without describing it again.
TEST_F(DemoServerSignInTest, SignsInSeesTheSeedDocumentAndSignsInAgainAfterARestart)
{
    DemoServer& server = start();
    ASSERT_EQ(CQ::Session::init(m_server->sessionConfig(m_kernel.path())), Result::Ok);
    ASSERT_EQ(CQ::TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword), 0);
    ASSERT_TRUE(server.signedInAndIdle());
    EXPECT_EQ(CQ::Session::state(), 1);
    EXPECT_FALSE(CQ::Session::isKnownUser());

    const auto sessions = server.model().sessions();
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions[0].accountID, DemoModel::DemoUserID);
    bool subscribed = false;
    for (const auto& subscription : server.servers().push().subscriptions())
        subscribed = subscribed || subscription.sessionId == sessions[0].eventToken;
    EXPECT_TRUE(subscribed);
    EXPECT_EQ(server.servers().push().openStreams(), 1U);
    EXPECT_EQ(documentNames(), std::vector<std::string>{DemoModel::SeedDocumentName});

    (void)CQ::TLAuthSession::logout();
    DemoServer& again = start();
    ASSERT_EQ(CQ::Session::init(m_server->sessionConfig(m_kernel.path())), Result::Ok);
    ASSERT_EQ(CQ::TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword), 0);
    ASSERT_TRUE(again.signedInAndIdle());
    EXPECT_TRUE(CQ::Session::isKnownUser());
    EXPECT_EQ(again.model().seedDocument(), server.model().seedDocument());
    EXPECT_EQ(again.servers().requestsOf(corequill::CQ_DOCUMENT_INFO), 0U);
    EXPECT_EQ(documentNames(), std::vector<std::string>{DemoModel::SeedDocumentName});
}

// A wrong password and an unknown e-mail are refused with 302; a newly
// registered e-mail signs in at once and its first pass idles with an empty
// list.
TEST_F(DemoServerSignInTest, RefusesWrongCredentialsAndSignsInARegisteredAccount)
{
    DemoServer& server = start();
    ASSERT_EQ(CQ::Session::init(m_server->sessionConfig(m_kernel.path())), Result::Ok);
    struct Case
    {
        const char* name;
        const char* login;
        const char* password;
    };
    for (const Case& refused : {Case{"wrong password", DemoModel::DemoLogin, "quill-demo-2"},
                                Case{"unknown e-mail", "nobody@tolvenard.test", DemoModel::DemoPassword}}) {
        SCOPED_TRACE(refused.name);
        EXPECT_EQ(CQ::TLAuthSession::login(refused.login, refused.password), 302);
        EXPECT_TRUE(server.model().sessions().empty());
    }

    ASSERT_EQ(CQ::TLAuthSession::registerUser("new@tolvenard.test", "new-password", "New", "Person", "",
                                              false, true),
              0);
    const auto registered = server.model().accountByEmail("new@tolvenard.test");
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->firstName, "New");
    ASSERT_EQ(CQ::TLAuthSession::login("new@tolvenard.test", "new-password"), 0);
    ASSERT_TRUE(server.signedInAndIdle());
    EXPECT_EQ(CQ::Session::state(), 1);
    EXPECT_TRUE(documentNames().empty());
}

// Heartbeats further apart than the shortest frame deadline the kernel
// fixture uses: the signed-in kernel keeps the one stream it opened and
// acknowledges two heartbeats on it. A stream that timed out between two
// heartbeats would be subscribed again, and an event published in the gap
// would reach no stream and never arrive.
TEST_F(DemoServerSignInTest, PushStreamLastsFromOneHeartbeatToTheNext)
{
    DemoServer& server = start(2500ms);
    ASSERT_EQ(CQ::Session::init(m_server->sessionConfig(m_kernel.path())), Result::Ok);
    ASSERT_EQ(CQ::TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword), 0);
    ASSERT_TRUE(server.signedInAndIdle());

    PushPeer& push = server.servers().push();
    // A heartbeat's frame has an empty body: its acknowledgement holds 0.
    const auto heartbeats = [&push] {
        std::vector<PushPeer::Acknowledgement> found;
        for (const auto& acknowledgement : push.acknowledgements()) {
            if (acknowledgement.expected == 0)
                found.push_back(acknowledgement);
        }
        return found;
    };
    ASSERT_TRUE(push.waitUntil([&] { return heartbeats().size() >= 2; }, 20s));
    const auto subscriptions = push.subscriptions();
    ASSERT_EQ(subscriptions.size(), 1U);
    for (const auto& heartbeat : heartbeats())
        EXPECT_EQ(heartbeat.connection, subscriptions[0].connection);
    EXPECT_EQ(push.openStreams(), 1U);
    EXPECT_TRUE(push.faults().empty());
}
