#include "foundation/Crypto.h"

#include "foundation/OpenSsl.h"
#include "support/PemKey.h"

#include <algorithm>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Crypto = CQ::Crypto;

namespace {

bool isBase64UrlishAlphabet(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool isLowerHex(const std::string& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

// --- Keyed digests, digests and password hashes ----------------------------

// Known answers from RFC 2202 (HMAC-SHA1) and RFC 4231 (HMAC-SHA256), cases 1, 2, 3 and 6.
TEST(Crypto, HmacKnownAnswers)
{
    const std::string largeKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";
    struct Case
    {
        std::string key;
        std::string data;
        std::string sha1;
        std::string sha256;
    };
    const std::vector<Case> cases = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3",
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(Crypto::hmacSha1Hex(c.data, c.key), c.sha1);
        EXPECT_EQ(Crypto::hmacSha256Hex(c.data, c.key), c.sha256);
        EXPECT_EQ(Crypto::hmacSha256(c.data, c.key), Crypto::fromHex(c.sha256));
    }
    // Case 6 uses a different key length for each digest.
    EXPECT_EQ(Crypto::hmacSha1Hex(largeKeyText, std::string(80, '\xaa')),
              "aa4ae5e15272d00e95705637ce8a3b55ed402112");
    EXPECT_EQ(Crypto::hmacSha256Hex(largeKeyText, std::string(131, '\xaa')),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    EXPECT_EQ(Crypto::hmacSha1("Hi There", "key").size(), 20u);

    // An empty key or empty data gives the empty text.
    EXPECT_EQ(Crypto::hmacSha1Hex("data", ""), "");
    EXPECT_EQ(Crypto::hmacSha256Hex("", "key"), "");
}

// SHA-256 of "abc" (FIPS 180-2) is the raw 32-byte digest.
TEST(Crypto, Sha256IsRawDigest)
{
    EXPECT_EQ(Crypto::toHex(Crypto::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Crypto::sha256("").size(), 32u);
}

// The password hash is PBKDF2-HMAC-SHA256 (RFC 7914 vector, first 32 bytes of dkLen 64).
TEST(Crypto, HashPasswordMatchesPbkdf2Vector)
{
    const std::string expected = "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc";
    EXPECT_EQ(Crypto::hashPassword("passwd", "sha256$1$salt"), expected);
    // The count is read like strtol: leading white space and a sign, trailing text ignored.
    EXPECT_EQ(Crypto::hashPassword("passwd", "sha256$ +1$salt"), expected);
    EXPECT_EQ(Crypto::hashPassword("passwd", "sha256$1x$salt"), expected);
    EXPECT_EQ(Crypto::derivePasswordHash("passwd", "sha256$1$salt"), expected);

    const std::string hash = Crypto::hashPassword("secret", "sha256$10$abc");
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_TRUE(isLowerHex(hash));
}

// Parameters that are not exactly "sha256$<count>$<salt>" with a usable count give the empty text.
TEST(Crypto, HashPasswordRejectsBadParameters)
{
    const std::vector<std::string> bad = {
        "",
        "sha256$10",
        "sha256$10$abc$def",
        "md5$10$abc",
        "sha256$x$abc",
        "sha256$$abc",
        "sha256$99999999999$abc", // does not fit an int
        "sha256$0$abc",
        "sha256$-3$abc",
    };
    for (const std::string& parameters : bad) {
        SCOPED_TRACE(parameters);
        EXPECT_EQ(Crypto::hashPassword("secret", parameters), "");
    }
}

// Fresh parameters carry the count (1024 for 0) and a 64-character salt, and reproduce the hash.
TEST(Crypto, MakePasswordHashWritesParameters)
{
    std::string parameters;
    const std::string hash = Crypto::makePasswordHash("secret", parameters, 0);
    const std::vector<std::string> parts = Crypto::split(parameters, '$');
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "sha256");
    EXPECT_EQ(parts[1], "1024");
    EXPECT_EQ(parts[2].size(), 64u);
    EXPECT_TRUE(isBase64UrlishAlphabet(parts[2]));
    EXPECT_EQ(hash, Crypto::hashPassword("secret", parameters));

    std::string otherParameters;
    const std::string otherHash = Crypto::makePasswordHash("secret", otherParameters, 3);
    EXPECT_EQ(otherParameters.rfind("sha256$3$", 0), 0u);
    EXPECT_NE(otherHash, hash);
}

// --- Key checks ------------------------------------------------------------

// A key check verifies with its own key only; altered or malformed checks are refused.
TEST(Crypto, KeyCheck)
{
    const std::string check = Crypto::makeKeyCheck("content key");
    const std::size_t separator = check.find('$');
    ASSERT_NE(separator, std::string::npos);
    EXPECT_EQ(Crypto::fromBase64(check.substr(0, separator)).size(), 32u);
    EXPECT_EQ(check.size() - separator - 1, 64u);
    EXPECT_TRUE(Crypto::verifyKeyCheck(check, "content key"));
    EXPECT_NE(Crypto::makeKeyCheck("content key"), check);

    std::string tampered = check;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    std::string shortened = check;
    shortened.pop_back();
    const std::vector<std::pair<std::string, std::string>> refused = {
        {check, "another key"},
        {check, ""},
        {tampered, "content key"},
        {shortened, "content key"},
        {check + "0", "content key"},
        {check.substr(0, separator) + check.substr(separator + 1), "content key"}, // no "$"
        {"$", "content key"},                            // empty random part and digest
        {"%%%%$", "content key"},                        // undecodable random part
        {check.substr(0, separator + 1), "content key"}, // empty digest
    };
    for (const auto& [text, key] : refused) {
        SCOPED_TRACE(text + " / " + key);
        EXPECT_FALSE(Crypto::verifyKeyCheck(text, key));
    }
    EXPECT_EQ(Crypto::makeKeyCheck(""), "");
}

// --- Encodings -------------------------------------------------------------

// The encoder breaks lines after 64 characters and after the last line; the flag makes one line.
TEST(Crypto, Base64LineBreaks)
{
    const std::string bytes48(48, '\x5a');
    const std::string bytes49(49, '\x5a');
    const std::string encoded48 = Crypto::toBase64(bytes48, false);
    ASSERT_EQ(encoded48.size(), 65u);
    EXPECT_EQ(encoded48.find('\n'), 64u);

    const std::string encoded49 = Crypto::toBase64(bytes49, false);
    ASSERT_EQ(encoded49.size(), 65u + 5u);
    EXPECT_EQ(encoded49.substr(0, 65), encoded48);
    EXPECT_EQ(encoded49.substr(65), "Wg==\n");

    const std::string oneLine = Crypto::toBase64(bytes49, true);
    EXPECT_EQ(oneLine, encoded48.substr(0, 64) + "Wg==");
    EXPECT_EQ(Crypto::toBase64("", false), "");
    EXPECT_EQ(Crypto::toBase64("Man", true), "TWFu");
}

// Every length round-trips, line breaks anywhere are ignored, and decoding stops at a foreign character.
TEST(Crypto, Base64RoundTripAndDecoding)
{
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        bytes.push_back(static_cast<char>(i * 37));
        SCOPED_TRACE(bytes.size());
        ASSERT_EQ(Crypto::fromBase64(Crypto::toBase64(bytes, false)), bytes);
        ASSERT_EQ(Crypto::fromBase64(Crypto::toBase64(bytes, true)), bytes);
    }
    std::string broken = Crypto::toBase64(bytes, true);
    for (std::size_t pos = 7; pos < broken.size(); pos += 13) {
        broken.insert(pos, pos % 2 ? "\n" : "\r\n");
    }
    EXPECT_EQ(Crypto::fromBase64(broken), bytes);

    EXPECT_EQ(Crypto::fromBase64(""), "");
    EXPECT_EQ(Crypto::fromBase64("\r\n"), "");
    EXPECT_EQ(Crypto::fromBase64("QUJD!REVG"), "ABC");
    EXPECT_EQ(Crypto::fromBase64("%%%%"), "");
}

// Hex round-trips every byte value; odd lengths are refused and foreign digits count as 0.
TEST(Crypto, Hex)
{
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    const std::string hex = Crypto::toHex(all);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
    EXPECT_EQ(Crypto::fromHex(hex), all);
    const unsigned char digest[] = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(Crypto::toHex(digest, sizeof digest), "deadbeef");
    EXPECT_EQ(Crypto::toHex(""), "");

    EXPECT_EQ(Crypto::fromHex("abc"), "");
    EXPECT_EQ(Crypto::fromHex("0g"), std::string(1, '\0'));
    EXPECT_EQ(Crypto::fromHex("FF"), "\xff");
    EXPECT_EQ(Crypto::fromHex("ff"), "\xff");
    EXPECT_EQ(Crypto::fromHex(""), "");
}

// Splitting behaves like reading lines that end at the delimiter.
TEST(Crypto, Split)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a$b$c", {"a", "b", "c"}}, {"a$$c", {"a", "", "c"}},
        {"a$b$", {"a", "b"}},       {"$", {""}},
        {"$$", {"", ""}},           {"", {}},
        {"abc", {"abc"}},
    };
    for (const auto& [text, parts] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Crypto::split(text, '$'), parts);
    }
}

