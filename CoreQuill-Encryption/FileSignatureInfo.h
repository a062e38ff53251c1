#pragma once

#include <cstdint>
#include <string>

namespace fs {
class FileSignature;
} // namespace fs

namespace CQ {

/// The in-memory form of an encrypted file's trailer message: filled while a
/// file is written and after a trailer is parsed.
struct FileSignatureInfo
{
    /// The only version written and accepted.
    static constexpr std::int64_t CurrentVersion = 1;

    std::int32_t version = CurrentVersion;
    /// The 16-byte AES initialisation vector.
    std::string initializationVector;
    /// MD5 digest of the plain content, as 16 raw bytes.
    std::string originalHash;
    /// The same digest as 32 lower-case hex digits.
    std::string originalHashHex;
    /// Length of the cipher text, which is also the offset of the marker; -1
    /// while unknown.
    std::int64_t encryptedSize = -1;
    std::int64_t flags = 0;

    /// Sets the digest from raw bytes; the hex form follows.
    void setOriginalHash(const std::string& raw);
    /// Sets the digest from its hex form; the raw form follows.
    void setOriginalHashHex(const std::string& hex);

    /// Writes all five fields.
    void writeTo(fs::FileSignature& message) const;
    /// Takes the fields the message carries (absent ones keep their values).
    /// False when the message has no version or a version other than 1.
    [[nodiscard]] bool readFrom(const fs::FileSignature& message);
};

} // namespace CQ
