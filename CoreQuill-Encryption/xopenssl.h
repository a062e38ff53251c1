#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

/// The encrypted file format of the user's file store.
///
/// Layout (N = cipher text length, a positive multiple of 16):
///   [0, N)          AES-256-CBC (PKCS#7) cipher text of the whole plain file,
///                   key = SHA-256 of the key text, fresh random 16-byte IV;
///   [N, N+8)        the marker "TLD10001";
///   [N+8, end-8)    the fs::FileSignature message (version 1, IV, MD5 of the
///                   plain content, N, flags 0), every field present;
///   [end-8, end)    N as a signed 64-bit little-endian integer.
///
/// Files are streamed in 8 KiB chunks; the callers open and close them (binary
/// mode) and they stay open. Any number of files may be processed on
/// different threads at once. Nothing here throws.
namespace CQ {

/// Results: single bits (and -1 for a file of the old layout, which is never
/// read successfully).
enum FileCipherResult : int
{
    FileCipherOk = 0,
    /// The key text is empty.
    FileCipherNoKey = 1,
    /// A file is missing or already in an error state, or the trailer's
    /// cipher length is negative.
    FileCipherNoFile = 2,
    /// The trailer could not be built (writing), or it does not parse, is not
    /// version 1, has no 16-byte IV or records a cipher text running past the
    /// marker (reading).
    FileCipherBadTrailer = 4,
    /// The decrypted content does not have the recorded digest.
    FileCipherDigestMismatch = 8,
    /// Writing: the input did not have the size measured before the first
    /// read; the output is complete all the same.
    FileCipherIncomplete = 16,
    /// A read or write failed or was short.
    FileCipherIoError = 32,
    /// A cipher or digest step failed; a wrong key usually shows as this.
    FileCipherOpenSslError = 64,
    /// Stopped through the cancel flag.
    FileCipherCancelled = 256,
    /// The file has no trailer of this format.
    FileCipherLegacyFormat = -1,
};

/// The "go on" byte of a running operation: read before each chunk, the work
/// stops with FileCipherCancelled as soon as it reads 0. Another thread may
/// clear it at any time.
using FileCipherCancelFlag = std::atomic<std::uint8_t>;

/// Prepares OpenSSL for the file operations: loads its algorithms and error
/// texts and makes sure its generator is seeded. 1 on success, 0 otherwise.
/// OpenSSL 3 needs no locking callbacks.
int xopenssl_init() noexcept;

/// Counterpart of xopenssl_init(). OpenSSL releases its tables at process
/// exit by itself, so this leaves them for other users in the process.
void xopenssl_cleanup() noexcept;

/// Encrypts `input` (from its start) into `output` in the layout above.
/// `hash` on entry: "NOHASH" turns the output digest off, anything else on.
/// Once the trailer is built `hash` becomes the lower-case hex MD5 of every
/// byte written (cipher text and trailer), or "" with the digest off; after an
/// earlier failure it keeps its entry value. `cancel` may be null (never
/// cancelled). What was written before a failure or cancellation stays.
[[nodiscard]] int xopenssl_encrypt_file(std::FILE* input, const std::string& key, std::FILE* output,
                                        std::string& hash,
                                        const FileCipherCancelFlag* cancel = nullptr) noexcept;

/// Decrypts a file of the layout above into `output`. Only the cipher text is
/// fed to the cipher, never the trailer. On failure the output holds what was
/// decrypted so far, short of at least its last bytes. A file without a
/// trailer of this layout (another marker, an offset that points nowhere, an
/// empty message) is read as the old layout, which never succeeds: it gives
/// FileCipherLegacyFormat, or FileCipherBadTrailer when the file is too short
/// even for that layout.
[[nodiscard]] int xopenssl_decrypt_file(std::FILE* input, const std::string& key, std::FILE* output,
                                        const FileCipherCancelFlag* cancel = nullptr) noexcept;

} // namespace CQ
