// The program's OpenSSL stubs, linked here without OpenSSL itself, as the application links
// them: nothing of OpenSSL is mapped before its first call; the first calls, made by several
// threads at once, open libcrypto and reach the right functions with every argument, those
// passed on the stack included; a libssl function opens libssl.
#include <array>
#include <atomic>
#include <fstream>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Whether a shared object whose file name starts with `name` is mapped into this process.
bool mapped(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/" + name) != std::string::npos)
            return true;
    }
    return false;
}

std::string hex(const unsigned char* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

TEST(OpenSslOnDemandTest, OpensTheLibrariesAtTheirFirstUse)
{
    ASSERT_TRUE(mapped("libc.so")) << "the map of this process cannot be read";
    ASSERT_FALSE(mapped("libcrypto.so"));
    ASSERT_FALSE(mapped("libssl.so"));

    // Eight threads make their first calls at once: SHA-256 of "abc".
    constexpr int Threads = 8;
    std::atomic<int> ready{0};
    std::vector<std::string> digests(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < Threads) {
            }
            std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
            unsigned int size = 0;
            if (EVP_Digest("abc", 3, digest.data(), &size, EVP_sha256(), nullptr) == 1)
                digests[t] = hex(digest.data(), size);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& digest : digests)
        EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(mapped("libcrypto.so"));
    EXPECT_FALSE(mapped("libssl.so"));

    // Eight arguments, the last two on the stack: PBKDF2-HMAC-SHA1 of "password" and "salt",
    // one round, 20 bytes.
    std::array<unsigned char, 20> key{};
    ASSERT_EQ(PKCS5_PBKDF2_HMAC("password", 8, reinterpret_cast<const unsigned char*>("salt"), 4, 1,
                                EVP_sha1(), static_cast<int>(key.size()), key.data()),
              1);
    EXPECT_EQ(hex(key.data(), key.size()), "0c60c80f961f0e71f3a9b524af6012062fe037a6");

    // A TLS client context, made and freed: libssl opens.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    SSL_CTX_free(context);
    EXPECT_TRUE(mapped("libssl.so"));
}

} // namespace
