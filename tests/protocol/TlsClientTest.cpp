#include "protocol/TlsClient.h"

#include "support/TestCA.h"
#include "support/TlsServer.h"

#include <memory>
#include <openssl/ssl.h>
#include <string>

#include <gtest/gtest.h>

using CQ::Test::TestCA;
using CQ::Test::TlsServer;

namespace {

// Connects to the server on 127.0.0.1 as `host`, trusting `rootPath`, and
// reports whether the TLS handshake succeeded.
bool handshake(const TlsServer& server, const std::string& host, const std::string& rootPath)
{
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    std::error_code error;
    if (!CQ::Tls::configureClientContext(context, CQ::Tls::RootCertificate::fromFile(rootPath), error))
        return false;
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
    if (!CQ::Tls::prepareClientStream(stream, host, error))
        return false;
    stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()}, error);
    if (error)
        return false;
    stream.handshake(asio::ssl::stream_base::client, error);
    return !error;
}

class TlsClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<TlsServer>(
            [](const std::shared_ptr<CQ::Test::TlsConnection>& c) { c->close(); });
    }

    std::unique_ptr<TlsServer> server;
};

} // namespace

// The client accepts the server only under the configured root and only for
// the name or address its certificate carries.
TEST_F(TlsClientTest, VerifiesRootAndHostName)
{
    ASSERT_TRUE(server->start());
    const TestCA& ca = TestCA::shared();
    struct Case
    {
        const char* host;
        std::string root;
        bool accepted;
    };
    const Case cases[] = {
        {"localhost", ca.rootCertificatePath(), true},    {"127.0.0.1", ca.rootCertificatePath(), true},
        {"example.org", ca.rootCertificatePath(), false}, {"127.0.0.2", ca.rootCertificatePath(), false},
        {"localhost", ca.otherCABundlePath(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " under " + c.root);
        EXPECT_EQ(handshake(*server, c.host, c.root), c.accepted);
    }
}

// A server that offers nothing newer than TLS 1.1 is refused.
TEST_F(TlsClientTest, RefusesOldProtocolVersions)
{
    SSL_CTX_set_security_level(server->sslContext().native_handle(), 0);
    SSL_CTX_set_min_proto_version(server->sslContext().native_handle(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(server->sslContext().native_handle(), TLS1_1_VERSION);
    ASSERT_TRUE(server->start());
    EXPECT_FALSE(handshake(*server, "localhost", TestCA::shared().rootCertificatePath()));
}

// A missing root certificate or an empty host name leaves nothing to connect with.
TEST(TlsClient, RefusesMissingRootAndEmptyHost)
{
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    std::error_code error;
    EXPECT_FALSE(CQ::Tls::configureClientContext(
        context, CQ::Tls::RootCertificate::fromFile("/nonexistent/rootCA.crt"), error));
    EXPECT_TRUE(error);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
    EXPECT_FALSE(CQ::Tls::prepareClientStream(stream, "", error));
}
