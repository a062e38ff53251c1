/*
 * Exercises whole-file encryption and decryption through real files, and checks the bytes they
 * leave as well as their result codes. An encrypted file is the cipher text, an 8-byte marker, a
 * serialized signature message and the cipher length as 8 little-endian bytes. The fixture opens,
 * runs and closes both files for each call, so every step hands its data to the next by file name
 * in a temporary folder. Expected layouts are worked out from the plain size, damaged files are
 * rebuilt around intact cipher text, and cancellation is driven by a stream that clears the flag
 * as it is read.
 */
#include "xopenssl.h"

#include "foundation/ByteOrder.h"
#include "foundation/Crypto.h"
#include "foundation/OpenSsl.h"
#include "protobuf/fs/signature.pb.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <openssl/evp.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::FileCipherCancelFlag;

const std::string kKey = "dGhlIGRvY3VtZW50J3MgY29udGVudCBrZXk=";

struct FileCloser
{
    // fclose must not get a null pointer; unique_ptr skips its deleter when empty, so a failed
    // fopen needs no check here.
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Gives an empty pointer when fopen fails, which the caller then passes on as a null FILE.
FilePtr openFile(const std::string& path, const char* mode)
{
    return FilePtr(std::fopen(path.c_str(), mode));
}

// A file that cannot be opened reads as "", just like an empty one, so an empty result alone does
// not prove that the file exists.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller opens it again. A failed write goes unreported.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Repeatable content that differs by seed: byte 0 with seed 3 is 51 % 251 = 51. The i * 31 term
// alone repeats every 251 bytes; the i >> 9 term shifts the pattern every 512 bytes, so misplaced
// blocks show up in a comparison.
std::string patterned(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + seed * 17 + (i >> 9)) % 251);
    }
    return bytes;
}

// Bytes protobuf needs for a varint, at seven bits each: 0 and 16 take one, while 8208 shifts down
// to 64 and takes two.
std::size_t varintLength(std::uint64_t value)
{
    std::size_t length = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++length;
    }
    return length;
}

std::string md5Hex(const std::string& bytes)
{
    std::istringstream in(bytes);
    return CQ::Crypto::md5HexOfStream(in);
}

class XOpenSslTest : public ::testing::Test
{
protected:
    // Returns the result code and leaves the digest in `hash`. Both files close on return, so the
    // output is flushed before a test reads it. Opening with "wb" empties an earlier output even
    // when the call then fails.
    int encrypt(const std::string& from, const std::string& to, const std::string& key, std::string& hash,
                const FileCipherCancelFlag* cancel = nullptr)
    {
        FilePtr in = openFile(from, "rb");
        FilePtr out = openFile(to, "wb");
        return CQ::xopenssl_encrypt_file(in.get(), key, out.get(), hash, cancel);
    }

    // Counterpart of encrypt() with the same file handling; `to` is emptied first, so content from
    // an earlier decryption cannot pass for this one's.
    int decrypt(const std::string& from, const std::string& to, const std::string& key,
                const FileCipherCancelFlag* cancel = nullptr)
    {
        FilePtr in = openFile(from, "rb");
        FilePtr out = openFile(to, "wb");
        return CQ::xopenssl_decrypt_file(in.get(), key, out.get(), cancel);
    }

    // Encrypts `plain` and returns the encrypted file's bytes.
    std::string encrypted(const std::string& plain)
    {
        writeFile(m_dir / "plain", plain);
        std::string hash;
        // EXPECT, because ASSERT macros cannot be used in a function that returns a value; after a
        // failure the caller still gets whatever was written.
        EXPECT_EQ(encrypt(m_dir / "plain", m_dir / "enc", kKey, hash), CQ::FileCipherOk);
        return readFile(m_dir / "enc");
    }

    // googletest builds a new fixture for each test, so names such as "plain" and "enc" are reused
    // without tests sharing files.
    CQ::Test::TempFolder m_dir;
};

} // namespace

