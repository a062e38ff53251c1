/*
 * Encrypts and decrypts whole files with AES-256-CBC, chunk by chunk, and builds or finds the
 * trailer that lets a reader check the result. Encryption writes the cipher text first and the
 * trailer last, because length and digest are known only then. Decryption finds the trailer from
 * the end of the file, rewinds, decrypts the recorded length and compares digests; a file without
 * a usable trailer takes the old-layout path. An encryptor or decryptor object holds one file's
 * cipher, digest and counters, so it serves a single run. The entry points turn standard
 * exceptions into result codes.
 */
#include "xopenssl.h"

#include "FileSignatureInfo.h"
#include "foundation/ByteOrder.h"
#include "foundation/Crypto.h"
#include "foundation/OpenSsl.h"
#include "protobuf/fs/signature.pb.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/types.h>

namespace CQ {

namespace {

constexpr char kMarker[] = "TLD10001";
// The array also holds the terminating zero, which is not part of the format: 9 - 1 = 8 bytes.
constexpr std::size_t kMarkerSize = sizeof(kMarker) - 1;
constexpr std::size_t kLengthSize = 8;
constexpr std::size_t kChunkSize = 8192;
// A chunk plus two blocks: the most one update or finish can produce.
constexpr std::size_t kOutputSize = kChunkSize + 32;
// Caps what readTrailer() allocates when a marker turns up far from the end of a file.
constexpr std::size_t kMaxMessageSize = 1024;
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kKeySize = 32;
// The old layout ends with a 16-byte IV and a 16-byte digest.
constexpr std::size_t kLegacyTailSize = 32;
const std::string kNoHash = "NOHASH";

using CipherContext = OpenSslPtr<EVP_CIPHER_CTX>;

// An MD5 digest in progress.
class Md5
{
public:
    // Allocation and set-up failures end up in one flag instead of an exception, so users ask ok()
    // before they rely on the digest.
    Md5()
        : m_ctx(EVP_MD_CTX_new())
    {
        m_ok = m_ctx && EVP_DigestInit_ex(m_ctx.get(), EVP_md5(), nullptr) == 1;
    }
    bool ok() const { return m_ok; }
    bool update(const void* data, std::size_t length)
    {
        // A failure sticks: later updates do nothing and finish() returns an empty string. A zero
        // length is skipped and leaves the state as it is, which happens when a cipher step
        // produces no output.
        m_ok = m_ok && (length == 0 || EVP_DigestUpdate(m_ctx.get(), data, length) == 1);
        return m_ok;
    }
    // The 16 raw digest bytes; empty on failure.
    std::string finish()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // The final step closes the context to further data, so finish() is called once, after the
        // last update.
        if (!m_ok || EVP_DigestFinal_ex(m_ctx.get(), digest, &length) != 1) {
            m_ok = false;
            return {};
        }
        return std::string(reinterpret_cast<const char*>(digest), length);
    }

private:
    OpenSslPtr<EVP_MD_CTX> m_ctx;
    bool m_ok = false;
};

bool isCancelled(const FileCipherCancelFlag* cancel)
{
    // Relaxed order is enough because the flag guards no other data; a cleared flag only has to be
    // noticed before some later chunk.
    return cancel != nullptr && cancel->load(std::memory_order_relaxed) == 0;
}

bool writeAll(std::FILE* file, const void* data, std::size_t length)
{
    // With nothing to write, the stream's error state is still checked, so an earlier failure is
    // not lost. Success only means that stdio took the bytes, which is why both run() methods
    // flush at the end.
    if (length > 0 && std::fwrite(data, 1, length, file) != length) {
        return false;
    }
    return std::ferror(file) == 0;
}

// The size of `file`, leaving it positioned at its start; -1 on failure.
off_t measure(std::FILE* file)
{
    if (fseeko(file, 0, SEEK_END) != 0) {
        return -1;
    }
    // A failing ftello() gives -1 itself, which then serves as the failure value once the file is
    // rewound.
    const off_t size = ftello(file);
    if (fseeko(file, 0, SEEK_SET) != 0) {
        return -1;
    }
    return size;
}

// Filled by readTrailer() only on success, both fields together.
struct Trailer
{
    // Offset of the marker, which is also the recorded cipher text length.
    std::int64_t offset = 0;
    // The trailer message, at most its first 1024 bytes.
    std::string message;
};

// Finds the trailer of `input`; the file is back at its start afterwards.
bool readTrailer(std::FILE* input, Trailer& trailer)
{
    // A null input counts as "no trailer" here, so the caller passes it on to runLegacy(), which
    // reports it.
    if (input == nullptr || std::ferror(input) != 0) {
        return false;
    }
    bool found = false;
    // The loop runs once; it exists so that each failed check can break out to the common rewind
    // below.
    do {
        if (fseeko(input, 0, SEEK_END) != 0) {
            break;
        }
        const off_t size = ftello(input);
        if (size < static_cast<off_t>(kLengthSize) ||
            fseeko(input, size - static_cast<off_t>(kLengthSize), SEEK_SET) != 0) {
            break;
        }
        unsigned char last[kLengthSize];
        if (std::fread(last, 1, kLengthSize, input) != kLengthSize) {
            break;
        }
        // A stored value with its top bit set turns negative in the cast and is refused by the
        // next check.
        const auto offset = static_cast<std::int64_t>(ByteOrder::readLittleEndian64(last));
        if (offset <= 0 || offset > size - static_cast<off_t>(kLengthSize)) {
            break;
        }
        char marker[kMarkerSize];
        if (fseeko(input, offset, SEEK_SET) != 0 ||
            std::fread(marker, 1, kMarkerSize, input) != kMarkerSize ||
            std::memcmp(marker, kMarker, kMarkerSize) != 0) {
            break;
        }
        // Whatever lies between marker and length field is the message. For 20 plain bytes the
        // cipher text is 32 bytes long; with a 50-byte message the file has 98 bytes, and 98 - 8 -
        // (32 + 8) = 50.
        const std::int64_t messageSize =
            size - static_cast<off_t>(kLengthSize) - (offset + static_cast<std::int64_t>(kMarkerSize));
        // The lower bound matters when the marker starts less than 16 bytes before the end: it
        // then overlaps the length field and the difference is negative. The result is an empty
        // message, which the caller treats like a missing trailer.
        std::string message(static_cast<std::size_t>(std::clamp<std::int64_t>(
                                messageSize, 0, static_cast<std::int64_t>(kMaxMessageSize))),
                            '\0');
        // The read continues right behind the marker, where the previous read left the file
        // position.
        if (!message.empty() && std::fread(&message[0], 1, message.size(), input) != message.size()) {
            break;
        }
        trailer.offset = offset;
        trailer.message = std::move(message);
        found = true;
    } while (false);
    // Decryption starts at the first cipher byte, and a successful seek also clears the
    // end-of-file state that stream() tests in its loop.
    static_cast<void>(fseeko(input, 0, SEEK_SET));
    return found;
}

// Writes one encrypted file. The digests, counters and signature are never reset, so each file
// needs a new object.
class FileEncryptor
{
public:
    explicit FileEncryptor(bool outputDigestOn)
        : m_cipher(EVP_CIPHER_CTX_new())
        , m_outputDigestOn(outputDigestOn)
    {}

