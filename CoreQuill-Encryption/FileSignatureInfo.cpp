/*
 * Copies an encrypted file's trailer data between the in-memory struct and its protobuf message,
 * and keeps the raw and hex forms of the digest in step by setting both in one call.
 */
#include "FileSignatureInfo.h"

#include "foundation/Crypto.h"
#include "protobuf/fs/signature.pb.h"

namespace CQ {

void FileSignatureInfo::setOriginalHash(const std::string& raw)
{
    originalHash = raw;
    originalHashHex = Crypto::toHex(raw);
}

void FileSignatureInfo::setOriginalHashHex(const std::string& hex)
{
    originalHashHex = hex;
    originalHash = Crypto::fromHex(hex);
}

void FileSignatureInfo::writeTo(fs::FileSignature& message) const
{
    message.set_version(version);
    message.set_initialization_vector(initializationVector);
    message.set_original_raw_hash(originalHash);
    message.set_encrypted_raw_size(encryptedSize);
    message.set_flags(flags);
}

bool FileSignatureInfo::readFrom(const fs::FileSignature& message)
{
    // The version is checked before any field is touched, so a refused message leaves the struct
    // as it was.
    if (!message.has_version() || message.version() != CurrentVersion) {
        return false;
    }
    version = static_cast<std::int32_t>(message.version());
    if (message.has_initialization_vector()) {
        initializationVector = message.initialization_vector();
    }
    if (message.has_original_raw_hash()) {
        // Goes through the setter because the message carries only the raw digest and the hex form
        // has to follow.
        setOriginalHash(message.original_raw_hash());
    }
    if (message.has_encrypted_raw_size()) {
        encryptedSize = message.encrypted_raw_size();
    }
    if (message.has_flags()) {
        flags = message.flags();
    }
    return true;
}

} // namespace CQ
