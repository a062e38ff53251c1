#include "Services/KeyringStore.h"

#include "Services/KeyringApi.h"
#include "foundation/SharedModule.h"

namespace {

// The keyring module's calls, opened at the first use; null when it cannot
// be opened (the loader has logged why), and the keyring is then treated as
// absent.
const KeyringModule::Api* keyring()
{
    static const KeyringModule::Api* const api =
        CQ::SharedModule::table<KeyringModule::Api>(KeyringModule::Module);
    return api;
}

} // namespace

bool KeyringStore::serviceAvailable(int timeoutMs)
{
    const KeyringModule::Api* api = keyring();
    return api != nullptr && api->serviceAvailable(timeoutMs);
}

SecretStore::Status KeyringStore::store(const std::string& account, const std::string& secret)
{
    const KeyringModule::Api* api = keyring();
    return api != nullptr ? api->store(account, secret) : Status::Failed;
}

SecretStore::Status KeyringStore::lookup(const std::string& account, std::string& secret)
{
    secret.clear();
    const KeyringModule::Api* api = keyring();
    return api != nullptr ? api->lookup(account, secret) : Status::Failed;
}

SecretStore::Status KeyringStore::clear()
{
    const KeyringModule::Api* api = keyring();
    return api != nullptr ? api->clear() : Status::Failed;
}
