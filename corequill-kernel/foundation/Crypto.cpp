/*
 * Wraps OpenSSL and the standard streams as stateless functions over byte strings: random text and
 * keys, Base64 and hex, digests, password hashes, key checks, RSA envelopes and the storage key.
 * Composite texts are parts joined by "$", which neither Base64 nor hex can contain, so split() or
 * a search for the first "$" takes them apart again. The public functions check their arguments,
 * decode the parts and then call the internal helpers, some of which rely on those checks. An
 * empty string is the failure value passed up through the layers, so callers test for it before
 * using a result. OpenSSL keeps its errors in a per-thread queue, and the failure paths that clear
 * it keep an old error from being read as a later call's.
 */
#include "foundation/Crypto.h"

#include "foundation/OpenSsl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

namespace CQ::Crypto {

namespace {

// Both ends of an envelope depend on this: seal() cuts the IV to this length and
// decryptWithPrivateKey() refuses any other.
constexpr std::size_t kEnvelopeIvSize = 16;
constexpr std::size_t kAesBlockSize = 16;
// Bytes of PBKDF2 output, 64 hex digits once printed. Another size would make every stored
// password hash stop matching.
constexpr int kPasswordHashSize = 32;
constexpr int kDefaultIterations = 1024;
// Counts characters of the finished salt text, not random bytes before encoding.
constexpr int kSaltLength = 64;
constexpr std::size_t kRandomKeySize = 32;
// Inputs are handed to OpenSSL in pieces that fit its int lengths.
constexpr std::size_t kChunkSize = 48 * 4096;

const unsigned char* bytesOf(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Gives OpenSSL a writable view of a string that was already sized. The pointer is valid only
// until the string is resized or moved, so each caller sizes the buffer first and trims it after
// the last write.
unsigned char* bytesOf(std::string& text)
{
    return reinterpret_cast<unsigned char*>(&text[0]);
}

// Guards the casts to int made for OpenSSL lengths: a larger size would turn negative or wrap.
bool fitsInt(std::size_t size)
{
    return size <= static_cast<std::size_t>(INT_MAX);
}

// Shared by both HMAC variants; `md` alone decides the digest length, 20 bytes for SHA-1 and 32
// for SHA-256. The data length is passed as size_t, so only the key has to fit an int.
std::string hmac(const EVP_MD* md, const std::string& data, const std::string& key)
{
    if (data.empty() || key.empty() || !fitsInt(key.size())) {
        return {};
    }
    // Room for the largest digest OpenSSL offers; `length` then reports how many bytes were really
    // written.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(md, key.data(), static_cast<int>(key.size()), bytesOf(data), data.size(), digest, &length) ==
        nullptr) {
        ERR_clear_error();
        return {};
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Hands OpenSSL the pass phrase bytes as they are (a NUL inside is kept).
int passPhraseCallback(char* buffer, int size, int /*rwflag*/, void* userData)
{
    const auto* phrase = static_cast<const std::string*>(userData);
    if (phrase == nullptr || size <= 0) {
        return -1;
    }
    // OpenSSL takes the returned count as the phrase length, so no terminating NUL is written, and
    // the minimum keeps the copy inside its buffer.
    const std::size_t length = std::min(phrase->size(), static_cast<std::size_t>(size));
    std::memcpy(buffer, phrase->data(), length);
    return static_cast<int>(length);
}

// Refuses to give a pass phrase, so that OpenSSL never prompts on a terminal.
int noPassPhraseCallback(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*userData*/)
{
    return -1;
}

// The BIO reads straight from `text` without copying it, so the string must outlive the BIO. The
// size check also matters because a negative length would make OpenSSL look for a terminating NUL
// instead.
OpenSslPtr<BIO> memoryBio(const std::string& text)
{
    if (!fitsInt(text.size())) {
        return nullptr;
    }
    return OpenSslPtr<BIO>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

OpenSslPtr<EVP_PKEY> readPrivateKey(const std::string& pem, const std::string& passPhrase)
{
    OpenSslPtr<BIO> bio = memoryBio(pem);
    if (!bio) {
        ERR_clear_error();
        return nullptr;
    }
    // The callback interface takes a plain void*, hence the const_cast; passPhraseCallback() only
    // reads through it. The pointer is used during the read below and not kept, so a reference to
    // the caller's string is enough.
    void* userData = const_cast<void*>(static_cast<const void*>(&passPhrase));
    OpenSslPtr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, passPhraseCallback, userData));
    if (!key) {
        ERR_clear_error();
    }
    return key;
}

OpenSslPtr<EVP_PKEY> readPublicKey(const std::string& pem)
{
    OpenSslPtr<BIO> bio = memoryBio(pem);
    if (!bio) {
        ERR_clear_error();
        return nullptr;
    }
    // A null callback would make OpenSSL fall back to its own one, which prompts on the terminal;
    // the refusing callback turns an encrypted PEM into a plain failure.
    OpenSslPtr<EVP_PKEY> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassPhraseCallback, nullptr));
    if (!key) {
        ERR_clear_error();
    }
    return key;
}

// Seals `message` for `key`: fills the IV, the encrypted content key and the
// cipher text. Returns false on any failure.
bool seal(const std::string& message, EVP_PKEY* key, std::string& iv, std::string& encryptedKey,
          std::string& cipherText)
{
    // Adding the block here covers the padded output too, so the sum of the two int lengths
    // further down cannot overflow.
    if (!fitsInt(message.size() + kAesBlockSize)) {
        return false;
    }
    // The largest result the key can produce, used to size the encrypted content key; `ekLength`
    // later gives the true length.
    const int keySize = EVP_PKEY_size(key);
    OpenSslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || keySize <= 0) {
        return false;
    }
    std::string ek(static_cast<std::size_t>(keySize), '\0');
    unsigned char* ekBuffer = bytesOf(ek);
    int ekLength = 0;
    unsigned char ivBuffer[EVP_MAX_IV_LENGTH] = {};
    EVP_PKEY* keys[] = {key};
    // Draws the random content key and IV, encrypts the content key into `ek` and leaves the
    // context ready to encrypt. The array form serves several recipients; here there is one.
    if (EVP_SealInit(ctx.get(), EVP_aes_256_cbc(), &ekBuffer, &ekLength, ivBuffer, keys, 1) <= 0) {
        return false;
    }
    // CBC padding adds 1 to 16 bytes, so one extra block is always enough: a 5-byte message
    // becomes 16 bytes and a 16-byte one becomes 32.
    std::string out(message.size() + kAesBlockSize, '\0');
    int updateLength = 0;
    int finalLength = 0;
    if (EVP_EncryptUpdate(ctx.get(), bytesOf(out), &updateLength, bytesOf(message),
                          static_cast<int>(message.size())) != 1 ||
        EVP_SealFinal(ctx.get(), bytesOf(out) + updateLength, &finalLength) != 1) {
        return false;
    }
    out.resize(static_cast<std::size_t>(updateLength + finalLength));
    if (out.empty() || ekLength <= 0) {
        return false;
    }
    // The outputs are assigned only from here on, after every step has succeeded. On failure they
    // keep their old value, which encryptWithPublicKey() relies on.
    ek.resize(static_cast<std::size_t>(ekLength));
    iv.assign(reinterpret_cast<const char*>(ivBuffer), kEnvelopeIvSize);
    encryptedKey = std::move(ek);
    cipherText = std::move(out);
    return true;
}

