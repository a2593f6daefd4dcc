/*
 * Reads the mount table to list volumes that may be cards, to identify the volume behind a path
 * and to eject one. Listing runs table text through parse_mountinfo and card_mounts, then looks up
 * labels by device number; the table is read again for each request, so no mount state is kept
 * between calls. Eject applies the same card_mounts filter, adds the sysfs check, and then talks
 * to UDisks2 over D-Bus. The D-Bus calls go through the process-wide table g_gio, so open_gio must
 * succeed before any of the g_ functions is used.
 */
#include "platform/volumes/linux_volumes.h"

#include <cstdlib>
#include <mutex>
#include <gio/gio.h>
#include <libudev.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/files.h"
#include "core/system_library.h"
#include "core/text.h"

namespace lumra::platform::volumes {

namespace fs = std::filesystem;

std::string decode_mount_escapes(std::string_view field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The bound keeps all three digits inside the field. A backslash without three octal
        // digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a space.
            const int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Three octal digits reach 511, which does not fit a byte: "\777" stays as four plain
            // characters.
            if (v <= 255) {
                out.push_back(static_cast<char>(v));
                // Skips the digits; the loop's own ++i steps past the last of them.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

namespace {

// The fields are views into line, so its text must outlive them. Runs of spaces produce no empty
// fields.
std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool parse_unsigned(std::string_view s, unsigned& out) {
    // Nine digits give at most 999999999, which fits a 32-bit unsigned, so the sum below cannot
    // overflow. On failure out keeps its old value.
    if (s.empty() || s.size() > 9) return false;
    unsigned v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    out = v;
    return true;
}

// The mount point equals the folder or lies below it.
bool is_within(const fs::path& path, const fs::path& folder) {
    const std::string& p = path.native();
    std::string f = folder.native();
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    // The root needs its own case: the general test would want a second '/' right after the first
    // and reject "/media".
    if (f == "/") return !p.empty() && p.front() == '/';
    // The character after the prefix must be a slash, so "/media/annex" does not count as lying
    // within "/media/ann".
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

// An unreadable file and an empty one both give an empty string. The trimming lets callers compare
// sysfs values, which end in a newline, with plain text such as "1".
std::string read_trimmed(const fs::path& file) {
    auto bytes = core::read_whole_file(file);
    if (!bytes) return {};
    std::string s(bytes->begin(), bytes->end());
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

// udev writes labels with "\x20"-style escapes in ID_FS_LABEL_ENC.
std::string decode_udev_escapes(std::string_view s) {
    std::string out;
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "SD\x20CARD" becomes "SD CARD", from 2 * 16 + 0 = 32. Anything that is not a complete
        // escape is copied character by character.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 &&
            hex(s[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3])));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// A device udev does not know gives empty properties, not an error; callers then use their own
// fallback names and ids.
DeviceProperties udev_properties(unsigned major, unsigned minor) {
    DeviceProperties out;
    udev* u = udev_new();
    if (u == nullptr) return out;
    if (udev_device* d = udev_device_new_from_devnum(u, 'b', makedev(major, minor))) {
        const auto prop = [&](const char* key) -> std::optional<std::string> {
            const char* v = udev_device_get_property_value(d, key);
            // An empty value counts as absent. The text is copied because udev owns it only as
            // long as the device object lives.
            if (v == nullptr || *v == '\0') return std::nullopt;
            return std::string(v);
        };
        // The encoded label comes first because it keeps the exact characters; in ID_FS_LABEL udev
        // has replaced spaces and other awkward ones.
        if (auto enc = prop("ID_FS_LABEL_ENC")) out.label = decode_udev_escapes(*enc);
        else out.label = prop("ID_FS_LABEL");
        out.uuid = prop("ID_FS_UUID");
        udev_device_unref(d);
    }
    udev_unref(u);
    return out;
}

// A FUSE filesystem (exFAT or NTFS through a user-space driver) shows device 0:N in the table;
// its source names the block device.
void resolve_block_device(const MountEntry& m, unsigned& major, unsigned& minor) {
    major = m.major;
    minor = m.minor;
    // A real block device number is kept. A source outside /dev, such as a network share or tmpfs,
    // stays at major 0, which eject and identify take to mean that there is no drive.
    if (major != 0 || m.source.rfind("/dev/", 0) != 0) return;
    struct stat st {};
    // If the node is gone or is not a block device, the 0:N pair from the table stays in place.
    if (::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        major = ::major(st.st_rdev);
        minor = ::minor(st.st_rdev);
    }
}

// GIO, for D-Bus, is opened at the first eject, with GLib and GObject behind it: linked, they
// and the libraries behind them cost every process time at start, for calls made only when a
// card comes out. The calls below keep their library spelling.
#define LUMRA_GIO_FUNCTIONS(X)                  \
    X(g_bus_get_sync)                           \
    X(g_dbus_connection_new_for_address_sync)   \
    X(g_dbus_connection_call_sync)              \
    X(g_dbus_error_strip_remote_error)          \
    X(g_error_free)                             \
    X(g_object_unref)                           \
    X(g_variant_builder_add)                    \
    X(g_variant_builder_init)                   \
    X(g_variant_get)                            \
    X(g_variant_get_boolean)                    \
    X(g_variant_get_string)                     \
    X(g_variant_get_uint64)                     \
    X(g_variant_is_of_type)                     \
    X(g_variant_iter_free)                      \
    X(g_variant_iter_next)                      \
    X(g_variant_new)                            \
    X(g_variant_new_string)                     \
    X(g_variant_type_checked_)                  \
    X(g_variant_unref)

// Holds one function pointer for each name in the list above.
struct GioApi {
    // GLib's and GObject's functions are found through GIO, which depends on both.
    LUMRA_LIBRARY_FUNCTIONS(LUMRA_GIO_FUNCTIONS)
};

// Filled by open_gio; read only after it succeeded.
GioApi g_gio;

// Empty once the table is filled, else what failed; opened once per process.
const std::string& open_gio() {
    // The static initialiser runs once even when threads race here, and the others wait until the
    // table is filled. A failure is remembered as well: later calls return the same text without
    // trying again.
    static const std::string error = [] {
        auto api = core::open_system_library<GioApi>("libgio-2.0.so.0", core::LibraryScope::global);
        if (!api) return api.error().message("D-Bus library");
        g_gio = *api;
        return std::string();
    }();
    return error;
}

// From here on each name stands for the pointer in g_gio. A further GLib function needs both an
// entry in the list and a define here, or the call would refer to the library symbol itself and
// need linking. The defines must stay below GioApi, whose members carry the same names.
#define g_bus_get_sync (g_gio.g_bus_get_sync)
#define g_dbus_connection_new_for_address_sync (g_gio.g_dbus_connection_new_for_address_sync)
#define g_dbus_connection_call_sync (g_gio.g_dbus_connection_call_sync)
#define g_dbus_error_strip_remote_error (g_gio.g_dbus_error_strip_remote_error)
#define g_error_free (g_gio.g_error_free)
#define g_object_unref (g_gio.g_object_unref)
#define g_variant_builder_add (g_gio.g_variant_builder_add)
#define g_variant_builder_init (g_gio.g_variant_builder_init)
#define g_variant_get (g_gio.g_variant_get)
#define g_variant_get_boolean (g_gio.g_variant_get_boolean)
#define g_variant_get_string (g_gio.g_variant_get_string)
#define g_variant_get_uint64 (g_gio.g_variant_get_uint64)
#define g_variant_is_of_type (g_gio.g_variant_is_of_type)
#define g_variant_iter_free (g_gio.g_variant_iter_free)
#define g_variant_iter_next (g_gio.g_variant_iter_next)
#define g_variant_new (g_gio.g_variant_new)
#define g_variant_new_string (g_gio.g_variant_new_string)
// Not called by name below: the G_VARIANT_TYPE macro expands to it.
#define g_variant_type_checked_ (g_gio.g_variant_type_checked_)
#define g_variant_unref (g_gio.g_variant_unref)

// Takes ownership of the error: it is freed here, after its message has been copied, so the caller
// must not use it again.
std::string gerror_text(GError* error) {
    if (error == nullptr) return "Unknown error";
    // Removes the "GDBus.Error:name:" prefix, leaving the service's own message.
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message != nullptr ? error->message : "Unknown error";
    g_error_free(error);
    return text;
}

// Lets unique_ptr drop one GVariant reference. It calls through g_gio too.
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

constexpr const char* kUDisks = "org.freedesktop.UDisks2";

// Sends one method call to UDisks2 and blocks until the reply, an error or the timeout. Floating
// args, as g_variant_new returns them, are consumed by the call, so callers do not release them. A
// null reply_type accepts a reply of any shape.
std::expected<Variant, std::string> call(GDBusConnection* bus, const char* object,
                                         const char* interface, const char* method,
                                         GVariant* args, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kUDisks, object, interface, method, args,
        reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
        // Unmounting waits for buffered writes to reach the card.
        120000, nullptr, &error);
    if (reply == nullptr) return std::unexpected(gerror_text(error));
    return Variant(reply);
}

// Reads one D-Bus property. The reply wraps the value in a variant; unpacking it yields a separate
// reference, so the result outlives the reply.
std::expected<Variant, std::string> property(GDBusConnection* bus, const char* object,
                                             const char* interface, const char* name) {
    auto reply = call(bus, object, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", interface, name), "(v)");
    if (!reply) return std::unexpected(reply.error());
    GVariant* inner = nullptr;
    g_variant_get(reply->get(), "(v)", &inner);
    return Variant(inner);
}

// Returns a reference the caller must drop, or null with error set.
GDBusConnection* udisks_bus(const std::string& address, GError** error) {
    if (address.empty()) return g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error);
    // An explicit address needs both flags: one authenticates as a client, the other makes GIO say
    // Hello to the bus, without which a message bus does not route calls.
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}

// The device node of a mount: its source when that names one, else udev's node for the number.
std::string device_node(const MountEntry& m, unsigned major, unsigned minor) {
    if (m.source.rfind("/dev/", 0) == 0) return m.source;
    std::string node;
    udev* u = udev_new();
    if (u == nullptr) return node;
    if (udev_device* d = udev_device_new_from_devnum(u, 'b', makedev(major, minor))) {
        // The string belongs to the device object, so it is copied before the unref. If nothing is
        // found the result is empty, and udisks_block goes on to search by number.
        if (const char* n = udev_device_get_devnode(d); n != nullptr) node = n;
        udev_device_unref(d);
    }
    udev_unref(u);
    return node;
}

// Returns the first object path of an "(ao)" reply, or an empty string when the array is empty.
std::string first_object(const Variant& reply) {
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(ao)", &iter);
    std::string first;
    // "&o" lends a pointer into the reply, hence the copy. The iterator itself was allocated by
    // g_variant_get and has to be freed.
    if (const gchar* o = nullptr; g_variant_iter_next(iter, "&o", &o)) first = o;
    g_variant_iter_free(iter);
    return first;
}

// The UDisks2 block object of a device: resolved by its node, else the block device whose
// number matches.
std::expected<std::string, std::string> udisks_block(GDBusConnection* bus, const std::string& node,
                                                     guint64 number) {
    if (!node.empty()) {
        // The builder lives on the stack; passing it to g_variant_new for "a{sv}" ends it and
        // releases its contents. A null in that position stands for an empty dictionary.
        GVariantBuilder spec;
        g_variant_builder_init(&spec, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&spec, "{sv}", "path", g_variant_new_string(node.c_str()));
        auto resolved =
            call(bus, "/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager",
                 "ResolveDevice", g_variant_new("(a{sv}a{sv})", &spec, nullptr), "(ao)");
        if (!resolved) return std::unexpected(resolved.error());
        // An empty answer falls through to the search by number, whereas a failed call above ends
        // the lookup.
        if (std::string block = first_object(*resolved); !block.empty()) return block;
    }
    auto all = call(bus, "/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager",
                    "GetBlockDevices", g_variant_new("(a{sv})", nullptr), "(ao)");
    if (!all) return std::unexpected(all.error());
    GVariantIter* iter = nullptr;
    g_variant_get(all->get(), "(ao)", &iter);
    std::string block;
    for (const gchar* o = nullptr; block.empty() && g_variant_iter_next(iter, "&o", &o);) {
        // One round trip per device, until the first match. A device whose number cannot be read
        // is passed over, so it does not spoil the search.
        auto n = property(bus, o, "org.freedesktop.UDisks2.Block", "DeviceNumber");
        // The type is checked first because g_variant_get_uint64 may only be used on a uint64
        // value.
        if (n && g_variant_is_of_type(n->get(), G_VARIANT_TYPE_UINT64) &&
            g_variant_get_uint64(n->get()) == number)
            block = o;
    }
    g_variant_iter_free(iter);
    // Empty means that no device matched, which is distinct from an error; udisks_eject turns it
    // into a message.
    return block;
}

// Finds the block object, unmounts it, then powers the drive off where that is possible. The order
// matters: power may go only after the unmount has flushed the filesystem.
std::expected<void, std::string> udisks_eject(const std::string& address, const std::string& node,
                                              unsigned major, unsigned minor) {
    // Has to come first: everything below calls through the table this fills.
    if (const auto& failed = open_gio(); !failed.empty()) return std::unexpected(failed);
    GError* error = nullptr;
    GDBusConnection* bus = udisks_bus(address, &error);
    if (bus == nullptr) return std::unexpected(gerror_text(error));
    // Drops the connection on each of the return paths below.
    struct BusUnref {
        GDBusConnection* bus;
        ~BusUnref() { g_object_unref(bus); }
    } bus_ref{bus};

    // UDisks2 reports the device as one combined number: 8:17 becomes 8 * 256 + 17 = 2065.
    auto found = udisks_block(bus, node, static_cast<guint64>(makedev(major, minor)));
    if (!found) return std::unexpected(found.error());
    const std::string block = *found;
    if (block.empty()) return std::unexpected(std::string("The drive is not known to the system"));

    // A refused unmount, for instance because a file is still open, ends the eject here with the
    // drive still powered.
    if (auto r = call(bus, block.c_str(), "org.freedesktop.UDisks2.Filesystem", "Unmount",
                      g_variant_new("(a{sv})", nullptr), nullptr);
        !r)
        return std::unexpected(r.error());

    // The filesystem is safe now; powering the reader off is a courtesy some drives lack.
    auto drive = property(bus, block.c_str(), "org.freedesktop.UDisks2.Block", "Drive");
    if (!drive) return {};
    const std::string drive_path = g_variant_get_string(drive->get(), nullptr);
    // UDisks2 gives "/" as the drive of a block device that belongs to none. The unmount has
    // worked by then, so this counts as success.
    if (drive_path.empty() || drive_path == "/") return {};
    auto can = property(bus, drive_path.c_str(), "org.freedesktop.UDisks2.Drive", "CanPowerOff");
    if (!can || !g_variant_get_boolean(can->get())) return {};
    if (auto r = call(bus, drive_path.c_str(), "org.freedesktop.UDisks2.Drive", "PowerOff",
                      g_variant_new("(a{sv})", nullptr), nullptr);
        !r)
        return std::unexpected(r.error());
    return {};
}

// Holds settings only. Each request works from a fresh table, so a card mounted since the last
// call is seen by the next one.
class LinuxVolumes final : public cards::VolumeBackend {
public:
    // Fills in the udev lookup when none was given, so list and identify can call it without a
    // check.
    explicit LinuxVolumes(LinuxVolumeSettings s) : s_(std::move(s)) {
        if (!s_.device_properties) s_.device_properties = udev_properties;
    }

    // Offers what card_mounts lets through and does not ask sysfs, so a fixed disk mounted under
    // /mnt can be listed although eject will refuse it.
    std::vector<cards::VolumeCandidate> list() override {
        std::vector<cards::VolumeCandidate> out;
        for (const MountEntry& m : card_mounts(table(), media_roots())) {
            unsigned major = 0, minor = 0;
            resolve_block_device(m, major, minor);
            const DeviceProperties props = s_.device_properties(major, minor);
            std::string name;
            if (props.label) name = *props.label;
            // A missing or blank label gives way to the last part of the mount point:
            // "/media/ann/CARD" is shown as "CARD".
            if (name.empty()) {
                const auto last = core::text::file_name(m.mount_point.native());
                name = last ? std::string(*last) : m.mount_point.native();
            }
            out.push_back({m.mount_point, core::path_to_text(fs::path(name))});
        }
        return out;
    }

    cards::VolumeIdentity identify(const fs::path& root, std::string_view fallback) override {
        // This is the answer for a path no mount holds: the caller's id, not removable.
        cards::VolumeIdentity id{std::string(fallback), false};
        const auto m = holder(root);
        if (!m) return id;
        unsigned major = 0, minor = 0;
        resolve_block_device(*m, major, minor);
        // A folder inside the volume is not the volume: it keeps the fallback id.
        std::string normal = root.lexically_normal().native();
        // lexically_normal keeps a trailing slash, and "/media/ann/CARD/" would not equal the
        // mount point "/media/ann/CARD". The size test keeps "/" itself.
        while (normal.size() > 1 && normal.back() == '/')
            normal.pop_back();
        if (fs::path(normal) == m->mount_point) {
            if (const auto props = s_.device_properties(major, minor); props.uuid)
                id.volumeId = *props.uuid;
        }
        // Unlike the id, the flag also applies to a folder inside the volume. Without a real
        // device number sysfs is not asked.
        id.removable = major != 0 && sysfs_removable(s_.sysfs_root, major, minor);
        return id;
    }

    std::expected<void, std::string> eject(const fs::path& root) override {
        // Only the mount point of a card or drive that list() offers: a folder on the system
        // disk would otherwise eject the filesystem that holds it.
        std::string normal = root.lexically_normal().native();
        while (normal.size() > 1 && normal.back() == '/')
            normal.pop_back();
        std::optional<MountEntry> m;
        // The loop runs to the end on purpose: when two devices are mounted at the same place, the
        // later one, which hides the other, is taken. As card_mounts keeps one mount per device, a
        // second mount point of the same device is not matched.
        for (MountEntry& e : card_mounts(table(), media_roots()))
            if (e.mount_point == fs::path(normal)) m = std::move(e);
        if (!m)
            return std::unexpected(core::path_to_text(root) +
                                   " is not a card or drive that can be ejected");
        unsigned major = 0, minor = 0;
        resolve_block_device(*m, major, minor);
        // Still 0 after the lookup means that no block device is behind the mount, as with tmpfs
        // or a network share.
        if (major == 0) return std::unexpected(std::string("This volume is not a drive that can be ejected"));
        if (!sysfs_removable(s_.sysfs_root, major, minor))
            return std::unexpected(std::string("This volume is not a removable drive"));
        // The number travels with the node so that UDisks2's devices can still be searched when
        // the node is empty or resolves to nothing.
        return udisks_eject(s_.udisks_bus_address, device_node(*m, major, minor), major, minor);
    }

private:
    // Worked out at the first listing, not when the backend is made (every command-line
    // process makes one): without USER it asks the user database.
    const std::vector<fs::path>& media_roots() {
        // Must run once only, since it appends to s_.media_roots and a second pass would add the
        // extra roots again. Configured roots replace the defaults; the extra ones are added in
        // both cases. Afterwards the list stays unchanged, so the returned reference remains
        // valid.
        std::call_once(roots_once_, [this] {
            if (s_.media_roots.empty()) s_.media_roots = default_media_roots();
            for (auto& r : s_.extra_media_roots) s_.media_roots.push_back(r);
        });
        return s_.media_roots;
    }

    // An unreadable table counts as an empty one. The entries own their strings, so the bytes may
    // go when this returns.
    std::vector<MountEntry> table() {
        auto bytes = core::read_whole_file(s_.mount_table);
        if (!bytes) return {};
        return parse_mountinfo(std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                bytes->size()));
    }

    // The mount that holds the path: the longest mount point it lies within (the last such
    // line when one mount covers another at the same place).
    std::optional<MountEntry> holder(const fs::path& root) {
        // Resolves "." and ".." in the text alone; symbolic links are not followed.
        const fs::path p = root.lexically_normal();
        std::optional<MountEntry> best;
        for (MountEntry& m : table()) {
            if (!is_within(p, m.mount_point) && p != m.mount_point) continue;
            // For "/media/ann/CARD/DCIM" both "/" (length 1) and "/media/ann/CARD" (length 15)
            // match, and the longer wins. With >= the later line wins a tie.
            if (!best || m.mount_point.native().size() >= best->mount_point.native().size())
                best = std::move(m);
        }
        return best;
    }

    // Its media_roots are complete only after media_roots() has run, so read them through that
    // method.
    LinuxVolumeSettings s_;
    std::once_flag roots_once_;
};

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        // A last line without a newline is still parsed, and text then becomes empty, which ends
        // the loop.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Splitting comes before decoding: a space in a mount point is still "\040" here, so it
        // cannot break the field in two.
        const auto f = split_spaces(line);
        // id parent major:minor root mount-point options [optional...] - type source super
        if (f.size() < 10) continue;
        // The optional fields begin at index 6 and vary in number, so the separator has to be
        // searched for. In "36 25 8:17 / /media/ann/CARD rw - vfat /dev/sdb1 rw" it is at 6, the
        // type at 7 and the source at 8; one optional field moves each of them by one.
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        // Also catches a line without a separator, where dash has reached the end.
        if (dash + 2 >= f.size()) continue;
        MountEntry m;
        const auto colon = f[2].find(':');
        if (colon == std::string_view::npos || !parse_unsigned(f[2].substr(0, colon), m.major) ||
            !parse_unsigned(f[2].substr(colon + 1), m.minor))
            continue;
        m.root = decode_mount_escapes(f[3]);
        m.mount_point = decode_mount_escapes(f[4]);
        m.fs_type = decode_mount_escapes(f[dash + 1]);
        m.source = decode_mount_escapes(f[dash + 2]);
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<fs::path> default_media_roots() {
    std::string user;
    // A value with a slash is not a single folder name, so it is passed over in favour of the user
    // database.
    if (const char* u = std::getenv("USER"); u != nullptr && *u != '\0' && std::string_view(u).find('/') == std::string_view::npos)
        user = u;
    if (user.empty()) {
        // The record is in storage that getpwuid reuses, so the name is copied at once.
        if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr)
            user = pw->pw_name;
    }
    std::vector<fs::path> roots;
    if (!user.empty()) {
        roots.push_back(fs::path("/media") / user);
        roots.push_back(fs::path("/run/media") / user);
    }
    // Offered even when no user name could be found.
    roots.emplace_back("/mnt");
    return roots;
}

std::vector<fs::path> parse_media_roots(std::string_view text) {
    std::vector<fs::path> roots;
    while (!text.empty()) {
        const std::size_t colon = text.find(':');
        const std::string_view entry = text.substr(0, colon);
        text = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
        // "/data/cards::rel:/srv" gives "/data/cards" and "/srv".
        if (!entry.empty() && entry.front() == '/') roots.emplace_back(entry);
    }
    return roots;
}

std::vector<MountEntry> card_mounts(const std::vector<MountEntry>& table,
                                    const std::vector<fs::path>& media_roots) {
    // The system drive: the device of the last mount on "/" (a later mount hides earlier ones).
    std::optional<std::pair<unsigned, unsigned>> system;
    for (const MountEntry& m : table)
        if (m.mount_point == "/") system = std::pair{m.major, m.minor};
    std::vector<MountEntry> out;
    for (const MountEntry& m : table) {
        if (m.root != "/") continue;  // a bind mount of a folder, not a volume
        // Drops further mounts of the root filesystem's device. The numbers are those of a
        // partition: with "/" on 8:2, a mount of 8:3 from the same disk still passes.
        if (system && m.major == system->first && m.minor == system->second) continue;
        bool under = false;
        for (const fs::path& r : media_roots) under = under || is_within(m.mount_point, r);
        if (!under) continue;
        bool seen = false;
        // The first mount of a device in table order is kept; later ones are dropped as
        // duplicates.
        for (const MountEntry& o : out) seen = seen || (o.major == m.major && o.minor == m.minor);
        if (!seen) out.push_back(m);
    }
    return out;
}

bool sysfs_removable(const fs::path& sysfs_root, unsigned major, unsigned minor) {
    std::error_code ec;
    const fs::path link =
        sysfs_root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
    // The entry is a link such as dev/block/8:17 that leads to a folder like .../sdb/sdb1. It must
    // be resolved, because the step up to the disk below needs the real parent folder. An unknown
    // number counts as not removable.
    fs::path dev = fs::canonical(link, ec);
    if (ec) return false;
    // A partition's disk is the folder above it.
    if (fs::exists(dev / "partition", ec)) dev = dev.parent_path();
    if (read_trimmed(dev / "removable") == "1") return true;
    // Card readers on the MMC bus can report 0 in "removable", so the disk's name decides for
    // them.
    if (dev.filename().native().rfind("mmcblk", 0) == 0) return true;
    // SCSI and USB disks have a number in this file, so the two words match MMC-bus devices only.
    const std::string type = read_trimmed(dev / "device" / "type");
    return type == "SD" || type == "MMC";
}

std::unique_ptr<cards::VolumeBackend> make_linux_volume_backend(LinuxVolumeSettings settings) {
    return std::make_unique<LinuxVolumes>(std::move(settings));
}

}  // namespace lumra::platform::volumes