    // The caller has already ruled out null files and an empty key. The steps are: measure, draw
    // the IV, stream the chunks, finish the padding, then build and write the trailer from the
    // totals.
    int run(std::FILE* input, const std::string& key, std::FILE* output, std::string& hash,
            const FileCipherCancelFlag* cancel)
    {
        if (std::ferror(input) != 0 || std::ferror(output) != 0) {
            return FileCipherNoFile;
        }
        if (!m_cipher || !m_plainDigest.ok() || !m_outputDigest.ok()) {
            return FileCipherOpenSslError;
        }
        // Taken before the first read so that the end of run() can tell whether the input changed
        // its size meanwhile. It also rewinds the input, so encryption covers the file from its
        // start.
        const off_t inputSize = measure(input);
        if (inputSize < 0) {
            return FileCipherIoError;
        }

        unsigned char iv[kIvSize];
        // Hashing turns a key text of any length into the 32 bytes that AES-256 needs.
        const SecretBytes aesKey(Crypto::sha256(key));
        // A new random IV for each file makes equal contents under the same key give different
        // cipher text.
        if (RAND_bytes(iv, sizeof(iv)) != 1 || aesKey.size() != kKeySize ||
            EVP_EncryptInit_ex(m_cipher.get(), EVP_aes_256_cbc(), nullptr, aesKey.data(), iv) != 1) {
            return FileCipherOpenSslError;
        }
        m_signature.initializationVector.assign(reinterpret_cast<const char*>(iv), sizeof(iv));

        std::array<unsigned char, kChunkSize> plain{};
        std::array<unsigned char, kOutputSize> cipher{};
        // End of file shows only after a short read. An input of exactly 8192 bytes therefore
        // takes a second pass that reads 0 bytes, and an empty input takes one such pass; the read
        // > 0 test below keeps these away from the cipher.
        while (std::feof(input) == 0) {
            if (isCancelled(cancel)) {
                return FileCipherCancelled;
            }
            const std::size_t read = std::fread(plain.data(), 1, plain.size(), input);
            if (std::ferror(input) != 0) {
                return FileCipherIoError;
            }
            m_plainCount += read;
            int produced = 0;
            // The plain digest sees the bytes before encryption, the output digest sees them after
            // it.
            if (read > 0 && (EVP_EncryptUpdate(m_cipher.get(), cipher.data(), &produced, plain.data(),
                                               static_cast<int>(read)) != 1 ||
                             !m_plainDigest.update(plain.data(), read) ||
                             !feedOutputDigest(cipher.data(), static_cast<std::size_t>(produced)))) {
                return FileCipherOpenSslError;
            }
            if (!writeAll(output, cipher.data(), static_cast<std::size_t>(produced))) {
                return FileCipherIoError;
            }
            m_cipherCount += produced;
        }

        int produced = 0;
        // The final step always adds 1 to 16 bytes of padding, so the length ends as a positive
        // multiple of 16: 0 plain bytes give 16, 20 give 32 and 32 give 48.
        if (EVP_EncryptFinal_ex(m_cipher.get(), cipher.data(), &produced) != 1 ||
            !feedOutputDigest(cipher.data(), static_cast<std::size_t>(produced))) {
            return FileCipherOpenSslError;
        }
        if (!writeAll(output, cipher.data(), static_cast<std::size_t>(produced))) {
            return FileCipherIoError;
        }
        m_cipherCount += produced;
        // Length and digest have to be in the signature before writeTo() copies it into the
        // message.
        m_signature.encryptedSize = m_cipherCount;
        const std::string digest = m_plainDigest.finish();
        if (digest.empty()) {
            return FileCipherOpenSslError;
        }
        m_signature.setOriginalHash(digest);

        fs::FileSignature message;
        m_signature.writeTo(message);
        std::string body;
        if (!message.SerializeToString(&body) || body.empty()) {
            return FileCipherBadTrailer;
        }
        // The length is stored a second time behind the message because a reader starts from the
        // last 8 bytes to find the marker.
        const std::string trailer = std::string(kMarker, kMarkerSize) + body +
                                    ByteOrder::littleEndian64(static_cast<std::uint64_t>(m_cipherCount));
        std::string outputHash;
        if (m_outputDigestOn) {
            // The result can be ignored: a failed update is remembered, and finish() then returns
            // an empty digest.
            feedOutputDigest(trailer.data(), trailer.size());
            const std::string outputDigest = m_outputDigest.finish();
            if (outputDigest.empty()) {
                return FileCipherOpenSslError;
            }
            outputHash = Crypto::toHex(outputDigest);
        }
        // Assigned before the trailer is written, so the caller gets the new value even if that
        // write or the flush fails.
        hash = outputHash;
        // The flush brings out errors that buffering has held back, such as a full disk.
        if (!writeAll(output, trailer.data(), trailer.size()) || std::fflush(output) != 0) {
            return FileCipherIoError;
        }
        // Tested last, when the output is already complete. An input measured at 100 bytes that
        // delivered 120 ends here.
        if (m_cipherCount < m_plainCount || m_plainCount != inputSize) {
            return FileCipherIncomplete;
        }
        return FileCipherOk;
    }

private:
    // Reports success when the digest is off, so callers can chain it with the cipher steps
    // without asking first.
    bool feedOutputDigest(const void* data, std::size_t length)
    {
        return !m_outputDigestOn || m_outputDigest.update(data, length);
    }

