/*
 * Remembers a password in one of two stores: the keyring when its service is available at
 * construction, else the file. That choice holds for the vault's lifetime, and m_keyring being
 * null is what marks the file as the store in use. One mutex covers each store, lookup and clear,
 * so calls from several threads do not interleave.
 */
#include "Shell/PasswordVault.h"

#include "Shell/FileSecretStore.h"
#include "Shell/KeyringStore.h"
#include "foundation/OpenSsl.h"

#include <utility>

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
    if (password.empty()) {
        // Nothing to remember: the same as forgetting.
        if (m_keyring && m_keyring->clear() != SecretStore::Status::Ok)
            return false;
        return m_file->clear() == SecretStore::Status::Ok;
    }
    if (!m_keyring)
        return m_file->store(account, password) == SecretStore::Status::Ok;
    // A keyring that refuses keeps nothing, and the file store is not used
    // in its place: the user declined to keep the password.
    if (m_keyring->store(account, password) != SecretStore::Status::Ok)
        return false;
    (void)m_file->clear();
    // Reached only after the keyring took the password. The file's copy is then surplus, and
    // failing to clear it does not change the result.
    return true;
}

std::string PasswordVault::password(const std::string& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SecretStore& store = m_keyring ? *m_keyring : *m_file;
    std::string secret;
    // A failed lookup may have left something in the string, so it is wiped before it is returned.
    if (store.lookup(account, secret) != SecretStore::Status::Ok)
        CQ::wipeSecret(secret);
    return secret;
}

void PasswordVault::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_keyring)
        (void)m_keyring->clear();
    (void)m_file->clear();
}
