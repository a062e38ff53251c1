#pragma once

#include "support/TempFolder.h"

#include <string>

namespace CQ::Test {

/// Certificates for the loopback TLS peers, made fresh for each test process.
///
/// A root CA signs one server certificate valid for "localhost" and
/// 127.0.0.1, and one valid only for "other.invalid" (a certificate for
/// another host); a second, unrelated CA serves as "a CA the server does not
/// come from" and signs a "localhost" certificate of its own. All keys are EC
/// P-256. The files live in a temporary folder removed at process exit:
///   rootCA.crt          the root certificate (PEM)
///   cacert.pem          the CA bundle clients verify against (the root)
///   server.crt          the server certificate (PEM)
///   server.key          its private key (PEM, unencrypted)
///   otherCA.pem         the unrelated CA's certificate
///   otherhost.crt/.key  server certificate and key for "other.invalid" only
///   otherroot.crt/.key  server certificate and key for "localhost" and
///                       127.0.0.1, signed by the unrelated CA
///   hashed/<hash>.0     the root under its subject hash: a CA folder
class TestCA
{
public:
    /// The process's certificates, made on first use (thread-safe). Throws
    /// std::runtime_error when they cannot be made or written.
    static const TestCA& shared();

    [[nodiscard]] const std::string& folder() const { return m_folder.path(); }
    [[nodiscard]] std::string rootCertificatePath() const { return m_folder / "rootCA.crt"; }
    [[nodiscard]] std::string caBundlePath() const { return m_folder / "cacert.pem"; }
    [[nodiscard]] std::string caFolderPath() const { return m_folder / "hashed"; }
    [[nodiscard]] std::string serverCertificatePath() const { return m_folder / "server.crt"; }
    [[nodiscard]] std::string serverKeyPath() const { return m_folder / "server.key"; }
    [[nodiscard]] std::string otherCABundlePath() const { return m_folder / "otherCA.pem"; }
    [[nodiscard]] std::string otherHostCertificatePath() const { return m_folder / "otherhost.crt"; }
    [[nodiscard]] std::string otherHostKeyPath() const { return m_folder / "otherhost.key"; }
    [[nodiscard]] std::string otherRootServerCertificatePath() const { return m_folder / "otherroot.crt"; }
    [[nodiscard]] std::string otherRootServerKeyPath() const { return m_folder / "otherroot.key"; }

    /// The root certificate as PEM text, for clients that take it in memory.
    [[nodiscard]] const std::string& rootCertificatePem() const { return m_rootPem; }

    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;

private:
    TestCA();

    TempFolder m_folder;
    std::string m_rootPem;
};

} // namespace CQ::Test
