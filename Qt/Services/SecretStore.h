#pragma once

#include <functional>
#include <memory>
#include <string>

/// One place a remembered password can live. The vault uses one at a time.
/// Secrets passed in or out are never logged; an implementation wipes its
/// own copies.
class SecretStore
{
public:
    enum class Status
    {
        Ok,
        /// The store exists but would not act (a keyring prompt dismissed, a
        /// locked collection): nothing was changed.
        Refused,
        /// The store failed (no service, an I/O error): nothing was changed.
        Failed
    };

    virtual ~SecretStore() = default;

    /// Replaces whatever the store holds with `secret` for `account`.
    [[nodiscard]] virtual Status store(const std::string& account, const std::string& secret) = 0;
    /// The secret stored for `account`; Ok with `secret` empty when there is none.
    [[nodiscard]] virtual Status lookup(const std::string& account, std::string& secret) = 0;
    /// Removes every secret of this application from the store.
    [[nodiscard]] virtual Status clear() = 0;
};

/// Makes a store when there is one to make (the desktop keyring when the
/// session has a Secret Service); null otherwise.
using SecretStoreSource = std::function<std::unique_ptr<SecretStore>()>;
