/*
 * Makes the keys and certificates for the TLS tests with OpenSSL and writes them as PEM files to a
 * temporary folder. The constructor does all of it in one pass: the roots come first since they
 * sign the server certificates, then the files are written, and a handshake in memory closes the
 * setup using those files. Each step goes through check(), so the first failure throws and no
 * half-made set is handed out. The folder is a member and is removed when the construction fails
 * or the object is destroyed.
 */
#include "support/TestCA.h"

#include "foundation/OpenSsl.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace CQ::Test {

namespace {

using Key = OpenSslPtr<EVP_PKEY>;
using Certificate = OpenSslPtr<X509>;

// A throw from here leaves the constructor of the static in shared() unfinished, so the next call
// to shared() tries again from the start.
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test CA: ") + what);
}

// OpenSSL 3.0 fills its algorithm store lazily, and two threads fetching the
// same algorithm for the first time at once can leak a store entry (a race
// inside the library, reported at exit by LeakSanitizer). One complete
// handshake in memory, before any peer or client thread runs, fetches what
// the tests' handshakes need.
void warmUpTls(const std::string& certificate, const std::string& key, const std::string& root)
{
    using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
    using Connection = std::unique_ptr<SSL, decltype(&SSL_free)>;
    Context serverContext(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    Context clientContext(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    check(serverContext && clientContext, "out of memory");
    check(SSL_CTX_use_certificate_chain_file(serverContext.get(), certificate.c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(serverContext.get(), key.c_str(), SSL_FILETYPE_PEM) == 1 &&
              SSL_CTX_load_verify_locations(clientContext.get(), root.c_str(), nullptr) == 1,
          "warm-up contexts refused the test certificates");
    // Makes the client verify the server's chain against the root, so the warm-up covers signature
    // checking too and fails if the certificates do not fit together.
    SSL_CTX_set_verify(clientContext.get(), SSL_VERIFY_PEER, nullptr);

    Connection server(SSL_new(serverContext.get()), SSL_free);
    Connection client(SSL_new(clientContext.get()), SSL_free);
    BIO* clientEnd = nullptr;
    BIO* serverEnd = nullptr;
    // The pair joins both ends in memory: what one side writes the other reads, with no socket.
    // Size 0 picks the library's default buffer size.
    check(server && client && BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0) == 1, "out of memory");
    // Each connection now owns its end and frees it; passing the same BIO for reading and writing
    // hands over a single reference.
    SSL_set_bio(client.get(), clientEnd, clientEnd);
    SSL_set_bio(server.get(), serverEnd, serverEnd);
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(server.get());
    SSL_set_tlsext_host_name(client.get(), "localhost");
    bool clientDone = false;
    bool serverDone = false;
    // Neither side can block: a call returns without success when it needs bytes the peer has not
    // written yet, so the two take turns. In TLS 1.3 the first round carries the client's hello
    // and the server's reply, and the second finishes both. The limit of 16 turns a stuck
    // handshake into an error instead of an endless loop.
    for (int round = 0; round < 16 && !(clientDone && serverDone); ++round) {
        clientDone = clientDone || SSL_do_handshake(client.get()) == 1;
        serverDone = serverDone || SSL_do_handshake(server.get()) == 1;
    }
    check(clientDone && serverDone, "warm-up handshake failed");
}

Key makeKey()
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

// The value is written in OpenSSL's configuration syntax, and the context supplies the
// certificates that "hash" and "keyid" are computed from. X509_add_ext stores a copy, so the
// extension made here is still freed here.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    OpenSslPtr<X509_EXTENSION> extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    check(extension && X509_add_ext(certificate, extension.get(), -1) == 1, "extension refused");
}

// A certificate for `key` named `commonName`, signed by `issuerKey` as
// `issuer`; a null issuer makes it self-signed.
Certificate makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                            bool authority, const char* altNames = "DNS:localhost,IP:127.0.0.1")
{
    Certificate certificate(X509_new());
    check(certificate != nullptr, "out of memory");
    X509* cert = certificate.get();
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    check(X509_set_version(cert, 2) == 1, "version");

    // Random serials: certificates of different runs never collide in a
    // verifier's cache.
    OpenSslPtr<BIGNUM> serial(BN_new());
    // At most 63 random bits give a non-negative number that fits in eight bytes, written straight
    // into the certificate's own serial field.
    check(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr,
          "serial");

    // Valid from a day ago, so clock differences between hosts do not matter.
    check(X509_gmtime_adj(X509_getm_notBefore(cert), -24L * 3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600) != nullptr,
          "validity");
    check(X509_set_pubkey(cert, key) == 1, "public key");

    // This points into the certificate, so the entries added below change its subject directly.
    X509_NAME* name = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("CoreQuill tests"), -1, -1,
                                     0) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) == 1,
          "subject");
    // A self-signed certificate is its own issuer, so the subject must be filled in before its
    // name is copied here.
    X509* signer = issuer ? issuer : cert;
    check(X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1, "issuer");

    // Hashes the public key, which must therefore be set already. A root needs this identifier
    // before it signs others, since "keyid:always" below fails when the issuer has none.
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (authority) {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert, signer, NID_subject_alt_name, altNames);
    }
    // Signing comes last because the signature covers everything set above; a later change would
    // make it invalid. The call returns the signature's size, hence the test for more than zero.
    check(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing failed");
    return certificate;
}