    CipherContext m_cipher;
    Md5 m_plainDigest;
    Md5 m_outputDigest;
    bool m_outputDigestOn;
    std::int64_t m_plainCount = 0;
    std::int64_t m_cipherCount = 0;
    FileSignatureInfo m_signature;
};

// Reads one encrypted file in either layout. As with the encryptor, its cipher and digest state is
// good for one run.
class FileDecryptor
{
public:
    FileDecryptor()
        : m_cipher(EVP_CIPHER_CTX_new())
    {}

    // Reads a file of the current layout whose trailer was found.
    int run(std::FILE* input, const std::string& key, std::FILE* output, const Trailer& trailer,
            const FileCipherCancelFlag* cancel)
    {
        fs::FileSignature message;
        // The recorded length may not pass the marker, or trailer bytes would reach the cipher. A
        // missing length is still -1 here and passes this test; it is caught after start().
        if (!message.ParseFromString(trailer.message) || !m_signature.readFrom(message) ||
            m_signature.initializationVector.size() != kIvSize ||
            m_signature.encryptedSize > trailer.offset) {
            return FileCipherBadTrailer;
        }
        if (int result = start(key, m_signature.initializationVector); result != FileCipherOk) {
            return result;
        }
        if (m_signature.encryptedSize < 0) {
            return FileCipherNoFile;
        }
        if (int result = stream(input, output, m_signature.encryptedSize, cancel); result != FileCipherOk) {
            return result;
        }

        std::array<unsigned char, kOutputSize> plain{};
        int produced = 0;
        // The cipher holds back the last block until now, because only here is it known to carry
        // the padding. A wrong key mostly fails at this point; if the padding happens to look
        // right, the digest comparison below catches it.
        if (EVP_DecryptFinal_ex(m_cipher.get(), plain.data(), &produced) != 1 ||
            !m_plainDigest.update(plain.data(), static_cast<std::size_t>(produced))) {
            return FileCipherOpenSslError;
        }
        const std::string digest = m_plainDigest.finish();
        if (digest.empty()) {
            return FileCipherOpenSslError;
        }
        // A message without a digest leaves the recorded one empty, which never equals the 16
        // computed bytes.
        if (digest != m_signature.originalHash) {
            return FileCipherDigestMismatch;
        }
        // The last piece is written only after the digest matched. Everything before it has
        // already gone out in stream(), so only the result code tells whether the output can be
        // used.
        if (!writeAll(output, plain.data(), static_cast<std::size_t>(produced)) || std::feof(output) != 0 ||
            std::fflush(output) != 0) {
            return FileCipherIoError;
        }
        return FileCipherOk;
    }

