#pragma once

#include "Services/SecretStore.h"

#include <string>

/// The desktop keyring through libsecret (Secret Service on the session bus):
/// one item per account under the schema "com.tolvenard.Quill.Password",
/// attribute "account" = the e-mail, in the default collection. store()
/// first removes every item of the schema, so it holds one account's
/// password at a time.
///
/// Calls are synchronous D-Bus round trips; one that unlocks a collection
/// may wait for the user's answer to a prompt. A dismissed prompt or a
/// locked collection gives Refused. Any thread; no state of its own.
///
/// libsecret is reached through the keyring module (KeyringApi.h), opened at
/// the first call: a start that never touches the keyring does not load it.
/// Without the module (logged once) there is no Secret Service to use:
/// serviceAvailable() is false and the other calls give Failed.
class KeyringStore final : public SecretStore
{
public:
    /// Whether the session bus is reachable and has a Secret Service (its
    /// name owned or activatable). Never starts a bus: without
    /// DBUS_SESSION_BUS_ADDRESS and without $XDG_RUNTIME_DIR/bus the answer
    /// is false at once. Each bus call waits at most `timeoutMs`.
    [[nodiscard]] static bool serviceAvailable(int timeoutMs = 1000);

    [[nodiscard]] Status store(const std::string& account, const std::string& secret) override;
    [[nodiscard]] Status lookup(const std::string& account, std::string& secret) override;
    [[nodiscard]] Status clear() override;
};