// Opens a sealed message; `message` is filled only on success.
bool open(const std::string& iv, const std::string& encryptedKey, const std::string& cipherText,
          EVP_PKEY* key, std::string& message)
{
    if (!fitsInt(cipherText.size() + kAesBlockSize)) {
        return false;
    }
    OpenSslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        return false;
    }
    // Reads 16 bytes from `iv` without knowing its length, so the caller must have checked that.
    // The private key recovers the content key, which then sets up the decryption.
    if (EVP_OpenInit(ctx.get(), EVP_aes_256_cbc(), bytesOf(encryptedKey),
                     static_cast<int>(encryptedKey.size()), bytesOf(iv), key) <= 0) {
        return false;
    }
    // OpenSSL may need up to one block more than the input while decrypting; the padding is cut
    // off by the resize below.
    std::string out(cipherText.size() + kAesBlockSize, '\0');
    int updateLength = 0;
    int finalLength = 0;
    if (EVP_DecryptUpdate(ctx.get(), bytesOf(out), &updateLength, bytesOf(cipherText),
                          static_cast<int>(cipherText.size())) != 1 ||
        EVP_OpenFinal(ctx.get(), bytesOf(out) + updateLength, &finalLength) != 1) {
        // The first step may already have written plain text before the padding check failed, so
        // the buffer is wiped before it is freed.
        wipeSecret(out);
        return false;
    }
    out.resize(static_cast<std::size_t>(updateLength + finalLength));
    // encryptWithPublicKey() refuses empty messages, so an empty result cannot come from one of
    // its envelopes.
    if (out.empty()) {
        return false;
    }
    message = std::move(out);
    return true;
}

