#pragma once

#include "Services/SecretStore.h"
#include "foundation/SharedModule.h"

#include <cstdint>
#include <string>

/// The keyring module (libcq_keyring.so, built from Services/keyring/): the
/// one place of the program that links libsecret and GLib's D-Bus, opened by
/// KeyringStore at the first use of the desktop keyring, so that a start
/// without a remembered password never loads them. No Qt header here:
/// libsecret's GLib headers and Qt's keywords collide.
namespace KeyringModule {

/// The module; its version changes whenever Api does.
constexpr CQ::SharedModule::Module Module{"libcq_keyring.so", "cq_keyring_api", 1};

/// KeyringStore's calls, as the module makes them.
struct Api
{
    std::uint32_t version;
    bool (*serviceAvailable)(int timeoutMs);
    SecretStore::Status (*store)(const std::string& account, const std::string& secret);
    SecretStore::Status (*lookup)(const std::string& account, std::string& secret);
    SecretStore::Status (*clear)();
};

} // namespace KeyringModule
