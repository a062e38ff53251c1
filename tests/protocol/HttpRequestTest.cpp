#include "protocol/HttpRequest.h"

#include "foundation/Crypto.h"
#include "foundation/SharedModule.h"
#include "protocol/CurlSupport.h"
#include "support/JsonActionPeer.h"
#include "support/TestCA.h"

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using CQ::HttpReply;
using CQ::HttpRequest;
using CQ::Test::HttpTestResponse;
using CQ::Test::JsonActionPeer;
using CQ::Test::TestCA;

namespace {

// libcurl result codes the client hands back unchanged.
constexpr int kUnsupportedProtocol = 1;
constexpr int kTimedOut = 28;
constexpr int kEmptyRequest = 43;
constexpr int kPeerNotVerified = 60;

class HttpRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_peer.setHandler("echo", [](const nlohmann::json& request) {
            return JsonActionPeer::json({{"response", 200}, {"echo", request}});
        });
        ASSERT_TRUE(m_peer.start());
    }

    HttpRequest request() const { return {m_peer.url(), TestCA::shared().caBundlePath(), {}, {}, {}}; }

    JsonActionPeer m_peer{CQ::HttpRequestSettings::defaultApplicationKey()};
};

std::ptrdiff_t headerIndex(const CQ::Test::HttpTestRequest& request, const std::string& name)
{
    const auto found = std::find_if(request.headers.begin(), request.headers.end(),
                                    [&](const auto& field) { return field.first == name; });
    return found == request.headers.end() ? -1 : found - request.headers.begin();
}

} // namespace

// Members given out of order go out as compact, key-sorted JSON, signed over exactly those bytes.
TEST_F(HttpRequestTest, SendsCompactSortedBodyWithSignedHeaders)
{
    const HttpReply texts = request().sendJson({{"b", "2"}, {"a", "1"}});
    EXPECT_EQ(texts.code, 0);

    const HttpReply mixed =
        request().putJson({{"name", "Zo\xc3\xab"}, {"n", {1, 2}}, {"flag", true}, {"action", "echo"}});
    ASSERT_EQ(mixed.code, 0);
    EXPECT_EQ(nlohmann::json::parse(mixed.body)["echo"]["name"], "Zo\xc3\xab");

    const auto received = m_peer.received();
    ASSERT_EQ(received.size(), 2u);
    const auto& first = received[0].request;
    EXPECT_EQ(first.body, R"({"a":"1","b":"2"})");
    EXPECT_EQ(first.body.size(), 17u);
    EXPECT_TRUE(received[0].authorised);
    EXPECT_EQ(first.header("X-TOLVENARD-AUTHORIZATION"),
              CQ::Crypto::hmacSha1Hex(first.body, CQ::HttpRequestSettings::defaultApplicationKey()));
    EXPECT_EQ(first.method, "PUT");
    EXPECT_EQ(first.path, "/api/v1");
    // The three headers, exactly as written and in this order.
    const auto type = headerIndex(first, "CONTENT-TYPE");
    const auto authorization = headerIndex(first, "X-TOLVENARD-AUTHORIZATION");
    const auto application = headerIndex(first, "X-TOLVENARD-APPLICATIONID");
    EXPECT_TRUE(type >= 0 && type < authorization && authorization < application);

    // Raw UTF-8, no escapes; nested values stay compact.
    EXPECT_EQ(received[1].request.body,
              "{\"action\":\"echo\",\"flag\":true,\"n\":[1,2],\"name\":\"Zo\xc3\xab\"}");
    EXPECT_TRUE(received[1].authorised);
}

// A client signing with another key is refused by the peer: the key setting is what signs.
TEST_F(HttpRequestTest, SignsWithTheConfiguredKey)
{
    HttpRequest other = request();
    other.settings.applicationKey = std::string(40, 'k');
    const HttpReply reply = other.sendJson({{"action", "echo"}});

    EXPECT_EQ(reply.code, 0);
    EXPECT_EQ(nlohmann::json::parse(reply.body)["response"], 401);
    ASSERT_EQ(m_peer.received().size(), 1u);
    EXPECT_FALSE(m_peer.received()[0].authorised);
}

// Empty requests and plain-http endpoints fail before any connection is made.
TEST_F(HttpRequestTest, RefusesWithoutTraffic)
{
    HttpRequest plain = request();
    plain.url = "http://127.0.0.1:" + std::to_string(m_peer.http().port()) + "/api/v1";

    const HttpReply emptyMap = request().sendJson({});
    const HttpReply emptyBody = request().perform("");
    const HttpReply insecure = plain.sendJson({{"action", "echo"}});

    EXPECT_EQ(emptyMap.code, kEmptyRequest);
    EXPECT_EQ(emptyBody.code, kEmptyRequest);
    EXPECT_EQ(insecure.code, kUnsupportedProtocol);
    EXPECT_TRUE(emptyMap.body.empty() && emptyBody.body.empty() && insecure.body.empty());
    EXPECT_EQ(m_peer.http().server().connectionsAccepted(), 0u);
}

