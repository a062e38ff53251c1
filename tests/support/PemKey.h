#pragma once

#include <string>

namespace CQ::Test {

/// The private key in `pem` (opened with `passPhrase`) written again as PEM
/// under `newPassPhrase` (AES-256-CBC): the same key pair, as after a
/// password change. Empty when the PEM does not open.
[[nodiscard]] std::string reencryptedPrivateKey(const std::string& pem, const std::string& passPhrase,
                                                const std::string& newPassPhrase);

} // namespace CQ::Test
