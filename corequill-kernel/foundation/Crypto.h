#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

/// The kernel's randomness, encodings, digests, keyed digests, password-derived
/// keys, RSA envelopes, key checks and text cipher.
///
/// Every function works on `std::string` values holding arbitrary bytes, keeps
/// no state between calls and may be called from any thread at the same time.
/// None of them throws for bad input (only `std::bad_alloc` can leave them):
/// failures are reported as the empty text, false or an untouched output, as
/// each function states. Hexadecimal output is lower case; Base64 uses the
/// standard alphabet with "+", "/" and "=" padding. Secrets passed in are never
/// logged.
namespace CQ::Crypto {

// --- Randomness ------------------------------------------------------------

/// Makes sure OpenSSL's generator is seeded before random bytes are drawn.
/// OpenSSL seeds and reseeds itself from the operating system; this adds no
/// material of its own and never weakens the generator.
void seedRandom() noexcept;

/// `n` random bytes in one line of Base64, every "/" and "+" replaced by "-",
/// cut to its first `n` characters (alphabet A-Z, a-z, 0-9 and "-").
/// Empty when `n` <= 0 or when the generator fails.
[[nodiscard]] std::string randomString(int n);

/// 32 random bytes; empty when the generator fails.
[[nodiscard]] std::string randomKey();

// --- Encodings -------------------------------------------------------------

/// Base64 of `bytes` in lines of 64 characters, each line (the last one too)
/// ended by "\n". With `singleLine` every line break is removed. Empty input
/// gives the empty text.
[[nodiscard]] std::string toBase64(const std::string& bytes, bool singleLine);

/// Decodes Base64; line breaks anywhere are ignored. A character outside the
/// alphabet ends decoding and what was decoded before it is returned.
[[nodiscard]] std::string fromBase64(const std::string& text);

/// Two lower-case hex digits per byte, no separators.
[[nodiscard]] std::string toHex(const std::string& bytes);
[[nodiscard]] std::string toHex(const void* data, std::size_t length);

/// The bytes a hex text encodes, high digit first. A text of odd length gives
/// the empty result; a character that is not a hex digit counts as 0.
[[nodiscard]] std::string fromHex(const std::string& text);

/// Cuts `text` at every `delimiter` like reading lines ending at it: "a$$c"
/// gives "a", "" and "c"; a delimiter at the very end adds no empty part; the
/// empty text gives no part.
[[nodiscard]] std::vector<std::string> split(const std::string& text, char delimiter);

// --- Digests ---------------------------------------------------------------

/// The raw 32-byte SHA-256 digest of `bytes`.
[[nodiscard]] std::string sha256(const std::string& bytes);

/// Lower-case hex MD5 (32 characters) of every byte of `stream` from its
/// start: seeks to 0 and reads 8192-byte blocks to the end. Empty when the
/// stream is not good on entry, cannot be rewound or reports a read error.
/// The stream is left at its end (eof set).
[[nodiscard]] std::string md5HexOfStream(std::istream& stream);

/// HMAC-SHA1 / HMAC-SHA256 of `data` under `key`, raw (20 / 32 bytes) or as
/// hex (40 / 64 characters). Empty when `data` or `key` is empty.
[[nodiscard]] std::string hmacSha1(const std::string& data, const std::string& key);
[[nodiscard]] std::string hmacSha256(const std::string& data, const std::string& key);
[[nodiscard]] std::string hmacSha1Hex(const std::string& data, const std::string& key);
[[nodiscard]] std::string hmacSha256Hex(const std::string& data, const std::string& key);

// --- Passwords and key checks ----------------------------------------------

/// Makes fresh password parameters "sha256$<iterations>$<64-character salt>"
/// (1024 iterations when `iterations` <= 0), writes them to `parameters` and
/// returns `hashPassword(password, parameters)`. When no salt can be drawn the
/// result is empty and `parameters` is untouched.
[[nodiscard]] std::string makePasswordHash(const std::string& password, std::string& parameters,
                                           int iterations);

/// Lower-case hex (64 characters) of PBKDF2-HMAC-SHA256 of `password` with
/// 32 output bytes, under parameters "sha256$<iterations>$<salt>" (the salt
/// text's bytes are the salt). The count is read as a decimal int (leading
/// white space and a sign allowed, reading stops at the first other
/// character). Empty unless there are exactly three parts, the first is
/// "sha256" and the count is a number that fits an int and is at least 1.
[[nodiscard]] std::string hashPassword(const std::string& password, const std::string& parameters);

/// Another name of `hashPassword`, used by the document model.
[[nodiscard]] inline std::string derivePasswordHash(const std::string& secret, const std::string& parameters)
{
    return hashPassword(secret, parameters);
}

/// A key check: Base64 (one line) of 32 random bytes, "$", hex HMAC-SHA256 of
/// those bytes under `key`. Empty when `key` is empty or the generator fails.
[[nodiscard]] std::string makeKeyCheck(const std::string& key);

/// True when `keyCheck` was made by `makeKeyCheck` with `key`. Compares in
/// constant time. False for an empty key, a text without "$", or a check whose
/// random part or digest part is empty.
[[nodiscard]] bool verifyKeyCheck(const std::string& keyCheck, const std::string& key);

// --- RSA envelopes ---------------------------------------------------------

/// True when `privateKeyPem` holds a private key that `passPhrase` opens.
/// False when either is empty.
[[nodiscard]] bool checkPrivateKey(const std::string& privateKeyPem, const std::string& passPhrase);

/// Seals `message` for the RSA public key in `publicKeyPem` (SubjectPublicKey
/// PEM): a random AES-256-CBC content key and IV, the content key encrypted
/// with the public key. On success `envelope` receives
/// base64(IV) "$" base64(encrypted key) "$" base64(cipher text), each part on
/// one line. When `message` or `publicKeyPem` is empty, false and `envelope`
/// untouched; after any other failure false and `envelope` is "$$".
[[nodiscard]] bool encryptWithPublicKey(const std::string& message, const std::string& publicKeyPem,
                                        std::string& envelope);

/// Opens an envelope made by `encryptWithPublicKey` with the private key in
/// `privateKeyPem` unlocked by `passPhrase`. On success writes the message to
/// `message` and returns true; on any failure (empty input, other than three
/// parts, IV not 16 bytes, encrypted key not of the key's size, wrong pass
/// phrase or key, damaged cipher text) returns false with `message` untouched.
[[nodiscard]] bool decryptWithPrivateKey(const std::string& envelope, const std::string& privateKeyPem,
                                         const std::string& passPhrase, std::string& message);

/// The key the user's local databases are opened with, derived from the
/// private key in `privateKeyPem` unlocked by `passPhrase`: HKDF-SHA256
/// (no salt, info "local storage key v1", 32 bytes) over the key's own DER
/// encoding, so re-encrypting the PEM under another pass phrase keeps it.
/// Returned in the raw-key form the database layer takes as the page key
/// itself: x'<64 lower-case hex digits>', quotes included. Empty when either
/// argument is empty or the PEM does not open with the pass phrase. The
/// result is a secret: the caller wipes it when done.
[[nodiscard]] std::string deriveStorageKey(const std::string& privateKeyPem, const std::string& passPhrase);

// --- Text cipher -----------------------------------------------------------

/// Enciphers `plainText` with AES-256-CBC (PKCS#7 padding) under the key
/// SHA-256(`passPhrase`) and a fresh random 16-byte IV. Result:
/// base64(IV) "$" base64(cipher text), both on one line. Empty when either
/// argument is empty or no IV can be drawn.
[[nodiscard]] std::string encryptText(const std::string& plainText, const std::string& passPhrase);

/// Deciphers a text made by `encryptText`. Empty on any failure: an empty
/// argument, no "$", an IV part shorter than 16 bytes (only its first 16 bytes
/// are used), an empty or damaged cipher part, or a wrong pass phrase caught by
/// the padding check.
[[nodiscard]] std::string decryptText(const std::string& cipherText, const std::string& passPhrase);

} // namespace CQ::Crypto
