/*
 * Builds RSA key pairs whose private key is encrypted under a pass phrase derived from a password.
 * make() derives the phrase, obtains a key and writes both halves as PEM through memory BIOs.
 * user(), account() and other() each keep one result of make() for the rest of the process, and
 * userWith() copies the stored fields of user() into a User.
 */
#include "support/TestKeys.h"

#include "foundation/Crypto.h"
#include "foundation/OpenSsl.h"

#include <atomic>
#include <cstddef>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdexcept>

namespace CQ::Test {

namespace {

// Enough to exercise the derivation, cheap enough for every test.
constexpr int kIterations = 16;

// Copies the text out, because the pointer belongs to the BIO and dies with it.
std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

TestKeyPair TestKeys::make(const std::string& password)
{
    TestKeyPair pair;
    pair.password = password;
    pair.passPhrase = Crypto::makePasswordHash(password, pair.privateKeySalt, kIterations);
    // fetch_add gives each call its own index, also across threads, so two calls cannot take the
    // same made-ahead key. Past the last one madeAhead() returns null and a key is generated.
    static std::atomic<std::size_t> nextMadeAhead{0};
    OpenSslPtr<EVP_PKEY> key;
    if (const char* pem = madeAhead(nextMadeAhead.fetch_add(1))) {
        OpenSslPtr<BIO> madeBio(BIO_new_mem_buf(pem, -1));
        key.reset(madeBio ? PEM_read_bio_PrivateKey(madeBio.get(), nullptr, nullptr, nullptr) : nullptr);
    } else {
        key.reset(EVP_RSA_gen(2048));
    }
    OpenSslPtr<BIO> privateBio(BIO_new(BIO_s_mem()));
    OpenSslPtr<BIO> publicBio(BIO_new(BIO_s_mem()));
    if (pair.passPhrase.empty() || !key || !privateBio || !publicBio)
        throw std::runtime_error("Can't make a test key pair");
    // A writable copy, since the PEM function takes the phrase through a non-const pointer.
    std::string phrase = pair.passPhrase;
    if (PEM_write_bio_PrivateKey(privateBio.get(), key.get(), EVP_aes_256_cbc(),
                                 reinterpret_cast<unsigned char*>(&phrase[0]),
                                 static_cast<int>(phrase.size()), nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(publicBio.get(), key.get()) != 1)
        throw std::runtime_error("Can't write a test key pair");
    pair.privateKey = bioText(privateBio.get());
    pair.publicKey = bioText(publicBio.get());
    return pair;
}

const TestKeyPair& TestKeys::user()
{
    // Built at the first call; if make() throws, nothing is kept and the next call tries again.
    static const TestKeyPair pair = make("user-password");
    return pair;
}

const TestKeyPair& TestKeys::account()
{
    static const TestKeyPair pair = make("account-password");
    return pair;
}

const TestKeyPair& TestKeys::other()
{
    static const TestKeyPair pair = make("other-password");
    return pair;
}

User TestKeys::userWith(std::int64_t userID)
{
    const TestKeyPair& keys = user();
    User user;
    user.userID = userID;
    user.publicKey = keys.publicKey;
    user.privateKey = keys.privateKey;
    user.privateKeySalt = keys.privateKeySalt;
    return user;
}

} // namespace CQ::Test
