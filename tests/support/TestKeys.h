#pragma once

#include "storage/User.h"

#include <cstddef>
#include <string>

namespace CQ::Test {

/// An RSA key pair as the account service hands it out: the public key as
/// PEM, the private key as PEM encrypted under a pass phrase, and the
/// password-hash parameters and password that give that pass phrase
/// (pass phrase = CQ::Crypto::hashPassword(password, salt)).
struct TestKeyPair
{
    std::string publicKey;
    std::string privateKey;
    /// "sha256$<iterations>$<salt>", with a low iteration count.
    std::string privateKeySalt;
    std::string password;
    std::string passPhrase;
};

/// Key pairs for kernel tests: 2,048-bit RSA pairs made once per test
/// program (making an RSA key costs a noticeable fraction of a second, so
/// the first few come from keys made ahead), thread-safe on first use.
class TestKeys
{
public:
    /// The signed-in user's pair (password "user-password").
    static const TestKeyPair& user();
    /// The account key pair of the account record (password "account-password").
    static const TestKeyPair& account();
    /// A second user's pair, for "another user" cases.
    static const TestKeyPair& other();

    /// A user with `userID` and the keys of user().
    [[nodiscard]] static User userWith(std::int64_t userID);

    /// Makes a pair no earlier call of this process made; throws
    /// std::runtime_error on failure. Its RSA key is one of a few made ahead
    /// of the tests while they last, each handed out once, then a new one.
    [[nodiscard]] static TestKeyPair make(const std::string& password);

private:
    /// The made-ahead key `index` as PEM (PKCS #8); null past the last.
    static const char* madeAhead(std::size_t index);
};

} // namespace CQ::Test