// --- Streams ----------------------------------------------------------------

// The stream digest starts at the beginning, crosses block boundaries and refuses a failed stream.
TEST(Crypto, Md5HexOfStream)
{
    std::istringstream fox("The quick brown fox jumps over the lazy dog");
    std::string skipped;
    fox >> skipped; // the digest must not depend on where the stream stands
    EXPECT_EQ(Crypto::md5HexOfStream(fox), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_TRUE(fox.eof());

    std::istringstream million(std::string(1000000, 'a'));
    EXPECT_EQ(Crypto::md5HexOfStream(million), "7707d6ae4e027c70eea2a935c2296f21");

    std::istringstream empty("");
    EXPECT_EQ(Crypto::md5HexOfStream(empty), "d41d8cd98f00b204e9800998ecf8427e");

    std::istringstream throwing("The quick brown fox jumps over the lazy dog");
    throwing.exceptions(std::ios_base::failbit | std::ios_base::eofbit);
    EXPECT_EQ(Crypto::md5HexOfStream(throwing), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(throwing.exceptions(), std::ios_base::failbit | std::ios_base::eofbit);

    std::istringstream failed("data");
    failed.setstate(std::ios_base::failbit);
    EXPECT_EQ(Crypto::md5HexOfStream(failed), "");
}

// --- Randomness ------------------------------------------------------------

// Random strings have the asked length and the "-" alphabet; keys are 32 bytes; no two are alike.
TEST(Crypto, RandomMaterial)
{
    EXPECT_EQ(Crypto::randomString(0), "");
    EXPECT_EQ(Crypto::randomString(-5), "");
    for (int n : {1, 2, 3, 32, 64, 101}) {
        SCOPED_TRACE(n);
        const std::string text = Crypto::randomString(n);
        EXPECT_EQ(text.size(), static_cast<std::size_t>(n));
        EXPECT_TRUE(isBase64UrlishAlphabet(text));
    }
    EXPECT_NE(Crypto::randomString(64), Crypto::randomString(64));
    Crypto::seedRandom();
    EXPECT_EQ(Crypto::randomKey().size(), 32u);
    EXPECT_NE(Crypto::randomKey(), Crypto::randomKey());
}

// --- RSA envelopes ---------------------------------------------------------

namespace {

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// A PEM key pair made here with OpenSSL: the private key protected by `passPhrase` (AES-256-CBC).
struct PemKeyPair
{
    std::string privateKey;
    std::string publicKey;
};

PemKeyPair makeKeyPair(unsigned int bits, const std::string& passPhrase)
{
    CQ::OpenSslPtr<EVP_PKEY> key(EVP_RSA_gen(bits));
    CQ::OpenSslPtr<BIO> privateBio(BIO_new(BIO_s_mem()));
    CQ::OpenSslPtr<BIO> publicBio(BIO_new(BIO_s_mem()));
    if (!key || !privateBio || !publicBio) {
        return {};
    }
    std::string phrase = passPhrase;
    if (PEM_write_bio_PrivateKey(privateBio.get(), key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                 &phrase[0]) != 1 ||
        PEM_write_bio_PUBKEY(publicBio.get(), key.get()) != 1) {
        return {};
    }
    return {bioText(privateBio.get()), bioText(publicBio.get())};
}

class CryptoEnvelope : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_key = new PemKeyPair(makeKeyPair(2048, kPassPhrase));
        s_smallKey = new PemKeyPair(makeKeyPair(1024, kPassPhrase));
    }
    static void TearDownTestSuite()
    {
        delete s_key;
        delete s_smallKey;
        s_key = nullptr;
        s_smallKey = nullptr;
    }
    void SetUp() override
    {
        ASSERT_FALSE(s_key->privateKey.empty());
        ASSERT_NE(s_key->privateKey.find("ENCRYPTED"), std::string::npos);
        ASSERT_FALSE(s_smallKey->publicKey.empty());
    }

    static constexpr const char* kPassPhrase = "7c1f0e5b2a9d4c6e8f3a1b0d9e7c5a3f";
    static const PemKeyPair* s_key;
    static const PemKeyPair* s_smallKey;
};

const PemKeyPair* CryptoEnvelope::s_key = nullptr;
const PemKeyPair* CryptoEnvelope::s_smallKey = nullptr;

} // namespace

