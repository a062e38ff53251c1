/*
 * Reads a root certificate into memory and prepares TLS client connections that verify the server
 * against it. The bytes go from the file into a RootCertificate and from there into a context;
 * each stream made from that context must then be tied to its host before the handshake. A failed
 * read shows only as an empty certificate, which the context step turns into an error.
 * makeClientContext() throws on failure, while the two functions it and its callers build on
 * report through an error code.
 */
#include "protocol/TlsClient.h"

#include <fstream>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sstream>
#include <stdexcept>

namespace CQ::Tls {
namespace {

bool isIpAddress(const std::string& host)
{
    std::error_code ignored;
    asio::ip::make_address(host, ignored);
    return !ignored;
}

} // namespace

RootCertificate RootCertificate::fromFolder(const std::string& certificateFolder)
{
    return fromFile(certificateFolder + RootCertificateName);
}

RootCertificate RootCertificate::fromFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    // Streaming a buffer that yields no characters sets the fail bit, so an empty file ends here
    // just like one that cannot be opened.
    if (!file || !(bytes << file.rdbuf()))
        return {};
    return {bytes.str()};
}

bool configureClientContext(asio::ssl::context& context, const RootCertificate& root, std::error_code& error)
{
    error.clear();
    SSL_CTX* handle = context.native_handle();
    if (SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION) != 1) {
        error = asio::error::invalid_argument;
        return false;
    }
    context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression, error);
    if (!error && root.pem.empty())
        error = asio::error::invalid_argument;
    if (!error)
        context.add_certificate_authority(asio::buffer(root.pem), error);
    if (!error)
        context.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert, error);
    return !error;
}

asio::ssl::context makeClientContext(const RootCertificate& root)
{
    // Configured before any stream is made from it: a stream copies the
    // context's protocol and verification settings when it is created.
    asio::ssl::context context(asio::ssl::context::tls_client);
    std::error_code error;
    if (!configureClientContext(context, root, error))
        throw std::runtime_error("cannot load the root certificate: " + error.message());
    return context;
}

bool prepareClientStream(asio::ssl::stream<asio::ip::tcp::socket>& stream, const std::string& host,
                         std::error_code& error)
{
    error.clear();
    if (host.empty()) {
        error = asio::error::invalid_argument;
        return false;
    }
    SSL* ssl = stream.native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    bool named = false;
    if (isIpAddress(host)) {
        // No server name for an address literal; the certificate must carry
        // the address itself.
        named = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    } else {
        // A wildcard in the certificate must fill a whole label: a name like *.b.c can still
        // match, one like a*.b.c cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // Two separate settings: the first is the name the certificate is checked against, the
        // second is only what the server is told so that it can pick a certificate. Without the
        // first, a valid certificate for another host would pass.
        named = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
                SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    }
    if (!named) {
        error = asio::error::invalid_argument;
        return false;
    }
    stream.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert, error);
    return !error;
}

} // namespace CQ::Tls