std::string pemOf(X509* certificate)
{
    OpenSslPtr<BIO> bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM encoding");
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied into a string before the
    // BIO is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

void writeText(const std::string& path, const std::string& text)
{
    OpenSslPtr<BIO> bio(BIO_new_file(path.c_str(), "wb"));
    // Both the full length and the flush are checked, so that a buffered write that fails late is
    // still noticed here.
    check(bio &&
              BIO_write(bio.get(), text.data(), static_cast<int>(text.size())) ==
                  static_cast<int>(text.size()) &&
              BIO_flush(bio.get()) == 1,
          "writing a file");
}

void writeKey(const std::string& path, EVP_PKEY* key)
{
    OpenSslPtr<BIO> bio(BIO_new_file(path.c_str(), "wb"));
    // With no cipher and no passphrase given, the key is written as plain PEM that loads without a
    // prompt.
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing the key");
}

} // namespace

const TestCA& TestCA::shared()
{
    static const TestCA ca;
    return ca;
}

TestCA::TestCA()
{
    check(m_folder.valid(), "no temporary folder");

    const Key rootKey = makeKey();
    const Certificate root = makeCertificate(rootKey.get(), "CoreQuill Test Root CA", nullptr, nullptr, true);
    const Key serverKey = makeKey();
    const Certificate server =
        makeCertificate(serverKey.get(), "localhost", root.get(), rootKey.get(), false);
    const Key otherKey = makeKey();
    const Certificate other = makeCertificate(otherKey.get(), "Unrelated Test CA", nullptr, nullptr, true);

    m_rootPem = pemOf(root.get());
    writeText(rootCertificatePath(), m_rootPem);
    writeText(caBundlePath(), m_rootPem);
    writeText(serverCertificatePath(), pemOf(server.get()));
    writeKey(serverKeyPath(), serverKey.get());
    writeText(otherCABundlePath(), pemOf(other.get()));

    const Key otherHostKey = makeKey();
    // Signed by the trusted root, so its chain verifies and only the host name is wrong.
    const Certificate otherHost = makeCertificate(otherHostKey.get(), "other.invalid", root.get(),
                                                  rootKey.get(), false, "DNS:other.invalid");
    writeText(otherHostCertificatePath(), pemOf(otherHost.get()));
    writeKey(otherHostKeyPath(), otherHostKey.get());
    const Key otherRootServerKey = makeKey();
    // The reverse case: the default names match the loopback host, but the chain leads to a root
    // the normal bundle does not hold.
    const Certificate otherRootServer =
        makeCertificate(otherRootServerKey.get(), "localhost", other.get(), otherKey.get(), false);
    writeText(otherRootServerCertificatePath(), pemOf(otherRootServer.get()));
    writeKey(otherRootServerKeyPath(), otherRootServerKey.get());

    std::filesystem::create_directory(caFolderPath());
    char hashName[32];
    // OpenSSL looks up a CA folder by file name: eight hex digits of the subject hash, then a
    // counter. A hash of 0x1a2b3c gives "/001a2b3c.0", with the slash already included for the
    // path below.
    std::snprintf(hashName, sizeof hashName, "/%08lx.0", X509_subject_name_hash(root.get()));
    writeText(caFolderPath() + hashName, m_rootPem);

    // Runs last because it loads the files written above.
    warmUpTls(serverCertificatePath(), serverKeyPath(), rootCertificatePath());
}

} // namespace CQ::Test