// The pass phrase opens the private key; another or none does not.
TEST_F(CryptoEnvelope, CheckPrivateKey)
{
    EXPECT_TRUE(Crypto::checkPrivateKey(s_key->privateKey, kPassPhrase));
    EXPECT_FALSE(Crypto::checkPrivateKey(s_key->privateKey, "wrong phrase"));
    EXPECT_FALSE(Crypto::checkPrivateKey(s_key->privateKey, ""));
    EXPECT_FALSE(Crypto::checkPrivateKey("", kPassPhrase));
    EXPECT_FALSE(Crypto::checkPrivateKey("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
                                         kPassPhrase));
}

// A sealed message has the three-part layout and opens with the private key and its pass phrase.
TEST_F(CryptoEnvelope, RoundTrip)
{
    const std::string message = Crypto::randomString(32);
    std::string envelope;
    ASSERT_TRUE(Crypto::encryptWithPublicKey(message, s_key->publicKey, envelope));
    const std::vector<std::string> parts = Crypto::split(envelope, '$');
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(Crypto::fromBase64(parts[0]).size(), 16u);
    EXPECT_EQ(Crypto::fromBase64(parts[1]).size(), 256u);
    EXPECT_EQ(Crypto::fromBase64(parts[2]).size(), 48u);
    EXPECT_EQ(envelope.find('\n'), std::string::npos);

    std::string opened;
    ASSERT_TRUE(Crypto::decryptWithPrivateKey(envelope, s_key->privateKey, kPassPhrase, opened));
    EXPECT_EQ(opened, message);

    std::string again;
    ASSERT_TRUE(Crypto::encryptWithPublicKey(message, s_key->publicKey, again));
    EXPECT_NE(again, envelope);
}

