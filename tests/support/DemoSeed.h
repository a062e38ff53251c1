#pragma once

#include "support/TestKeys.h"

#include <string>

namespace CQ::Test {

/// What the development server makes once: the seed document's PDF and
/// encrypted file, and key pairs.
namespace DemoSeed {

/// A one-page A4 PDF made with libharu: `title` and three short lines.
/// Throws std::runtime_error when libharu fails.
[[nodiscard]] std::string welcomePdf(const std::string& title);

/// `plain` encrypted in the file store's format with the key text `key`.
/// Throws std::runtime_error on failure.
[[nodiscard]] std::string encryptFile(const std::string& plain, const std::string& key);
/// The plain bytes of an encrypted file; empty when it does not decrypt.
[[nodiscard]] std::string decryptFile(const std::string& encrypted, const std::string& key);

/// TestKeys::make(password), made once per (label, password) in this process:
/// servers started again in one test program reuse the pairs.
[[nodiscard]] TestKeyPair keyPair(const std::string& label, const std::string& password);

} // namespace DemoSeed

} // namespace CQ::Test
