// The text cipher of CQ::Crypto: AES-256-CBC under SHA-256 of a pass phrase,
// written as base64(IV) "$" base64(cipher text). Other clients read and write
// the same form, so the algorithm and layout must not change.

#include "foundation/Crypto.h"
#include "foundation/OpenSsl.h"

#include <climits>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace CQ::Crypto {

namespace {

constexpr std::size_t kIvSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kBlockSize = 16;

// Runs AES-256-CBC with PKCS#7 padding over the whole input in one pass.
// `output` is filled only on success.
bool runCipher(bool encrypt, const SecretBytes& key, const unsigned char* iv, const std::string& input,
               std::string& output)
{
    if (key.size() != kKeySize || input.size() > static_cast<std::size_t>(INT_MAX) - kBlockSize) {
        return false;
    }
    OpenSslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1) {
        return false;
    }
    std::string out(input.size() + kBlockSize, '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(&out[0]);
    int updateLength = 0;
    int finalLength = 0;
    if (EVP_CipherUpdate(ctx.get(), outBytes, &updateLength,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), outBytes + updateLength, &finalLength) != 1) {
        wipeSecret(out);
        return false;
    }
    out.resize(static_cast<std::size_t>(updateLength + finalLength));
    output = std::move(out);
    return true;
}

} // namespace

std::string encryptText(const std::string& plainText, const std::string& passPhrase)
{
    if (plainText.empty() || passPhrase.empty()) {
        return {};
    }
    seedRandom();
    std::string iv(kIvSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&iv[0]), static_cast<int>(iv.size())) != 1) {
        // Never encipher under an IV that is not random.
        ERR_clear_error();
        return {};
    }
    const SecretBytes key(sha256(passPhrase));
    std::string cipherText;
    if (!runCipher(true, key, reinterpret_cast<const unsigned char*>(iv.data()), plainText, cipherText)) {
        // The IV part and the separator stay; the empty cipher part deciphers to nothing.
        cipherText.clear();
        ERR_clear_error();
    }
    return toBase64(iv, true) + "$" + toBase64(cipherText, true);
}

std::string decryptText(const std::string& cipherText, const std::string& passPhrase)
{
    if (cipherText.empty() || passPhrase.empty()) {
        return {};
    }
    const std::size_t separator = cipherText.find('$');
    if (separator == std::string::npos) {
        return {};
    }
    const std::string iv = fromBase64(cipherText.substr(0, separator));
    const std::string encrypted = fromBase64(cipherText.substr(separator + 1));
    if (encrypted.empty() || iv.size() < kIvSize) {
        return {};
    }
    const SecretBytes key(sha256(passPhrase));
    std::string plainText;
    if (!runCipher(false, key, reinterpret_cast<const unsigned char*>(iv.data()), encrypted, plainText)) {
        ERR_clear_error();
        return {};
    }
    return plainText;
}

} // namespace CQ::Crypto
