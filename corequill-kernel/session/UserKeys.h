#pragma once

#include <cstdint>
#include <string>

namespace CQ {

/// The signed-in user's account record as the account-status request fills
/// it, and the keys document keys are made with. Every text but the names
/// and the public key is a secret: never logged.
struct UserKeys
{
    std::string username;
    /// As the account-status reply gives it; 3 until then.
    std::uint32_t accountStatus = 3;
    /// The account password, deciphered from encryptedPassword.
    std::string accountPassword;
    /// The account password as the server keeps it, wrapped with the user's
    /// public key.
    std::string encryptedPassword;
    /// The key the signature and initials files are stored with, deciphered
    /// from encryptedAccountEncryptionKey.
    std::string accountEncryptionKey;
    /// The account encryption key wrapped with accountPublicKey.
    std::string encryptedAccountEncryptionKey;
    /// The account key pair (PEM): document content keys are wrapped with the
    /// public key and unwrapped with the private key, whose pass phrase is the
    /// password hash of accountPassword under accountPrivateKeySalt.
    std::string accountPublicKey;
    std::string accountPrivateKey;
    std::string accountPrivateKeySalt;

    friend bool operator==(const UserKeys& a, const UserKeys& b)
    {
        return a.username == b.username && a.accountStatus == b.accountStatus &&
               a.accountPassword == b.accountPassword && a.encryptedPassword == b.encryptedPassword &&
               a.accountEncryptionKey == b.accountEncryptionKey &&
               a.encryptedAccountEncryptionKey == b.encryptedAccountEncryptionKey &&
               a.accountPublicKey == b.accountPublicKey && a.accountPrivateKey == b.accountPrivateKey &&
               a.accountPrivateKeySalt == b.accountPrivateKeySalt;
    }
    friend bool operator!=(const UserKeys& a, const UserKeys& b) { return !(a == b); }
};

} // namespace CQ
