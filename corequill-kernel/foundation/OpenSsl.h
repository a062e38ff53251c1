#pragma once

#include <cstddef>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string>
#include <utility>

/// Ownership of what OpenSSL allocates, and secrets that are overwritten
/// before their memory is released. Used by the kernel's crypto, the file
/// format and the tests' certificate authority.
namespace CQ {

/// Releases an OpenSSL object with the free function of its type. A BIO is
/// released with its whole chain.
struct OpenSslDeleter
{
    void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
    void operator()(BIGNUM* number) const noexcept { BN_free(number); }
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
    void operator()(EVP_ENCODE_CTX* context) const noexcept { EVP_ENCODE_CTX_free(context); }
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
    void operator()(X509_EXTENSION* extension) const noexcept { X509_EXTENSION_free(extension); }
};

/// Sole owner of an OpenSSL object, e.g. `OpenSslPtr<EVP_PKEY> key(EVP_RSA_gen(2048))`.
template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter>;

/// Overwrites every byte of `bytes` in a way the compiler cannot leave out,
/// then empties it.
inline void wipeSecret(std::string& bytes) noexcept
{
    if (!bytes.empty())
        OPENSSL_cleanse(&bytes[0], bytes.size());
    bytes.clear();
}

/// Secret bytes (a key, a derived key) that are overwritten when the holder
/// goes out of scope. Not copyable, so that no copy escapes the wipe. Hand
/// the bytes over as a temporary (`SecretBytes key(Crypto::sha256(phrase))`):
/// a copy the caller keeps is not wiped.
class SecretBytes
{
public:
    explicit SecretBytes(std::string bytes) noexcept
        : m_bytes(std::move(bytes))
    {}
    ~SecretBytes() { wipeSecret(m_bytes); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    [[nodiscard]] std::size_t size() const noexcept { return m_bytes.size(); }
    /// The bytes as OpenSSL takes keys; valid while this holder lives.
    [[nodiscard]] const unsigned char* data() const noexcept
    {
        return reinterpret_cast<const unsigned char*>(m_bytes.data());
    }

private:
    std::string m_bytes;
};

/// A secret text (a password, a pass phrase, a token) held in the open for
/// the holder's lifetime and overwritten when it goes. Not copyable.
struct SecretText
{
    explicit SecretText(std::string value = {}) noexcept
        : text(std::move(value))
    {}
    ~SecretText() { wipeSecret(text); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    std::string text;
};

} // namespace CQ
