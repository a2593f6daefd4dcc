/*
 * Asks the desktop over D-Bus to show a folder and reports whether a file manager took the
 * request. show_folder_in_file_manager opens a connection, lets offered() ask the bus itself about
 * the service, and only then sends ShowFolders. That check separates a desktop without such a
 * service (false) from a call that went wrong (an error). The calls block the calling thread.
 */
#include "platform/services/file_manager.h"

#include <gio/gio.h>

#include <memory>

namespace lumra::platform::services {

namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
// Applies to each call separately. One request makes up to three in a row, so the caller can wait
// about 15 seconds, not counting the time to connect.
constexpr int kTimeoutMs = 5000;

// The overload follows the pointer type, since variants, connections and errors are each released
// differently. unique_ptr skips the deleter for null, so a result that was never set needs no
// check.
struct Unref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
    void operator()(GDBusConnection* c) const { g_object_unref(c); }
    void operator()(GError* e) const { g_error_free(e); }
};
template <class T> using Owned = std::unique_ptr<T, Unref>;

// Whether the name has an owner now or can be started by the bus on demand.
bool offered(GDBusConnection* bus) {
    GError* raw = nullptr;
    Owned<GVariant> owner(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &raw));
    // Wrapped after the call, because the call is what fills in raw. A failure here is not
    // reported: the activatable names are still tried.
    Owned<GError> error(raw);
    if (owner) {
        gboolean has = FALSE;
        g_variant_get(owner.get(), "(b)", &has);
        if (has) return true;
    }
    // GLib wants the error location to be null on entry; the earlier error already belongs to its
    // own owner.
    raw = nullptr;
    Owned<GVariant> names(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs,
                                                      nullptr, &raw));
    Owned<GError> list_error(raw);
    if (!names) return false;
    GVariantIter* iter = nullptr;
    g_variant_get(names.get(), "(as)", &iter);
    // "&s" lends a pointer into names instead of copying, so it must not be used after names is
    // released.
    const gchar* name = nullptr;
    bool found = false;
    while (!found && g_variant_iter_next(iter, "&s", &name)) found = g_strcmp0(name, kName) == 0;
    g_variant_iter_free(iter);
    return found;
}

}  // namespace

std::expected<bool, std::string> show_folder_in_file_manager(const std::string& uri,
                                                             const std::string& bus_address) {
    GError* raw = nullptr;
    Owned<GDBusConnection> bus(
        bus_address.empty()
            ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw)
            : g_dbus_connection_new_for_address_sync(
                  bus_address.c_str(),
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &raw));
    Owned<GError> bus_error(raw);
    if (!bus || !offered(bus.get())) return false;

    // "^as" reads a null-terminated array, so the closing nullptr marks its end.
    const gchar* uris[] = {uri.c_str(), nullptr};
    raw = nullptr;
    Owned<GVariant> reply(g_dbus_connection_call_sync(
        bus.get(), kName, "/org/freedesktop/FileManager1", kName, "ShowFolders", g_variant_new("(^ass)", uris, ""),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &raw));
    Owned<GError> error(raw);
    if (!reply) return std::unexpected(error ? std::string(error->message) : std::string("no reply"));
    return true;
}

}  // namespace lumra::platform::services