    // Reads a file of the old layout: IV and digest in its last 32 bytes. It
    // is decrypted without its last block and never checked, so it always
    // ends in failure.
    int runLegacy(std::FILE* input, const std::string& key, std::FILE* output,
                  const FileCipherCancelFlag* cancel)
    {
        // The tail is examined before key and output, so a file that is too short gives the
        // trailer error even when the key is empty too.
        if (input == nullptr || std::ferror(input) != 0) {
            return FileCipherBadTrailer;
        }
        unsigned char tail[kLegacyTailSize];
        off_t size = -1;
        if (fseeko(input, 0, SEEK_END) == 0) {
            size = ftello(input);
        }
        // For a 96-byte file the tail starts at 64: the IV is in bytes 64 to 79, the digest in 80
        // to 95, and 64 bytes of cipher text remain.
        const bool tailRead = size >= static_cast<off_t>(kLegacyTailSize) &&
                              fseeko(input, size - static_cast<off_t>(kLegacyTailSize), SEEK_SET) == 0 &&
                              std::fread(tail, 1, sizeof(tail), input) == sizeof(tail);
        if (!tailRead || fseeko(input, 0, SEEK_SET) != 0) {
            return FileCipherBadTrailer;
        }
        if (key.empty()) {
            return FileCipherNoKey;
        }
        if (output == nullptr || std::ferror(output) != 0) {
            return FileCipherNoFile;
        }
        if (int result = start(key, std::string(reinterpret_cast<const char*>(tail), kIvSize));
            result != FileCipherOk) {
            return result;
        }
        if (int result = stream(input, output, size - static_cast<off_t>(kLegacyTailSize), cancel);
            result != FileCipherOk) {
            return result;
        }
        return FileCipherLegacyFormat;
    }

private:
    // Sets up key and IV for both layouts; it has to succeed before stream() is called.
    int start(const std::string& key, const std::string& iv)
    {
        const SecretBytes aesKey(Crypto::sha256(key));
        if (!m_cipher || !m_plainDigest.ok() || aesKey.size() != kKeySize || iv.size() != kIvSize ||
            EVP_DecryptInit_ex(m_cipher.get(), EVP_aes_256_cbc(), nullptr, aesKey.data(),
                               reinterpret_cast<const unsigned char*>(iv.data())) != 1) {
            return FileCipherOpenSslError;
        }
        return FileCipherOk;
    }