// Value of one hex digit in either case. Other characters give 0 instead of an error, so fromHex()
// cannot report them.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;
}

} // namespace

// --- Randomness ------------------------------------------------------------

void seedRandom() noexcept
{
    // OpenSSL 3 seeds its generator from the operating system on first use;
    // asking for its status makes sure that has happened. Feeding it bytes of
    // unknown content would add nothing.
    static_cast<void>(RAND_status());
}

std::string randomString(int n)
{
    if (n <= 0) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(n), '\0');
    if (RAND_bytes(bytesOf(bytes), n) != 1) {
        ERR_clear_error();
        return {};
    }
    // `n` bytes encode to more than `n` characters before any "=" padding, so the cut below never
    // keeps padding and never lengthens the text: 64 bytes give 86 characters plus "==", of which
    // 64 remain. Because "+" and "/" both become "-", that character turns up twice as often as
    // the others.
    std::string text = toBase64(bytes, true);
    std::replace(text.begin(), text.end(), '/', '-');
    std::replace(text.begin(), text.end(), '+', '-');
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string randomKey()
{
    std::string key(kRandomKeySize, '\0');
    if (RAND_bytes(bytesOf(key), static_cast<int>(key.size())) != 1) {
        ERR_clear_error();
        return {};
    }
    return key;
}

// --- Encodings -------------------------------------------------------------

std::string toBase64(const std::string& bytes, bool singleLine)
{
    if (bytes.empty()) {
        return {};
    }
    OpenSslPtr<EVP_ENCODE_CTX> ctx(EVP_ENCODE_CTX_new());
    if (!ctx) {
        return {};
    }
    // The context carries an unfinished line from one update to the next. Each piece but the last
    // is a multiple of 48 bytes, so piece borders always fall on line ends.
    EVP_EncodeInit(ctx.get());
    // Every 48 input bytes become 64 characters and a line break; the last,
    // partial line and the terminating NUL OpenSSL writes need one more line.
    std::string out((bytes.size() / 48 + 1) * 65 + 1, '\0');
    // Next free position in `out`. For 100 input bytes the buffer has 3 * 65 + 1 = 196 bytes,
    // while two full lines, a last line of 8 characters with its break and the NUL use 140.
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kChunkSize) {
        const std::size_t length = std::min(kChunkSize, bytes.size() - offset);
        int outLength = 0;
        if (EVP_EncodeUpdate(ctx.get(), bytesOf(out) + written, &outLength, bytesOf(bytes) + offset,
                             static_cast<int>(length)) != 1) {
            return {};
        }
        written += static_cast<std::size_t>(outLength);
    }
    int finalLength = 0;
    EVP_EncodeFinal(ctx.get(), bytesOf(out) + written, &finalLength);
    written += static_cast<std::size_t>(finalLength);
    // Drops the unused tail, including the NUL OpenSSL wrote after the text.
    out.resize(written);
    if (singleLine) {
        out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }),
                  out.end());
    }
    return out;
}

std::string fromBase64(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    std::string input;
    input.reserve(text.size());
    // With the line breaks gone, `input.size()` counts only characters that matter, and input made
    // of nothing but breaks is caught by the empty check below.
    std::copy_if(text.begin(), text.end(), std::back_inserter(input),
                 [](char c) { return c != '\n' && c != '\r'; });
    OpenSslPtr<EVP_ENCODE_CTX> ctx(EVP_ENCODE_CTX_new());
    if (!ctx || input.empty()) {
        return {};
    }
    EVP_DecodeInit(ctx.get());
    // Four characters give at most three bytes.
    std::string out(input.size() / 4 * 3 + 3, '\0');
    // Bytes decoded so far, also the write position. "QUI=" reserves 4 / 4 * 3 + 3 = 6 bytes and
    // fills 2 of them, since the padding shortens the last group.
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < input.size(); offset += kChunkSize) {
        const std::size_t length = std::min(kChunkSize, input.size() - offset);
        int outLength = 0;
        const int status = EVP_DecodeUpdate(ctx.get(), bytesOf(out) + written, &outLength,
                                            bytesOf(input) + offset, static_cast<int>(length));
        // Counted before the status is looked at, so bytes decoded by the piece that ends the loop
        // are kept as well.
        written += static_cast<std::size_t>(std::max(outLength, 0));
        if (status <= 0) {
            // A foreign character, data after the padding or the end marker:
            // keep what was decoded up to here.
            break;
        }
    }
    // Flushes characters the context still holds. If they do not form complete groups of four,
    // this fails and they are dropped, while the bytes counted before stay.
    int finalLength = 0;
    if (EVP_DecodeFinal(ctx.get(), bytesOf(out) + written, &finalLength) == 1) {
        written += static_cast<std::size_t>(std::max(finalLength, 0));
    }
    ERR_clear_error();
    out.resize(written);
    return out;
}

