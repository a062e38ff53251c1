#include "Services/PasswordVault.h"

#include "Services/FileSecretStore.h"
#include "Services/KeyringStore.h"
#include "foundation/OpenSsl.h"

#include <utility>

#include <QtGlobal>

PasswordVault::PasswordVault(TLSettings& settings, const QString& keyFile)
    : m_file(std::make_unique<FileSecretStore>(settings, keyFile))
{
    if (KeyringStore::serviceAvailable())
        m_keyring = std::make_unique<KeyringStore>();
}

PasswordVault::PasswordVault(std::unique_ptr<SecretStore> keyring, std::unique_ptr<SecretStore> file)
    : m_keyring(std::move(keyring))
    , m_file(std::move(file))
{}

PasswordVault::~PasswordVault() = default;

bool PasswordVault::store(const std::string& account, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing to remember: the same as forgetting.
    if (password.empty())
        return clearStores();
    if (!m_keyring)
        return m_file->store(account, password) == SecretStore::Status::Ok;
    // A keyring that refuses keeps nothing, and the file store is not used
    // in its place: the user declined to keep the password.
    if (m_keyring->store(account, password) != SecretStore::Status::Ok)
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
    SecretStore& store = m_keyring ? *m_keyring : *m_file;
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
    const bool keyringCleared = !m_keyring || m_keyring->clear() == SecretStore::Status::Ok;
    const bool fileCleared = m_file->clear() == SecretStore::Status::Ok;
    return keyringCleared && fileCleared;
}
