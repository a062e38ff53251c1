#pragma once

#include <cstdint>
#include <string>

namespace CQ {

/// The signed-in user as the account service describes it and log-in
/// receives it; the four values are also the key columns of the Users table.
struct User
{
    /// The user's number; 0 when nobody is signed in.
    std::int64_t userID = 0;
    /// PEM text of the public key.
    std::string publicKey;
    /// PEM text of the private key, protected by a pass phrase.
    std::string privateKey;
    /// The password-hash parameters (digest, iterations, salt) the pass phrase
    /// is derived from.
    std::string privateKeySalt;

    friend bool operator==(const User& a, const User& b)
    {
        return a.userID == b.userID && a.publicKey == b.publicKey && a.privateKey == b.privateKey &&
               a.privateKeySalt == b.privateKeySalt;
    }
    friend bool operator!=(const User& a, const User& b) { return !(a == b); }
};

} // namespace CQ
