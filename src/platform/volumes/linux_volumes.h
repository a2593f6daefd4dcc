// Volumes on Linux: mounted filesystems from the mount table, their label and UUID from the
// udev database, the removable flag from sysfs, and eject through UDisks2 on the system bus.
// No command line is ever built; paths only travel as D-Bus values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/volumes.h"

namespace lumra::platform::volumes {

// One line of /proc/self/mountinfo, octal escapes (\040 and the like) decoded.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::filesystem::path root;         // the mounted folder within its filesystem ("/" whole)
    std::filesystem::path mount_point;
    std::string fs_type;
    std::string source;
};

// The entries of a mountinfo text in order; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);
// "\040" and the other three-digit octal escapes of the mount table decoded.
std::string decode_mount_escapes(std::string_view field);

// What the udev database knows of a block device.
struct DeviceProperties {
    std::optional<std::string> label;
    std::optional<std::string> uuid;
};

struct LinuxVolumeSettings {
    std::filesystem::path mount_table = "/proc/self/mountinfo";
    std::filesystem::path sysfs_root = "/sys";
    // Folders whose mounts are offered; empty: /media/$USER, /run/media/$USER and /mnt.
    std::vector<std::filesystem::path> media_roots;
    // Added to the media roots (the user's LUMRA_MEDIA_ROOTS, see parse_media_roots).
    std::vector<std::filesystem::path> extra_media_roots;
    // Looks up a device number; empty: the udev database.
    std::function<DeviceProperties(unsigned major, unsigned minor)> device_properties;
    // The D-Bus address where UDisks2 answers; empty: the system bus.
    std::string udisks_bus_address;
};

// /media/$USER, /run/media/$USER and /mnt (the user from $USER, else the account's name).
std::vector<std::filesystem::path> default_media_roots();

// The extra media roots of a LUMRA_MEDIA_ROOTS value: colon-separated absolute paths; empty
// and relative entries are left out.
std::vector<std::filesystem::path> parse_media_roots(std::string_view text);

// The mounts a card may be: under a media root, mounting a filesystem's top (not a bind of a
// sub-folder), not on the device that holds "/", one entry per device (its first mount).
std::vector<MountEntry> card_mounts(const std::vector<MountEntry>& table,
                                    const std::vector<std::filesystem::path>& media_roots);

// True when sysfs says the disk of the device is removable, or it is an MMC/SD card.
bool sysfs_removable(const std::filesystem::path& sysfs_root, unsigned major, unsigned minor);

std::unique_ptr<cards::VolumeBackend> make_linux_volume_backend(LinuxVolumeSettings settings = {});

}  // namespace lumra::platform::volumes