// An empty file gives one block of cipher text and the 58-byte trailer byte for byte.
TEST_F(XOpenSslTest, EmptyFileTrailerBytes)
{
    const std::string file = encrypted("");
    ASSERT_EQ(file.size(), 74u);
    // The IV starts after 16 bytes of cipher text, 8 of marker and 4 of message header: 16 + 8 + 4
    // = 28. It is taken from the file so that the cipher text can be recomputed below.
    const std::string iv = file.substr(28, 16);
    EXPECT_EQ(file.substr(16, 8), "TLD10001");
    EXPECT_EQ(CQ::Crypto::toHex(file.substr(24, 4)), "08011210");
    // These 30 bytes are the MD5 of empty content, the cipher length 16, flags written out
    // although 0, and the offset 16 in little-endian order.
    EXPECT_EQ(CQ::Crypto::toHex(file.substr(44)), "1a10"
                                                  "d41d8cd98f00b204e9800998ecf8427e"
                                                  "2010"
                                                  "2800"
                                                  "1000000000000000");

    // The cipher text is AES-256-CBC of one padding block under SHA-256 of the key, computed here directly.
    const std::string aesKey = CQ::Crypto::sha256(kKey);
    // Padding fills up to the next 16-byte boundary and is never absent, so empty input becomes
    // sixteen bytes of value 16.
    const std::string padding(16, '\x10');
    // EVP_EncryptUpdate may write up to 15 bytes more than it is given, hence room for more than
    // one block.
    unsigned char block[32];
    int length = 0;
    const CQ::OpenSslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    ASSERT_TRUE(ctx);
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                 reinterpret_cast<const unsigned char*>(aesKey.data()),
                                 reinterpret_cast<const unsigned char*>(iv.data())),
              1);
    // The padding is already part of the input, so OpenSSL must add none; one full block in gives
    // one block out without a final call.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), block, &length,
                                reinterpret_cast<const unsigned char*>(padding.data()), 16),
              1);
    ASSERT_EQ(length, 16);
    EXPECT_EQ(file.substr(0, 16), std::string(reinterpret_cast<const char*>(block), 16));

    EXPECT_EQ(decrypt(m_dir / "enc", m_dir / "out", kKey), CQ::FileCipherOk);
    EXPECT_EQ(readFile(m_dir / "out"), "");
}

// Files of 0, 15, 16, 8192, 8193 bytes and 1 MiB come back whole; the layout, the
// trailer message and the returned hash (or none with "NOHASH") hold for each.
TEST_F(XOpenSslTest, RoundTripsAndLayout)
{
    const std::size_t sizes[] = {0, 15, 16, 8192, 8193, 1u << 20};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const std::size_t size = sizes[i];
        SCOPED_TRACE(size);
        const std::string plain = patterned(size, static_cast<unsigned>(i));
        writeFile(m_dir / "plain", plain);
        // Even indexes (0, 16 and 8193 bytes) ask for the hash; the odd ones pass "NOHASH" and
        // must get an empty string back.
        const bool withHash = i % 2 == 0;
        std::string hash = withHash ? "" : "NOHASH";
        ASSERT_EQ(encrypt(m_dir / "plain", m_dir / "enc", kKey, hash), CQ::FileCipherOk);

        const std::string file = readFile(m_dir / "enc");
        // Padding adds 1 to 16 bytes: 15 becomes 16, 16 becomes 32 and 8192 becomes 8208.
        const std::size_t n = (size / 16 + 1) * 16;
        // Fixed parts: version 2, IV 18, digest 18, the size's tag 1 and flags 2, together 41. The
        // size itself takes 1 byte for 16, 2 for 8208 and 3 for 1 MiB + 16.
        const std::size_t m = 41 + varintLength(n);
        ASSERT_EQ(file.size(), n + 8 + m + 8);
        EXPECT_EQ(file.substr(n, 8), "TLD10001");
        EXPECT_EQ(file.substr(file.size() - 8), CQ::ByteOrder::littleEndian64(n));
        fs::FileSignature signature;
        ASSERT_TRUE(signature.ParseFromString(file.substr(n + 8, m)));
        EXPECT_EQ(signature.version(), 1);
        EXPECT_EQ(signature.initialization_vector().size(), 16u);
        EXPECT_EQ(CQ::Crypto::toHex(signature.original_raw_hash()), md5Hex(plain));
        EXPECT_EQ(signature.encrypted_raw_size(), static_cast<std::int64_t>(n));
        // Presence is checked apart from the value, since an unset field would also read as 0.
        EXPECT_TRUE(signature.has_flags());
        EXPECT_EQ(signature.flags(), 0);
        // The returned hash covers the whole encrypted file, trailer included, whereas the digest
        // in the message covers the plain content.
        EXPECT_EQ(hash, withHash ? md5Hex(file) : "");

        ASSERT_EQ(decrypt(m_dir / "enc", m_dir / "out", kKey), CQ::FileCipherOk);
        // Comparing inside EXPECT_TRUE keeps a failure from printing up to 1 MiB of binary data.
        EXPECT_TRUE(readFile(m_dir / "out") == plain);
    }
}

