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
/// It picks its store once, at its first use (never at construction, which
/// happens at start-up on the GUI thread): the desktop keyring when the
/// session bus has a Secret Service (KeyringStore::serviceAvailable(), a
/// bus round trip), otherwise the file store. One store at a time: storing in the keyring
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

    /// The desktop keyring (KeyringStore) when the session bus has a Secret
    /// Service; null otherwise.
    [[nodiscard]] static SecretStoreSource desktopKeyring();

    /// Will use the keyring that `keyring` makes at the first use, or when it
    /// makes none the file store (`keyFile`) for `settings`, which is
    /// borrowed and outlives the vault.
    PasswordVault(TLSettings& settings, const QString& keyFile, SecretStoreSource keyring = desktopKeyring());
    /// Over given stores (tests): `keyring` may be empty (no Secret Service).
    PasswordVault(std::unique_ptr<SecretStore> keyring, std::unique_ptr<SecretStore> file);
    ~PasswordVault();

    /// The store in use (chosen now when it was not yet).
    [[nodiscard]] Backend backend() const;

    /// Replaces the remembered password with `password` for `account`. False
    /// when nothing was stored.
    bool store(const std::string& account, const std::string& password);
    /// The password remembered for `account`; empty when none or unreadable.
    [[nodiscard]] std::string password(const std::string& account);
    /// Forgets the password in both stores (the keyring when there is one).
    /// False when a store refused or failed.
    bool clear();

private:
    /// The keyring, made at the first call; null when there is none. With
    /// m_mutex held.
    SecretStore* keyring() const;
    /// clear() with m_mutex held.
    bool clearStores();

    mutable std::mutex m_mutex;
    /// Emptied once it has been asked.
    mutable SecretStoreSource m_keyringSource;
    mutable std::unique_ptr<SecretStore> m_keyring;
    std::unique_ptr<SecretStore> m_file;
};