std::string toHex(const std::string& bytes)
{
    return toHex(bytes.data(), bytes.size());
}

std::string toHex(const void* data, std::size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    if (data == nullptr || length == 0) {
        return {};
    }
    // Unsigned bytes keep the shift and the mask within 0 to 15: 0x4f gives "4" and then "f".
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text(length * 2, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return text;
}

std::string fromHex(const std::string& text)
{
    if (text.size() % 2 != 0) {
        return {};
    }
    std::string bytes(text.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The high digit comes first: "4f" is 4 << 4 | 15, or 79.
        bytes[i] = static_cast<char>((hexValue(text[2 * i]) << 4) | hexValue(text[2 * i + 1]));
    }
    return bytes;
}

std::vector<std::string> split(const std::string& text, char delimiter)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The loop ends once `start` reaches the end, so a trailing empty part is never added. Callers
    // that count parts depend on this: "sha256$1024$" gives two parts, and so does "$$", the
    // envelope left by a failed encryption; both are refused for not having three.
    while (start < text.size()) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// --- Digests ---------------------------------------------------------------

std::string sha256(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Unlike the HMAC functions, this accepts empty input and returns the digest of zero bytes.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        ERR_clear_error();
        return {};
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string md5HexOfStream(std::istream& stream)
{
    if (!stream.good()) {
        return {};
    }
    // Reading to the end sets eofbit and failbit; a stream that throws on
    // those must not turn a normal end into an exception.
    const std::ios_base::iostate exceptionMask = stream.exceptions();
    stream.exceptions(std::ios_base::goodbit);

    std::string hex;
    // Position 0 rather than the current one, so a stream that was partly read still gives the
    // digest of its whole content.
    stream.seekg(0, std::ios_base::beg);
    OpenSslPtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    bool ok = !stream.fail() && ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
    std::string block(8192, '\0');
    while (ok && stream.good()) {
        stream.read(&block[0], static_cast<std::streamsize>(block.size()));
        // The last read usually comes up short and sets eofbit and failbit, yet its bytes count:
        // 10000 bytes arrive as 8192 and then 1808. They are hashed before the loop condition sees
        // the state.
        const std::streamsize count = stream.gcount();
        if (count > 0) {
            ok = EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(count)) == 1;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Only badbit is tested here because a normal end also sets failbit. An empty stream gets this
    // far too and yields the MD5 of no bytes.
    if (ok && !stream.bad() && EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1) {
        hex = toHex(digest, length);
    } else {
        ERR_clear_error();
    }

    try {
        // Setting the mask throws at once if the stream's present state matches it, as eofbit does
        // after a full read for a caller that enabled it.
        stream.exceptions(exceptionMask);
    } catch (const std::ios_base::failure&) {
        // The mask is restored; the state it reports is the caller's to see.
    }
    return hex;
}

std::string hmacSha1(const std::string& data, const std::string& key)
{
    return hmac(EVP_sha1(), data, key);
}

std::string hmacSha256(const std::string& data, const std::string& key)
{
    return hmac(EVP_sha256(), data, key);
}

std::string hmacSha1Hex(const std::string& data, const std::string& key)
{
    return toHex(hmacSha1(data, key));
}

std::string hmacSha256Hex(const std::string& data, const std::string& key)
{
    return toHex(hmacSha256(data, key));
}

// --- Passwords and key checks ----------------------------------------------

std::string makePasswordHash(const std::string& password, std::string& parameters, int iterations)
{
    seedRandom();
    // The salt's alphabet has no "$", so the parameter text built below always splits back into
    // exactly three parts.
    const std::string salt = randomString(kSaltLength);
    if (salt.empty()) {
        return {};
    }
    parameters = "sha256$" + std::to_string(iterations > 0 ? iterations : kDefaultIterations) + "$" + salt;
    // Hashing goes through the same parsing as later checks, so what is stored and what is
    // verified cannot drift apart.
    return hashPassword(password, parameters);
}

std::string hashPassword(const std::string& password, const std::string& parameters)
{
    const std::vector<std::string> parts = split(parameters, '$');
    if (parts.size() != 3 || parts[0] != "sha256") {
        return {};
    }
    const char* countText = parts[1].c_str();
    char* end = nullptr;
    // strtol() sets errno on overflow but never resets it, so an old ERANGE would otherwise reject
    // a good count.
    errno = 0;
    const long count = std::strtol(countText, &end, 10);
    // In order: no digits at all, too large for long, below one, and too large for int where long
    // is wider. "1024x" passes and reads as 1024.
    if (end == countText || errno == ERANGE || count < 1 || count > INT_MAX) {
        return {};
    }
    const std::string& salt = parts[2];
    if (!fitsInt(password.size()) || !fitsInt(salt.size())) {
        return {};
    }
    unsigned char key[kPasswordHashSize];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytesOf(salt),
                          static_cast<int>(salt.size()), static_cast<int>(count), EVP_sha256(),
                          kPasswordHashSize, key) != 1) {
        ERR_clear_error();
        return {};
    }
    std::string hex = toHex(key, sizeof key);
    // The raw hash is wiped from the stack; only its hex form leaves the function.
    OPENSSL_cleanse(key, sizeof key);
    return hex;
}

std::string makeKeyCheck(const std::string& key)
{
    if (key.empty()) {
        return {};
    }
    seedRandom();
    const std::string bytes = randomKey();
    if (bytes.empty()) {
        return {};
    }
    // The result has 44 + 1 + 64 = 109 characters: 32 bytes in Base64, the "$" and the HMAC in
    // hex. It lets a key be recognised later without the key being stored.
    return toBase64(bytes, true) + "$" + hmacSha256Hex(bytes, key);
}

bool verifyKeyCheck(const std::string& keyCheck, const std::string& key)
{
    const std::size_t separator = keyCheck.find('$');
    if (key.empty() || separator == std::string::npos) {
        return false;
    }
    const std::string bytes = fromBase64(keyCheck.substr(0, separator));
    if (bytes.empty()) {
        return false;
    }
    // Recomputes the HMAC from the random bytes in the text; only the key that made the check
    // gives the same digits.
    const std::string expected = hmacSha256Hex(bytes, key);
    const std::size_t givenLength = keyCheck.size() - separator - 1;
    // The lengths must match before CRYPTO_memcmp() runs, since it reads `expected.size()` bytes
    // from both sides. The empty test keeps a failed HMAC from matching an empty digest part.
    return !expected.empty() && givenLength == expected.size() &&
           CRYPTO_memcmp(expected.data(), keyCheck.data() + separator + 1, expected.size()) == 0;
}

// --- RSA envelopes ---------------------------------------------------------

bool checkPrivateKey(const std::string& privateKeyPem, const std::string& passPhrase)
{
    if (privateKeyPem.empty() || passPhrase.empty()) {
        return false;
    }
    return readPrivateKey(privateKeyPem, passPhrase) != nullptr;
}

bool encryptWithPublicKey(const std::string& message, const std::string& publicKeyPem, std::string& envelope)
{
    if (message.empty() || publicKeyPem.empty()) {
        return false;
    }
    seedRandom();
    std::string iv;
    std::string encryptedKey;
    std::string cipherText;
    const OpenSslPtr<EVP_PKEY> key = readPublicKey(publicKeyPem);
    // `key &&` comes first because seal() uses the key without checking it for null.
    const bool ok = key && seal(message, key.get(), iv, encryptedKey, cipherText);
    if (!ok) {
        ERR_clear_error();
    }
    // Also runs after a failure, when the three parts are still empty; that is where "$$" comes
    // from. Callers must go by the returned flag, not by whether the envelope is filled.
    envelope = toBase64(iv, true) + "$" + toBase64(encryptedKey, true) + "$" + toBase64(cipherText, true);
    return ok;
}

bool decryptWithPrivateKey(const std::string& envelope, const std::string& privateKeyPem,
                           const std::string& passPhrase, std::string& message)
{
    if (envelope.empty() || privateKeyPem.empty() || passPhrase.empty()) {
        return false;
    }
    const std::vector<std::string> parts = split(envelope, '$');
    if (parts.size() != 3) {
        return false;
    }
    const std::string iv = fromBase64(parts[0]);
    const std::string encryptedKey = fromBase64(parts[1]);
    const std::string cipherText = fromBase64(parts[2]);
    // open() hands the IV to OpenSSL without its length, so the exact size has to be settled here.
    if (cipherText.empty() || iv.size() != kEnvelopeIvSize || encryptedKey.empty()) {
        return false;
    }
    const OpenSslPtr<EVP_PKEY> key = readPrivateKey(privateKeyPem, passPhrase);
    // RSA cipher text is as long as the key's modulus, 256 bytes for a 2048-bit key. A mismatch
    // shows an envelope for another key size before any decryption is tried.
    if (!key || EVP_PKEY_size(key.get()) <= 0 ||
        static_cast<std::size_t>(EVP_PKEY_size(key.get())) != encryptedKey.size()) {
        return false;
    }
    if (!open(iv, encryptedKey, cipherText, key.get(), message)) {
        ERR_clear_error();
        return false;
    }
    return true;
}

std::string deriveStorageKey(const std::string& privateKeyPem, const std::string& passPhrase)
{
    // Part of the derivation: changing this text, the digest or the key size gives a different
    // key, and databases opened with the old one would no longer open.
    static constexpr char kInfo[] = "local storage key v1";
    static constexpr std::size_t kStorageKeySize = 32;
    if (privateKeyPem.empty() || passPhrase.empty()) {
        return {};
    }
    const OpenSslPtr<EVP_PKEY> key = readPrivateKey(privateKeyPem, passPhrase);
    if (!key) {
        return {};
    }
    // The key's own encoding (PKCS#1 for RSA), whatever protects the PEM.
    unsigned char* der = nullptr;
    // With `der` null, OpenSSL allocates the buffer itself, and this function must free it.
    const int derLength = i2d_PrivateKey(key.get(), &der);
    if (derLength <= 0 || der == nullptr) {
        ERR_clear_error();
        return {};
    }
    const SecretBytes material(
        std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(derLength)));
    // Wipes the private key bytes before freeing them; a plain free would leave them in the heap.
    OPENSSL_clear_free(der, static_cast<std::size_t>(derLength));

    const OpenSslPtr<EVP_PKEY_CTX> hkdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    std::string derived(kStorageKeySize, '\0');
    std::size_t derivedLength = derived.size();
    // Each step runs only if the ones before it succeeded, so a null context is never used and a
    // single test at the end covers the whole chain.
    bool ok = hkdf && EVP_PKEY_derive_init(hkdf.get()) == 1;
    ok = ok && EVP_PKEY_CTX_set_hkdf_md(hkdf.get(), EVP_sha256()) == 1;
    ok =
        ok && EVP_PKEY_CTX_set1_hkdf_key(hkdf.get(), material.data(), static_cast<int>(material.size())) == 1;
    // The size is reduced by one to leave out the literal's terminating NUL, so 20 bytes go in.
    ok = ok && EVP_PKEY_CTX_add1_hkdf_info(hkdf.get(), reinterpret_cast<const unsigned char*>(kInfo),
                                           static_cast<int>(sizeof kInfo - 1)) == 1;
    ok = ok && EVP_PKEY_derive(hkdf.get(), bytesOf(derived), &derivedLength) == 1;
    if (!ok || derivedLength != kStorageKeySize) {
        ERR_clear_error();
        wipeSecret(derived);
        return {};
    }
    const SecretBytes hex(toHex(derived));
    // The raw key is no longer needed once its hex form exists, and it is wiped here as on the
    // failure path.
    wipeSecret(derived);
    std::string text;
    // Exactly 64 digits plus x and two quotes, 67 characters. Reserving them first means the
    // appends never reallocate and leave a copy of the secret in freed memory.
    text.reserve(hex.size() + 3);
    text.append("x'").append(reinterpret_cast<const char*>(hex.data()), hex.size()).append("'");
    return text;
}

} // namespace CQ::Crypto