// Decrypting with another key fails with 64 or 8, never 0.
TEST_F(XOpenSslTest, WrongKeyNeverSucceeds)
{
    // Only the "enc" file it leaves behind is needed.
    static_cast<void>(encrypted(patterned(1000, 3)));
    for (int i = 0; i < 32; ++i) {
        SCOPED_TRACE(i);
        const int result = decrypt(m_dir / "enc", m_dir / "out", "other key " + std::to_string(i));
        // A wrong key yields noise whose end looks like valid padding about once in 256 times;
        // then only the content digest can tell, so both results are accepted.
        EXPECT_TRUE(result == CQ::FileCipherOpenSslError || result == CQ::FileCipherDigestMismatch) << result;
    }
}

// Damaged or foreign trailers are refused before anything reaches the cipher, each with its result.
TEST_F(XOpenSslTest, DamagedTrailers)
{
    const std::string file = encrypted(patterned(100, 5));
    // 100 bytes pad to (100 / 16 + 1) * 16 = 112.
    const std::size_t n = 112;
    const std::string cipher = file.substr(0, n);
    fs::FileSignature good;
    // Dropping 16 from the rest removes the 8-byte marker and the 8-byte offset, leaving just the
    // message.
    ASSERT_TRUE(good.ParseFromString(file.substr(n + 8, file.size() - n - 16)));
    // Applies one change to a copy, so `good` stays intact for the next row.
    const auto message = [&](const std::function<void(fs::FileSignature&)>& change) {
        fs::FileSignature copy = good;
        change(copy);
        return copy.SerializeAsString();
    };
    // Puts a file together around the unchanged cipher text, so a row differs from a valid file
    // only in the parts it passes.
    const auto layout = [&](const std::string& body, std::uint64_t offset, const std::string& marker) {
        return cipher + marker + body + CQ::ByteOrder::littleEndian64(offset);
    };
    const std::string goodBody = good.SerializeAsString();

    struct Case
    {
        const char* damage;
        std::string bytes;
        int result;
    };
    // The intact row shows that a rebuilt file is accepted, so the other rows fail for their own
    // change. An unusable offset, marker or empty message counts as the legacy format; a message
    // that is there but wrong is a bad trailer. In the unparsable one, a length of 5 is followed
    // by only 2 bytes. The two digest rows keep key, IV and cipher text valid, so only the digest
    // comparison can refuse them.
    const Case cases[] = {
        {"intact", layout(goodBody, n, "TLD10001"), CQ::FileCipherOk},
        {"offset past the file", layout(goodBody, file.size() + 100, "TLD10001"), CQ::FileCipherLegacyFormat},
        {"offset 0", layout(goodBody, 0, "TLD10001"), CQ::FileCipherLegacyFormat},
        {"other marker", layout(goodBody, n, "TLD20002"), CQ::FileCipherLegacyFormat},
        {"empty message", layout("", n, "TLD10001"), CQ::FileCipherLegacyFormat},
        {"too short for any layout", "TLD", CQ::FileCipherBadTrailer},
        {"message does not parse",
         layout("\x0a\x05"
                "ab",
                n, "TLD10001"),
         CQ::FileCipherBadTrailer},
        {"newer version", layout(message([](auto& s) { s.set_version(2); }), n, "TLD10001"),
         CQ::FileCipherBadTrailer},
        {"no version", layout(message([](auto& s) { s.clear_version(); }), n, "TLD10001"),
         CQ::FileCipherBadTrailer},
        {"short IV",
         layout(message([](auto& s) { s.mutable_initialization_vector()->pop_back(); }), n, "TLD10001"),
         CQ::FileCipherBadTrailer},
        {"cipher length runs into the marker",
         layout(message([&](auto& s) { s.set_encrypted_raw_size(n + 8); }), n, "TLD10001"),
         CQ::FileCipherBadTrailer},
        {"negative cipher length",
         layout(message([](auto& s) { s.set_encrypted_raw_size(-16); }), n, "TLD10001"),
         CQ::FileCipherNoFile},
        {"other content digest",
         layout(message([](auto& s) { (*s.mutable_original_raw_hash())[0] ^= 1; }), n, "TLD10001"),
         CQ::FileCipherDigestMismatch},
        {"no content digest", layout(message([](auto& s) { s.clear_original_raw_hash(); }), n, "TLD10001"),
         CQ::FileCipherDigestMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        writeFile(m_dir / "damaged", c.bytes);
        EXPECT_EQ(decrypt(m_dir / "damaged", m_dir / "out", kKey), c.result);
    }
}

// Missing key or files are reported before any work.
TEST_F(XOpenSslTest, ArgumentChecks)
{
    static_cast<void>(encrypted("content"));
    writeFile(m_dir / "plain", "content");
    // A marker value: a call refused for its arguments must leave the caller's hash alone.
    std::string hash = "kept";
    FilePtr in = openFile(m_dir / "plain", "rb");
    FilePtr out = openFile(m_dir / "enc2", "wb");
    EXPECT_EQ(CQ::xopenssl_encrypt_file(in.get(), "", out.get(), hash), CQ::FileCipherNoKey);
    EXPECT_EQ(CQ::xopenssl_encrypt_file(nullptr, kKey, out.get(), hash), CQ::FileCipherNoFile);
    EXPECT_EQ(CQ::xopenssl_encrypt_file(in.get(), kKey, nullptr, hash), CQ::FileCipherNoFile);
    EXPECT_EQ(hash, "kept");

    FilePtr enc = openFile(m_dir / "enc", "rb");
    EXPECT_EQ(CQ::xopenssl_decrypt_file(enc.get(), "", out.get()), CQ::FileCipherNoKey);
    EXPECT_EQ(CQ::xopenssl_decrypt_file(enc.get(), kKey, nullptr), CQ::FileCipherNoFile);
    EXPECT_EQ(CQ::xopenssl_init(), 1);
    CQ::xopenssl_cleanup();
}

namespace {

// A read-only stream over `data` that clears `flag` once it has delivered bytes.
struct ClearingSource
{
    std::string data;
    std::size_t position = 0;
    // Not owned; it must be set before the first read and outlive the stream.
    FileCipherCancelFlag* flag = nullptr;
};

// Read callback for fopencookie: copies what is left, up to `size`, and returns 0 at the end,
// which stdio takes as end of file.
ssize_t readAndClear(void* cookie, char* buffer, std::size_t size)
{
    auto* source = static_cast<ClearingSource*>(cookie);
    // Relies on `position` not lying past the end, as the unsigned subtraction would wrap.
    const std::size_t count = std::min(size, source->data.size() - source->position);
    source->data.copy(buffer, count, source->position);
    source->position += count;
    if (count > 0) {
        source->flag->store(0);
    }
    return static_cast<ssize_t>(count);
}

// Seek callback for fopencookie, which expects the new absolute position back in `offset`. Seeking
// to 0 from the end of 40000 bytes stores and reports 40000.
int seekSource(void* cookie, off64_t* offset, int whence)
{
    auto* source = static_cast<ClearingSource*>(cookie);
    const off64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<off64_t>(source->position)
                                              : static_cast<off64_t>(source->data.size());
    // Must come before `offset` is overwritten, or the base would be added twice.
    source->position = static_cast<std::size_t>(base + *offset);
    *offset = base + *offset;
    return 0;
}

} // namespace

// A cleared flag stops both directions before the first chunk; cleared while a
// long file is read, encryption stops after the chunk in hand.
TEST_F(XOpenSslTest, Cancellation)
{
    static_cast<void>(encrypted(patterned(40000, 1)));
    // Zero means stop, and any run with this flag is cancelled from the start.
    FileCipherCancelFlag stopped{0};
    std::string hash;
    EXPECT_EQ(encrypt(m_dir / "plain", m_dir / "enc2", kKey, hash, &stopped), CQ::FileCipherCancelled);
    EXPECT_EQ(readFile(m_dir / "enc2"), "");
    EXPECT_EQ(decrypt(m_dir / "enc", m_dir / "out", kKey, &stopped), CQ::FileCipherCancelled);
    EXPECT_EQ(readFile(m_dir / "out"), "");

    FileCipherCancelFlag running{1};
    ClearingSource source{patterned(40000, 1), 0, &running};
    // The callbacks are in the order read, write, seek, close. Without a close callback `source`
    // stays untouched at fclose; it is declared before `in` and so outlives it.
    FilePtr in(fopencookie(&source, "rb", cookie_io_functions_t{readAndClear, nullptr, seekSource, nullptr}));
    ASSERT_TRUE(in);
    hash = "entry value";
    {
        // The inner scope closes the output, as stdio may hold bytes back until then and the size
        // check below would miss them.
        FilePtr out = openFile(m_dir / "partial", "wb");
        EXPECT_EQ(CQ::xopenssl_encrypt_file(in.get(), kKey, out.get(), hash, &running),
                  CQ::FileCipherCancelled);
    }
    // The first read clears the flag, yet the 8192-byte chunk it filled is still encrypted and
    // written. No padding block or trailer follows.
    EXPECT_EQ(readFile(m_dir / "partial").size(), 8192u);
    EXPECT_EQ(hash, "entry value");
}

// Several threads encrypt and decrypt their own files at the same time.
TEST_F(XOpenSslTest, ThreadsEncryptAtOnce)
{
    constexpr int kThreads = 6;
    // Two slots per thread, sized before any thread starts: each thread writes only its own
    // elements, so no lock is needed. A slot left at -1 was never filled.
    std::vector<int> results(kThreads * 2, -1);
    std::vector<std::string> plains;
    for (int t = 0; t < kThreads; ++t) {
        // 4099 leaves 3 when divided by 16, so the six sizes end at different places in a block:
        // 0, 3, 6, 9, 12 and 15 bytes in.
        plains.push_back(patterned(200000 + static_cast<std::size_t>(t) * 4099, static_cast<unsigned>(t)));
        writeFile(m_dir / ("plain" + std::to_string(t)), plains.back());
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it. File names, key and hash
        // are separate for each thread.
        threads.emplace_back([this, t, &results] {
            const std::string name = std::to_string(t);
            std::string hash;
            results[t * 2] = encrypt(m_dir / ("plain" + name), m_dir / ("enc" + name), "key " + name, hash);
            results[t * 2 + 1] = decrypt(m_dir / ("enc" + name), m_dir / ("out" + name), "key " + name);
        });
    }
    for (std::thread& thread : threads) {
        // Joining makes the threads' writes to `results` visible here, so the checks below must
        // stay after it.
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(results[t * 2], CQ::FileCipherOk);
        EXPECT_EQ(results[t * 2 + 1], CQ::FileCipherOk);
        EXPECT_TRUE(readFile(m_dir / ("out" + std::to_string(t))) == plains[t]);
    }
}