    // Decrypts the next `count` bytes of `input` into `output`, chunk by chunk.
    int stream(std::FILE* input, std::FILE* output, std::int64_t count, const FileCipherCancelFlag* cancel)
    {
        std::array<unsigned char, kChunkSize> cipher{};
        std::array<unsigned char, kOutputSize> plain{};
        std::int64_t remaining = count;
        // If the file ends early, the loop stops with bytes remaining and still reports success.
        // In run() the final step or the digest comparison then has to reveal the gap.
        while (std::feof(input) == 0 && remaining > 0) {
            if (isCancelled(cancel)) {
                return FileCipherCancelled;
            }
            // Never asks for more than is left, which keeps the trailer out of the cipher: 20000
            // bytes are read as 8192, 8192 and 3616.
            const auto wanted = static_cast<std::size_t>(
                std::min<std::int64_t>(remaining, static_cast<std::int64_t>(kChunkSize)));
            const std::size_t read = std::fread(cipher.data(), 1, wanted, input);
            if (std::ferror(input) != 0) {
                return FileCipherIoError;
            }
            remaining -= static_cast<std::int64_t>(read);
            int produced = 0;
            // The output lags one block behind: a first chunk of 8192 bytes yields 8176, and the
            // 16 held back come out with the next chunk.
            if (read > 0 && (EVP_DecryptUpdate(m_cipher.get(), plain.data(), &produced, cipher.data(),
                                               static_cast<int>(read)) != 1 ||
                             !m_plainDigest.update(plain.data(), static_cast<std::size_t>(produced)))) {
                return FileCipherOpenSslError;
            }
            if (!writeAll(output, plain.data(), static_cast<std::size_t>(produced))) {
                return FileCipherIoError;
            }
        }
        return FileCipherOk;
    }

    CipherContext m_cipher;
    Md5 m_plainDigest;
    FileSignatureInfo m_signature;
};

// Results after which OpenSSL's error queue is emptied.
int finish(int result)
{
    // The queue belongs to the thread, so entries left there could be taken for the errors of a
    // later, unrelated OpenSSL call. The results excluded here do not stem from a failed OpenSSL
    // step.
    if (result != FileCipherOk && result != FileCipherNoKey && result != FileCipherNoFile &&
        result != FileCipherCancelled) {
        ERR_clear_error();
    }
    return result;
}

} // namespace

int xopenssl_init() noexcept
{
    const std::uint64_t options =
        OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS;
    if (OPENSSL_init_crypto(options, nullptr) != 1) {
        return 0;
    }
    Crypto::seedRandom();
    return RAND_poll() == 1 ? 1 : 0;
}

void xopenssl_cleanup() noexcept {}

int xopenssl_encrypt_file(std::FILE* input, const std::string& key, std::FILE* output, std::string& hash,
                          const FileCipherCancelFlag* cancel) noexcept
{
    // The key is checked first, so an empty key is reported even when a file is missing too.
    if (key.empty()) {
        return FileCipherNoKey;
    }
    if (input == nullptr || output == nullptr) {
        return FileCipherNoFile;
    }
    try {
        Crypto::seedRandom();
        // The entry value of hash is read here, before run() replaces it. A caller that reuses the
        // string must set "NOHASH" again for each file, since a run leaves "" in it and that turns
        // the digest on.
        FileEncryptor encryptor(hash != kNoHash);
        return finish(encryptor.run(input, key, output, hash, cancel));
    } catch (const std::exception&) {
        // The function is noexcept, so an exception leaving it, for example from a failed
        // allocation, would end the process.
        return finish(FileCipherOpenSslError);
    }
}

int xopenssl_decrypt_file(std::FILE* input, const std::string& key, std::FILE* output,
                          const FileCipherCancelFlag* cancel) noexcept
{
    try {
        Trailer trailer;
        // This comes before the key and file checks, so a null or unreadable input is answered by
        // the old-layout path.
        if (!readTrailer(input, trailer) || trailer.message.empty()) {
            FileDecryptor legacy;
            return finish(legacy.runLegacy(input, key, output, cancel));
        }
        if (key.empty()) {
            return FileCipherNoKey;
        }
        if (input == nullptr || output == nullptr || std::ferror(input) != 0 || std::ferror(output) != 0) {
            return FileCipherNoFile;
        }
        FileDecryptor decryptor;
        return finish(decryptor.run(input, key, output, trailer, cancel));
    } catch (const std::exception&) {
        return finish(FileCipherOpenSslError);
    }
}

} // namespace CQ
