#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <string>
#include <system_error>

namespace CQ::Tls {

/// The root certificate file the protocol channels trust, in the
/// certificate folder (which ends with its separator).
inline constexpr const char* RootCertificateName = "rootCA.crt";

/// The root certificate the protocol channels trust, as PEM text held in
/// memory: read once (by the caller, from a file it checked) and never again
/// from a path. Empty: nothing is trusted.
struct RootCertificate
{
    std::string pem;

    /// The bytes of `certificateFolder` + RootCertificateName (the folder
    /// ends with its separator), read now; empty when they cannot be read.
    [[nodiscard]] static RootCertificate fromFolder(const std::string& certificateFolder);
    /// The bytes of the file at `path`, read now; empty when it cannot be read.
    [[nodiscard]] static RootCertificate fromFile(const std::string& path);

    friend bool operator==(const RootCertificate& a, const RootCertificate& b) { return a.pem == b.pem; }
    friend bool operator!=(const RootCertificate& a, const RootCertificate& b) { return !(a == b); }
};

/// Configures a client context for the protocol channels: TLS 1.2 or later,
/// the certificates of `root` as the only trust anchors, and the server's
/// certificate required and verified. Fails (with `error` set) when `root`
/// holds no certificate; the context then trusts nothing.
bool configureClientContext(asio::ssl::context& context, const RootCertificate& root, std::error_code& error);

/// A client context configured as configureClientContext() does, trusting
/// `root`. Throws std::runtime_error when it holds no certificate.
[[nodiscard]] asio::ssl::context makeClientContext(const RootCertificate& root);

/// Prepares one connection's stream before its handshake: the server's
/// certificate must name `host` (a DNS name, or an IP address literal), and a
/// DNS name is sent as the server name (SNI). Fails when `host` is empty or
/// the name cannot be set.
bool prepareClientStream(asio::ssl::stream<asio::ip::tcp::socket>& stream, const std::string& host,
                         std::error_code& error);

} // namespace CQ::Tls
