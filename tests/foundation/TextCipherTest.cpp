#include "foundation/Crypto.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Crypto = CQ::Crypto;

namespace {

// Enciphered by the openssl command-line tool, independently of our code:
//   printf '%s' 'Quarterly report, draft 3 (€ 1.250,00)' |
//     openssl enc -aes-256-cbc
//       -K c4bb cb1f bec9 9d65 bf59 d85c 8cb6 2ee2 db96 3f0f e106 f483 d9af a73b d4e3 9a8a (no spaces)
//       -iv 000102030405060708090a0b0c0d0e0f -base64 -A
// The key is SHA-256 of the pass phrase:
//   printf '%s' 'correct horse battery staple' | openssl dgst -sha256
// and the IV part is the Base64 of the IV bytes.
const std::string kPhrase = "correct horse battery staple";
const std::string kPlain = "Quarterly report, draft 3 (\xe2\x82\xac 1.250,00)";
const std::string kIvPart = "AAECAwQFBgcICQoLDA0ODw==";
const std::string kCipherPart = "68antaYbaLc3/y0Js/7bh+5v0zhEDvO+RmP+NAD3rEa1wcWgVLHxsiNYqvWpP7nR";
const std::string kEnciphered = kIvPart + "$" + kCipherPart;

} // namespace

// A text enciphered by the openssl tool under SHA-256 of the phrase deciphers here.
TEST(TextCipher, ReadsTextMadeByOpenSslTool)
{
    EXPECT_EQ(Crypto::toHex(Crypto::sha256(kPhrase)),
              "c4bbcb1fbec99d65bf59d85c8cb62ee2db963f0fe106f483d9afa73bd4e39a8a");
    EXPECT_EQ(Crypto::decryptText(kEnciphered, kPhrase), kPlain);
}

// Each encryption draws a new IV; both results decipher, and lengths follow PKCS#7 padding.
TEST(TextCipher, RoundTripAndLayout)
{
    const std::string first = Crypto::encryptText(kPlain, kPhrase);
    const std::string second = Crypto::encryptText(kPlain, kPhrase);
    EXPECT_NE(first, second);
    EXPECT_EQ(Crypto::decryptText(first, kPhrase), kPlain);
    EXPECT_EQ(Crypto::decryptText(second, kPhrase), kPlain);

    const std::vector<std::pair<std::size_t, std::size_t>> lengths = {{1, 16}, {15, 16}, {16, 32}, {40, 48}};
    for (const auto& [plainLength, cipherLength] : lengths) {
        SCOPED_TRACE(plainLength);
        const std::string plain(plainLength, 'p');
        const std::string text = Crypto::encryptText(plain, "phrase");
        const std::size_t separator = text.find('$');
        ASSERT_EQ(separator, 24u);
        EXPECT_EQ(text.substr(22, 2), "==");
        EXPECT_EQ(text.find('$', separator + 1), std::string::npos);
        EXPECT_EQ(Crypto::fromBase64(text.substr(separator + 1)).size(), cipherLength);
        EXPECT_EQ(Crypto::decryptText(text, "phrase"), plain);
    }

    EXPECT_EQ(Crypto::encryptText("", kPhrase), "");
    EXPECT_EQ(Crypto::encryptText(kPlain, ""), "");
}

// Malformed or mismatched enciphered texts give the empty text, never a partial or foreign plain text.
TEST(TextCipher, MalformedInputsGiveEmptyText)
{
    const std::string iv = Crypto::fromBase64(kIvPart);
    const std::string ct = Crypto::fromBase64(kCipherPart);
    ASSERT_EQ(iv.size(), 16u);
    ASSERT_EQ(ct.size(), 48u);
    std::string lastBlockFlipped = ct;
    lastBlockFlipped[40] = static_cast<char>(lastBlockFlipped[40] ^ 0x55);

    struct Case
    {
        const char* what;
        std::string text;
        std::string phrase;
    };
    const std::vector<Case> cases = {
        {"empty text", "", kPhrase},
        {"empty phrase", kEnciphered, ""},
        {"no separator", kIvPart + kCipherPart, kPhrase},
        {"cipher part only", kCipherPart, kPhrase},
        {"empty IV part", "$" + kCipherPart, kPhrase},
        {"empty cipher part", kIvPart + "$", kPhrase},
        {"separator only", "$", kPhrase},
        {"IV part not Base64", "!!!!!!!!!!!!!!!!!!!!!!!!$" + kCipherPart, kPhrase},
        {"cipher part not Base64", kIvPart + "$%%%%%%%%", kPhrase},
        {"IV of 15 bytes", Crypto::toBase64(iv.substr(0, 15), true) + "$" + kCipherPart, kPhrase},
        {"cipher text not a multiple of 16", kIvPart + "$" + Crypto::toBase64(ct.substr(0, 47), true),
         kPhrase},
        {"cipher text of one block less", kIvPart + "$" + Crypto::toBase64(ct.substr(0, 32), true), kPhrase},
        {"damaged padding block", kIvPart + "$" + Crypto::toBase64(lastBlockFlipped, true), kPhrase},
        {"wrong phrase", kEnciphered, "correct horse battery stapler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Crypto::decryptText(c.text, c.phrase), "");
    }
}
