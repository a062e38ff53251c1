#include "Services/PasswordVault.h"

#include "Services/FileSecretStore.h"
#include "Services/KeyringStore.h"
#include "foundation/OpenSsl.h"

#include <utility>

#include <QtGlobal>

SecretStoreSource PasswordVault::desktopKeyring()
{
    return []() -> std::unique_ptr<SecretStore> {
        if (!KeyringStore::serviceAvailable())
            return nullptr;
        return std::make_unique<KeyringStore>();
    };
}

PasswordVault::PasswordVault(TLSettings& settings, const QString& keyFile, SecretStoreSource keyring)
    : m_keyringSource(std::move(keyring))
    , m_file(std::make_unique<FileSecretStore>(settings, keyFile))
{}

PasswordVault::PasswordVault(std::unique_ptr<SecretStore> keyring, std::unique_ptr<SecretStore> file)
    : m_keyring(std::move(keyring))
    , m_file(std::move(file))
{}

PasswordVault::~PasswordVault() = default;

PasswordVault::Backend PasswordVault::backend() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return keyring() != nullptr ? Backend::Keyring : Backend::File;
}

SecretStore* PasswordVault::keyring() const
{
    if (m_keyringSource) {
        m_keyring = m_keyringSource();
        m_keyringSource = nullptr;
    }
    return m_keyring.get();
}

bool PasswordVault::store(const std::string& account, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing to remember: the same as forgetting.
    if (password.empty())
        return clearStores();
    SecretStore* const keyringStore = keyring();
    if (keyringStore == nullptr)
        return m_file->store(account, password) == SecretStore::Status::Ok;
    // A keyring that refuses keeps nothing, and the file store is not used
    // in its place: the user declined to keep the password.
    if (keyringStore->store(account, password) != SecretStore::Status::Ok)
        return false;
    // The password is in the keyring; an older copy in the record that
    // cannot be removed is only reported (the keyring is what is read).
    if (m_file->clear() != SecretStore::Status::Ok)
        qWarning("[FILE]An older remembered password could not be removed from the settings record");
    return true;
}

std::string PasswordVault::password(const std::string& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SecretStore* const keyringStore = keyring();
    SecretStore& store = keyringStore != nullptr ? *keyringStore : *m_file;
    std::string secret;
    if (store.lookup(account, secret) != SecretStore::Status::Ok)
        CQ::wipeSecret(secret);
    return secret;
}

bool PasswordVault::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return clearStores();
}

bool PasswordVault::clearStores()
{
    // Both stores are asked, whatever the first answered.
    SecretStore* const keyringStore = keyring();
    const bool keyringCleared = keyringStore == nullptr || keyringStore->clear() == SecretStore::Status::Ok;
    const bool fileCleared = m_file->clear() == SecretStore::Status::Ok;
    return keyringCleared && fileCleared;
}