// Every failure to open leaves the output untouched.
TEST_F(CryptoEnvelope, OpenFailuresLeaveOutputUntouched)
{
    std::string envelope;
    ASSERT_TRUE(Crypto::encryptWithPublicKey("the content key", s_key->publicKey, envelope));
    const std::vector<std::string> parts = Crypto::split(envelope, '$');
    ASSERT_EQ(parts.size(), 3u);
    const std::string iv = Crypto::fromBase64(parts[0]);
    const std::string ct = Crypto::fromBase64(parts[2]);
    std::string flippedCt = ct;
    flippedCt.back() = static_cast<char>(flippedCt.back() ^ 0x01);

    struct Case
    {
        const char* what;
        std::string envelope;
        std::string privateKey;
        std::string passPhrase;
    };
    const std::string& key = s_key->privateKey;
    const std::vector<Case> cases = {
        {"wrong pass phrase", envelope, key, "wrong phrase"},
        {"key of another size", envelope, s_smallKey->privateKey, kPassPhrase},
        {"truncated IV", Crypto::toBase64(iv.substr(0, 15), true) + "$" + parts[1] + "$" + parts[2], key,
         kPassPhrase},
        {"damaged cipher text", parts[0] + "$" + parts[1] + "$" + Crypto::toBase64(flippedCt, true), key,
         kPassPhrase},
        {"two parts", parts[0] + "$" + parts[1], key, kPassPhrase},
        {"four parts", envelope + "$" + parts[2], key, kPassPhrase},
        {"empty encrypted key", parts[0] + "$$" + parts[2], key, kPassPhrase},
        {"empty envelope", "", key, kPassPhrase},
        {"empty key", envelope, "", kPassPhrase},
        {"empty pass phrase", envelope, key, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output = "unchanged";
        EXPECT_FALSE(Crypto::decryptWithPrivateKey(c.envelope, c.privateKey, c.passPhrase, output));
        EXPECT_EQ(output, "unchanged");
    }
}

// Sealing refuses empty input without writing, and an unreadable key with an envelope of empty parts.
TEST_F(CryptoEnvelope, SealFailures)
{
    std::string output = "unchanged";
    EXPECT_FALSE(Crypto::encryptWithPublicKey("", s_key->publicKey, output));
    EXPECT_FALSE(Crypto::encryptWithPublicKey("message", "", output));
    EXPECT_EQ(output, "unchanged");
    EXPECT_FALSE(Crypto::encryptWithPublicKey("message", "not a key", output));
    EXPECT_EQ(output, "$$");
    // A private key is not a public key.
    EXPECT_FALSE(Crypto::encryptWithPublicKey("message", s_key->privateKey, output));
    EXPECT_EQ(output, "$$");
}

// --- Storage key -----------------------------------------------------------

// The storage key: HKDF-SHA256 over the private key's DER, info "local
// storage key v1", in raw-key form. The expected value was computed for
// this fixed 1,024-bit key with the OpenSSL command line:
//   openssl rsa -in key.pem -passin pass:fixed-pass-phrase -traditional -outform DER -out key.der
//   openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:$(xxd -p key.der | tr -d '\n')
//               -kdfopt info:"local storage key v1" HKDF
// The same key under another pass phrase gives the same storage key; a PEM
// that does not open gives none.
TEST(Crypto, StorageKeyDerivedFromTheKeyItself)
{
    const std::string pem = "-----BEGIN RSA PRIVATE KEY-----\n"
                            "Proc-Type: 4,ENCRYPTED\n"
                            "DEK-Info: AES-256-CBC,B06D5A0372396CE3BF85A4CAEF04BD67\n"
                            "\n"
                            "usCkQ1127v7N7rvts5fENB2n20iDTaT03yEPsc37F2efKxki4QkzCnGBNn0SeeUL\n"
                            "ns/Xi7y4gj4lH2udZncvlsgx3HG/5m+MHafcCbS5EpMXc+9/T2ZKpwv+9uzKJax/\n"
                            "fJpxeKat8j4hNRkDRQER7db6eJ1A3PjC6XE0jMIfdRR7zcmnk/G1QDpV+3Rpol3o\n"
                            "/JFSPxhZz5nZXImvXes/jZCIOEMpU183EPrVFqqQcbNQum6zRr7CIkRJ2FckAjKE\n"
                            "blf/pge8EprifOQSKNHyX52rLl1dG3bJj52wpvRQPWZj9oBVdYY91MJnMkkc3zLy\n"
                            "E29c8kQrSpqoBDA9otAOWCat/s7kYXttKKULipVS1WVlMBvc8yj2n19cpYNBCDz5\n"
                            "/7449OxLNQ5ollPCVgjDQ+ophAzJRaAVyt9kf6/Do2pBUsXCpjzwymP/TCwfOL88\n"
                            "1Xu2ptC8YzHUu2IN1SGNlH876eGx3l/bSAVwQsIQ7Iw4kmDOsM5/JulLq55p2GY5\n"
                            "myPe97jcZ/ijCH7IK+9hyOU6dU0Jk/e769h19/jm2eanU/y6aiTJSOf9cbql7EsR\n"
                            "S+dXgIleeFHR9+TgwUvztQL+hFZ/QQK8rxxLjogAWnJvfC3mFc965FiCnWYC0RA5\n"
                            "keW31IwVlM90KNM8RxnmT4n+Vk0S2D+yfF9oYRvbkWf3SX75XYCVjK93bljluOUc\n"
                            "jJZfc7L+9y5C13y7Z7BJsdV4dYdSncw3vfRs1lpEpNrrYXFpJ10Hu1eP0Uk8NAUI\n"
                            "z2Cy3v4+uNTr/0mi1fdeF5670i3NsYsndz3xkjKpv5k73ujLnah9zELmVomW2pls\n"
                            "-----END RSA PRIVATE KEY-----\n";
    const std::string phrase = "fixed-pass-phrase";
    const std::string expected = "x'05827d83a904efad182bb933509022275b8d45c095ed61a47ea2a68bc7c0abe2'";

    EXPECT_EQ(Crypto::deriveStorageKey(pem, phrase), expected);
    EXPECT_EQ(Crypto::deriveStorageKey(CQ::Test::reencryptedPrivateKey(pem, phrase, "another phrase"),
                                       "another phrase"),
              expected);
    EXPECT_EQ(Crypto::deriveStorageKey(pem, "wrong phrase"), "");
    EXPECT_EQ(Crypto::deriveStorageKey(pem, ""), "");
    EXPECT_EQ(Crypto::deriveStorageKey("", phrase), "");
}
