// The keyring module: the one place of the program that links libsecret and
// GLib's D-Bus. KeyringStore opens it at the first use of the desktop keyring
// and calls it through the table returned here. No Qt header: Qt's keywords
// collide with GLib's.
#include "Services/KeyringApi.h"

#include <cstdlib>
#include <libsecret/secret.h>
#include <string>
#include <sys/stat.h>

namespace {

constexpr const char* kServiceName = "org.freedesktop.secrets";
// The longest a search of the service may take.
constexpr int kCallTimeoutMs = 10000;

const SecretSchema* passwordSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "com.tolvenard.Quill.Password";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0].name = "account";
        made.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return made;
    }();
    return &schema;
}

// The session bus's address as GLib would find it, short of starting a bus:
// $DBUS_SESSION_BUS_ADDRESS, else the socket $XDG_RUNTIME_DIR/bus; empty
// when neither is there.
std::string sessionBusAddress()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/')
        return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status
    {};
    if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode))
        return {};
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string result = std::string("unix:path=") + escaped;
    g_free(escaped);
    return result;
}

// Asks the bus `method` and reads its one answer of `type`; null on error.
GVariant* callBus(GDBusConnection* connection, const char* method, GVariant* parameters, const char* type,
                  int timeoutMs)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
    if (error != nullptr)
        g_error_free(error);
    return reply;
}

bool serviceOnBus(GDBusConnection* connection, int timeoutMs)
{
    if (GVariant* reply =
            callBus(connection, "NameHasOwner", g_variant_new("(s)", kServiceName), "(b)", timeoutMs)) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        if (owned)
            return true;
    }
    bool activatable = false;
    if (GVariant* reply = callBus(connection, "ListActivatableNames", nullptr, "(as)", timeoutMs)) {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar* name = nullptr;
        while (!activatable && g_variant_iter_next(names, "&s", &name))
            activatable = g_strcmp0(name, kServiceName) == 0;
        g_variant_iter_free(names);
        g_variant_unref(reply);
    }
    return activatable;
}

// Maps a libsecret failure (and frees it): the user or a locked collection
// said no, or the service failed. A call that failed without an error was
// refused by a dismissed prompt.
SecretStore::Status statusOf(GError* error)
{
    if (error == nullptr)
        return SecretStore::Status::Refused;
    const bool refused = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                         g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
    g_error_free(error);
    return refused ? SecretStore::Status::Refused : SecretStore::Status::Failed;
}

// How many items of our schema the Secret Service holds, locked ones
// included; -1 when it cannot be asked. Asked over D-Bus directly: the
// library's own search leaks the proxies it makes for locked items.
int itemsLeft()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        if (error != nullptr)
            g_error_free(error);
        return -1;
    }
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", passwordSchema()->name);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kServiceName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
        g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        if (error != nullptr)
            g_error_free(error);
        return -1;
    }
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    const int count = static_cast<int>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return count;
}

bool serviceAvailable(int timeoutMs)
{
    const std::string address = sessionBusAddress();
    if (address.empty())
        return false;
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        if (error != nullptr)
            g_error_free(error);
        return false;
    }
    const bool available = serviceOnBus(connection, timeoutMs);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return available;
}

SecretStore::Status store(const std::string& account, const std::string& secret)
{
    GError* error = nullptr;
    // One account's password at a time: the items of every account go first.
    secret_password_clear_sync(passwordSchema(), nullptr, &error, nullptr);
    if (error != nullptr)
        return statusOf(error);
    const std::string label = "Tolvenard Quill password for " + account;
    if (secret_password_store_sync(passwordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                   nullptr, &error, "account", account.c_str(), nullptr))
        return SecretStore::Status::Ok;
    return statusOf(error);
}

SecretStore::Status lookup(const std::string& account, std::string& secret)
{
    secret.clear();
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(passwordSchema(), nullptr, &error, "account", account.c_str(), nullptr);
    if (error != nullptr) {
        if (found != nullptr)
            secret_password_free(found);
        return statusOf(error);
    }
    if (found != nullptr) {
        secret.assign(found);
        secret_password_free(found);
    }
    return SecretStore::Status::Ok;
}

SecretStore::Status clear()
{
    GError* error = nullptr;
    // False without an error: nothing was removed. A locked collection
    // answers so too, keeping its items; the service's own search, which
    // lists locked items as well, tells whether any is left.
    if (secret_password_clear_sync(passwordSchema(), nullptr, &error, nullptr))
        return SecretStore::Status::Ok;
    if (error != nullptr)
        return statusOf(error);
    return itemsLeft() == 0 ? SecretStore::Status::Ok : SecretStore::Status::Refused;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const KeyringModule::Api* cq_keyring_api()
{
    static const KeyringModule::Api api{KeyringModule::Module.version, &serviceAvailable, &store, &lookup,
                                        &clear};
    return &api;
}