// Error statuses and redirections come back as transfers that worked, with their own bodies;
// a redirection is not followed.
TEST_F(HttpRequestTest, ReturnsAnyStatusWithItsBody)
{
    m_peer.queueReply("echo", JsonActionPeer::json({{"response", 500}, {"error", "boom"}}, 500));
    m_peer.queueReply("echo", HttpTestResponse::redirect(m_peer.url()));

    const HttpReply failed = request().sendJson({{"action", "echo"}});
    const HttpReply redirected = request().sendJson({{"action", "echo"}});
    const HttpReply handled = request().sendJson({{"action", "echo"}});

    EXPECT_EQ(failed.code, 0);
    EXPECT_EQ(failed.body, R"({"error":"boom","response":500})");
    EXPECT_EQ(redirected.code, 0);
    EXPECT_EQ(redirected.body, "moved to " + m_peer.url());
    EXPECT_EQ(handled.code, 0);
    EXPECT_EQ(nlohmann::json::parse(handled.body)["response"], 200);
    EXPECT_EQ(m_peer.http().requestCount(), 3u);
}

// The server is verified against a CA file or folder; an unknown CA, or the system store
// (an empty path), refuses the test server before any request is sent.
TEST_F(HttpRequestTest, VerifiesTheServer)
{
    constexpr int kAnyFailure = -1; // the system store's absence is reported differently
    const TestCA& ca = TestCA::shared();
    struct Case
    {
        const char* name;
        std::string caPath;
        int code;
    };
    const std::vector<Case> cases = {
        {"CA bundle file", ca.caBundlePath(), 0},
        {"hashed CA folder", ca.caFolderPath(), 0},
        {"unknown CA", ca.otherCABundlePath(), kPeerNotVerified},
        {"system store", "", kAnyFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest verified = request();
        verified.caPath = c.caPath;
        const std::size_t before = m_peer.http().requestCount();

        const HttpReply reply = verified.sendJson({{"action", "echo"}});

        EXPECT_TRUE(c.code == kAnyFailure ? reply.code != 0 : reply.code == c.code) << reply.code;
        EXPECT_EQ(m_peer.http().requestCount(), before + (c.code == 0 ? 1 : 0));
        EXPECT_EQ(reply.body.empty(), c.code != 0);
    }
}

// A server that never answers is given up after the time limit.
TEST_F(HttpRequestTest, GivesUpAfterTheTimeLimit)
{
    m_peer.setHandler("echo", [](const nlohmann::json&) {
        HttpTestResponse silent = JsonActionPeer::json({{"response", 200}});
        silent.ending = HttpTestResponse::Ending::Hold;
        return silent;
    });
    HttpRequest impatient = request();
    impatient.settings.timeLimit = std::chrono::milliseconds(300);

    EXPECT_EQ(impatient.sendJson({{"action", "echo"}}).code, kTimedOut);
}

// Whether a failed exchange may have reached the server: true whenever the server took the
// request, whatever came back; false only for the failures before anything went out, which a
// caller may take as not carried out.
TEST_F(HttpRequestTest, TellsWhetherTheRequestMayHaveArrived)
{
    // A port bound without listening: a connection to it is refused.
    asio::io_context io;
    asio::ip::tcp::acceptor unanswered(io, asio::ip::tcp::v4());
    unanswered.bind({asio::ip::address_v4::loopback(), 0});
    const std::string refusedURL =
        "https://127.0.0.1:" + std::to_string(unanswered.local_endpoint().port()) + "/api/v1";

    const auto endingWith = [this](HttpTestResponse::Ending ending) {
        m_peer.setHandler("echo", [ending](const nlohmann::json&) {
            HttpTestResponse reply = JsonActionPeer::json({{"response", 200}});
            reply.ending = ending;
            return reply;
        });
    };
    struct Case
    {
        const char* name;
        std::function<HttpReply()> send;
        bool mayHaveArrived;
    };
    const std::vector<Case> cases = {
        {"answered",
         [&] {
             return request().sendJson({{"action", "echo"}});
         },
         true},
        {"empty request", [&] { return request().sendJson({}); }, false},
        {"connection refused",
         [&] {
             HttpRequest refused = request();
             refused.url = refusedURL;
             return refused.sendJson({{"action", "echo"}});
         },
         false},
        {"server not verified",
         [&] {
             HttpRequest unverified = request();
             unverified.caPath = TestCA::shared().otherCABundlePath();
             return unverified.sendJson({{"action", "echo"}});
         },
         false},
        {"cut after the request",
         [&] {
             endingWith(HttpTestResponse::Ending::Abort);
             return request().sendJson({{"action", "echo"}});
         },
         true},
        {"no answer within the time limit",
         [&] {
             endingWith(HttpTestResponse::Ending::Hold);
             HttpRequest impatient = request();
             impatient.settings.timeLimit = std::chrono::milliseconds(300);
             return impatient.sendJson({{"action", "echo"}});
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = m_peer.http().requestCount();

        const HttpReply reply = c.send();

        EXPECT_EQ(reply.mayHaveArrived(), c.mayHaveArrived) << "code " << reply.code;
        EXPECT_EQ(m_peer.http().requestCount() > before, c.mayHaveArrived);
    }
}

// libcurl comes through the curl module, found here in the build tree; an
// entry the module lacks is refused with both names.
TEST(CurlModuleTest, OpensFromTheBuildTreeAndNamesWhatIsMissing)
{
    std::string failure;
    ASSERT_TRUE(CQ::Curl::ensureInitialised(&failure)) << failure;
    EXPECT_EQ(CQ::Curl::api().version, CQ::Curl::Module.version);
    EXPECT_STREQ(CQ::Curl::api().easyStrerror(CURLE_OK), "No error");

    EXPECT_EQ(CQ::SharedModule::entry(CQ::Curl::Module.file, "cq_no_such_entry", &failure), nullptr);
    EXPECT_NE(failure.find(CQ::Curl::Module.file), std::string::npos) << failure;
    EXPECT_NE(failure.find("cq_no_such_entry"), std::string::npos) << failure;
}
