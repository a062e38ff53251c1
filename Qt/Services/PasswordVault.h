#pragma once

#include "Services/SecretStore.h"

#include <memory>
#include <mutex>
#include <string>

#include <QString>

class TLSettings;

/// The only store of the remembered password, behind TLSettings::password(),
/// setPassword() and clearPassword().
///
/// It picks its store once, at construction: the desktop keyring when the
/// session bus has a Secret Service (KeyringStore::serviceAvailable()),
/// otherwise the file store. One store at a time: storing in the keyring
/// clears the file store's cipher text; a keyring that refuses stores
/// nothing and the file store is not used instead.
///
/// Calls are serialised by the vault's mutex; the file store then takes the
/// settings' mutex (order: vault -> settings). Secrets are never logged.
class PasswordVault
{
public:
    enum class Backend
    {
        Keyring,
        File
    };

    /// Chooses the keyring or the file store (`keyFile`) for `settings`,
    /// which is borrowed and outlives the vault.
    PasswordVault(TLSettings& settings, const QString& keyFile);
    /// Over given stores (tests): `keyring` may be empty (no Secret Service).
    PasswordVault(std::unique_ptr<SecretStore> keyring, std::unique_ptr<SecretStore> file);
    ~PasswordVault();

    [[nodiscard]] Backend backend() const noexcept { return m_keyring ? Backend::Keyring : Backend::File; }

    /// Replaces the remembered password with `password` for `account`. False
    /// when nothing was stored.
    bool store(const std::string& account, const std::string& password);
    /// The password remembered for `account`; empty when none or unreadable.
    [[nodiscard]] std::string password(const std::string& account);
    /// Forgets the password in both stores (the keyring when there is one).
    /// False when a store refused or failed.
    bool clear();

private:
    /// clear() with m_mutex held.
    bool clearStores();

    std::mutex m_mutex;
    std::unique_ptr<SecretStore> m_keyring;
    std::unique_ptr<SecretStore> m_file;
};
