#pragma once

#include "Services/SecretStore.h"

#include <string>

#include <QString>

class TLSettings;

/// The password store used only when the session bus has no Secret Service:
/// the text cipher of the kernel (Crypto::encryptText) over
/// account + '\0' + password, under a per-install random 32-byte key kept in
/// its own file (mode 0600, folder 0700); the cipher text goes into the
/// settings record under "password_cipher_key". A lookup for another account
/// than the one stored finds nothing.
///
/// The key file is made at the first store and replaced (0600 temporary,
/// then rename) when it is not a regular 32-byte file of ours with mode
/// 0600; the cipher text stored under an old key then reads as none. Reaches
/// the record only through the settings' own locking operations. Any thread;
/// the vault serialises calls.
class FileSecretStore final : public SecretStore
{
public:
    /// The data location + "/password.key".
    [[nodiscard]] static QString defaultKeyFile();

    /// `settings` is borrowed and outlives the store.
    FileSecretStore(TLSettings& settings, QString keyFile);

    [[nodiscard]] Status store(const std::string& account, const std::string& secret) override;
    [[nodiscard]] Status lookup(const std::string& account, std::string& secret) override;
    /// Removes the cipher text; the key file stays.
    [[nodiscard]] Status clear() override;

private:
    TLSettings& m_settings;
    const QString m_keyFile;
};
