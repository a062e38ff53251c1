#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <string>
#include <system_error>

namespace CQ::Tls {

/// The root certificate file the protocol channels trust, in the
/// certificate folder (which ends with its separator).
inline constexpr const char* RootCertificateName = "rootCA.crt";

/// Configures a client context for the protocol channels: TLS 1.2 or later,
/// the root certificate at `rootCertificatePath` as the only trust anchor,
/// and the server's certificate required and verified. Fails (with `error`
/// set) when the root certificate cannot be loaded; the context then trusts
/// nothing.
bool configureClientContext(asio::ssl::context& context, const std::string& rootCertificatePath,
                            std::error_code& error);

/// A client context configured as configureClientContext() does, trusting
/// `certificateFolder` + RootCertificateName (the folder ends with its
/// separator). Throws std::runtime_error when that file cannot be loaded.
[[nodiscard]] asio::ssl::context makeClientContext(const std::string& certificateFolder);

/// Prepares one connection's stream before its handshake: the server's
/// certificate must name `host` (a DNS name, or an IP address literal), and a
/// DNS name is sent as the server name (SNI). Fails when `host` is empty or
/// the name cannot be set.
bool prepareClientStream(asio::ssl::stream<asio::ip::tcp::socket>& stream, const std::string& host,
                         std::error_code& error);

} // namespace CQ::Tls
