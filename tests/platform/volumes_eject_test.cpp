// Ejecting a card through UDisks2: a fake UDisks2 service on a private bus answers the same
// calls the real one does, and records them.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/sysmacros.h>
#include <thread>
#include <tuple>

#include "fake_dbus_service.h"
#include "platform/volumes/linux_volumes.h"

namespace {

namespace fs = std::filesystem;
namespace vol = lumra::platform::volumes;

// The part of the UDisks2 interfaces that the fake offers. Both lookups return an array of object
// paths, while Unmount and PowerOff have no out arguments, which is why method_call can answer
// those two with a null value.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.UDisks2.Manager">
    <method name="ResolveDevice">
      <arg direction="in" type="a{sv}" name="devspec"/>
      <arg direction="in" type="a{sv}" name="options"/>
      <arg direction="out" type="ao" name="devices"/>
    </method>
    <method name="GetBlockDevices">
      <arg direction="in" type="a{sv}" name="options"/>
      <arg direction="out" type="ao" name="block_objects"/>
    </method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Filesystem">
    <method name="Unmount"><arg direction="in" type="a{sv}" name="options"/></method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Block">
    <property name="Drive" type="o" access="read"/>
    <property name="DeviceNumber" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.UDisks2.Drive">
    <method name="PowerOff"><arg direction="in" type="a{sv}" name="options"/></method>
    <property name="CanPowerOff" type="b" access="read"/>
  </interface>
</node>)";

constexpr const char* kBlock = "/org/freedesktop/UDisks2/block_devices/sdb1";
// Known only by its number: the mount table names it through a link UDisks2 does not resolve.
constexpr const char* kLinkedBlock = "/org/freedesktop/UDisks2/block_devices/sdd1";
// Both blocks report this same drive, so a power-off is recorded under this path whichever card
// was ejected.
constexpr const char* kDrive = "/org/freedesktop/UDisks2/drives/Card_Reader";

// The fake service runs its own main loop on a thread of its own.
class FakeUDisks {
public:
    bool busy = false;          // Unmount fails as with a file still open on the card
    // This flag, like busy and blocks, is read on the service's thread without the mutex, so tests
    // set it before start().
    bool can_power_off = true;
    struct Block {
        const char* object;
        const char* node;
        guint64 number;
    };
    // The numbers tie in with the mount table that the fixture writes: makedev(8, 17) is its
    // "8:17" row and makedev(8, 49) its "8:49" row.
    std::vector<Block> blocks = {{kBlock, "/dev/sdb1", makedev(8, 17)},
                                 {kLinkedBlock, "/dev/sdd1", makedev(8, 49)}};

    explicit FakeUDisks(const std::string& address) : service_(address) {}

    // Publishes the manager, each block under two interfaces, and the drive. The callbacks capture
    // this, so the object must stay where it is while the service runs.
    void start() {
        std::vector<lumra::test::FakeDBusService::Object> objects{
            {"/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager"}};
        for (const Block& b : blocks) {
            objects.push_back({b.object, "org.freedesktop.UDisks2.Filesystem"});
            objects.push_back({b.object, "org.freedesktop.UDisks2.Block"});
        }
        objects.push_back({kDrive, "org.freedesktop.UDisks2.Drive"});
        service_.start({.introspection = kIntrospection,
                        .name = "org.freedesktop.UDisks2",
                        .objects = std::move(objects),
                        .method_call = [this](const gchar* path, const gchar* interface, const gchar* method,
                                              GVariant* params, GDBusMethodInvocation* invocation) {
                            method_call(path, interface, method, params, invocation);
                        },
                        .get_property = [this](const gchar* path, const gchar* name) {
                            return get_property(path, name);
                        }});
    }

    std::vector<std::string> calls() {
        // The list is copied under the lock, since the service's thread may still be adding to it.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void method_call(const gchar* path, const gchar* interface, const gchar* method, GVariant* params,
                     GDBusMethodInvocation* invocation) {
        {
            std::lock_guard lock(mutex_);
            // Recorded before the answer goes out, so by the time eject() has its reply the call
            // is already in the list and the tests need not wait for it.
            calls_.push_back(std::string(method) + " " + path);
        }
        if (std::string_view(interface) == "org.freedesktop.UDisks2.Manager") {
            GVariantBuilder found;
            g_variant_builder_init(&found, G_VARIANT_TYPE("ao"));
            if (std::string_view(method) == "GetBlockDevices") {
                for (const Block& b : blocks)
                    g_variant_builder_add(&found, "o", b.object);
            } else {
                // As the real service: a device is resolved by path, uuid, label, partuuid or
                // partlabel; any other key matches nothing.
                GVariant* spec = g_variant_get_child_value(params, 0);
                // The "&s" format lends a pointer into spec and makes no copy, so spec may be
                // released only after the comparisons below.
                const gchar* node = nullptr;
                if (g_variant_n_children(spec) == 1 &&
                    g_variant_lookup(spec, "path", "&s", &node)) {
                    for (const Block& b : blocks)
                        if (std::string_view(node) == b.node)
                            g_variant_builder_add(&found, "o", b.object);
                }
                g_variant_unref(spec);
            }
            // g_variant_new consumes the builder, so it needs no clearing afterwards. With no
            // match the answer is an empty array and not an error, as the builder was given its
            // full type at the start.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ao)", &found));
            return;
        }
        if (std::string_view(method) == "Unmount" && busy) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.UDisks2.Error.DeviceBusy",
                                                       "Error unmounting /dev/sdb1: target is busy");
            // An invocation takes exactly one answer, so the error path must not run on to the
            // plain reply below.
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Property reads are not added to calls_, so the tests' expected lists hold method calls only.
    GVariant* get_property(const gchar* path, const gchar* name) {
        if (std::string_view(name) == "Drive") return g_variant_new_object_path(kDrive);
        if (std::string_view(name) == "DeviceNumber") {
            for (const Block& b : blocks)
                if (std::string_view(path) == b.object) return g_variant_new_uint64(b.number);
            return g_variant_new_uint64(0);
        }
        // Of the properties in the introspection text only CanPowerOff is left at this point.
        return g_variant_new_boolean(can_power_off);
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    lumra::test::FakeDBusService service_;  // last: its thread stops before the rest goes
};

// Gives each test a private message bus and a temporary folder that takes the place of the mount
// table and sysfs. A test starts its own FakeUDisks on that bus and then ejects through a real
// backend built on those files.
class Eject : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        // The bus has to be up before a test asks for its address to build the fake or the
        // backend.
        g_test_dbus_up(bus_);
        dir_ = fs::path(::testing::TempDir()) / ("lumra-eject-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // The rows differ in what UDisks2 can say about them: sdb1 is found by path, sdd1 only by
        // number, sdc1 not at all, and the tmpfs row has no device. The mount table writes a space
        // as the octal escape \040, so the first card's folder is really "EOS DIGITAL".
        std::ofstream(dir_ / "mountinfo")
            << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
               "40 22 8:17 / /media/ann/EOS\\040DIGITAL rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
               "41 22 8:33 / /media/ann/OTHER rw,nosuid shared:6 - vfat /dev/sdc1 rw\n"
               "42 22 8:49 / /media/ann/LINKED rw,nosuid shared:7 - exfat "
               "/dev/disk/by-label/LINKED rw\n"
               "47 22 0:55 / /media/ann/RAM rw - tmpfs tmpfs rw\n"
               "48 22 8:65 / /media/ann/BACKUP rw,nosuid shared:8 - ext4 /dev/sde1 rw\n";
        // Card readers report their media removable; the backup disk does not.
        for (const auto& [devnum, disk, removable] : {std::tuple{"8:17", "sdb", "1"},
                                                      {"8:33", "sdc", "1"},
                                                      {"8:49", "sdd", "1"},
                                                      {"8:65", "sde", "0"}}) {
            // Follows the sysfs layout, where the removable flag belongs to the disk and not to
            // the partition. For 8:17, sys/dev/block/8:17 links to sys/devices/sdb/sdb1, and the
            // flag is one level up in sys/devices/sdb/removable.
            const fs::path d = dir_ / "sys/devices" / disk / (std::string(disk) + "1");
            fs::create_directories(d);
            std::ofstream(d / "partition") << "1\n";
            std::ofstream(d.parent_path() / "removable") << removable << "\n";
            fs::create_directories(dir_ / "sys/dev/block");
            fs::create_directory_symlink(d, dir_ / "sys/dev/block" / devnum);
        }
    }
    void TearDown() override {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        fs::remove_all(dir_);
    }
    std::unique_ptr<lumra::cards::VolumeBackend> backend() {
        vol::LinuxVolumeSettings s;
        s.mount_table = dir_ / "mountinfo";
        s.sysfs_root = dir_ / "sys";
        s.media_roots = {"/media/ann"};
        // Answers with empty properties for every device number, so nothing about the host's own
        // disks gets into the result.
        s.device_properties = [](unsigned, unsigned) { return vol::DeviceProperties{}; };
        // Points the backend at the private bus, where the fake owns the UDisks2 name, and not at
        // the machine's system bus.
        s.udisks_bus_address = g_test_dbus_get_bus_address(bus_);
        return vol::make_linux_volume_backend(std::move(s));
    }

    GTestDBus* bus_ = nullptr;
    fs::path dir_;
};

TEST_F(Eject, UnmountsThenPowersTheDriveOff) {
    FakeUDisks udisks(g_test_dbus_get_bus_address(bus_));
    udisks.start();
    // The path has a trailing slash and a plain space, while the mount table has neither the slash
    // nor an unescaped space; both have to be evened out for the match.
    auto result = backend()->eject("/media/ann/EOS DIGITAL/");
    ASSERT_TRUE(result) << result.error();
    // The whole list is compared, so the order counts: powering off must follow the unmount.
    // GetBlockDevices is absent because the lookup by path already succeeded.
    EXPECT_EQ(udisks.calls(), (std::vector<std::string>{"ResolveDevice /org/freedesktop/UDisks2/Manager",
                                                       std::string("Unmount ") + kBlock,
                                                       std::string("PowerOff ") + kDrive}));
}

TEST_F(Eject, FindsABlockUDisksCannotResolveByItsDeviceNumber) {
    FakeUDisks udisks(g_test_dbus_get_bus_address(bus_));
    udisks.start();
    // The mount table gives /dev/disk/by-label/LINKED as the source, which equals no block's node,
    // so ResolveDevice answers with an empty list. The backend then lists all blocks and picks the
    // one whose DeviceNumber is 8:49.
    auto result = backend()->eject("/media/ann/LINKED");
    ASSERT_TRUE(result) << result.error();
    const auto calls = udisks.calls();
    // Stops the test before the indexing below could run past the end of a shorter list.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "ResolveDevice /org/freedesktop/UDisks2/Manager");
    EXPECT_EQ(calls[1], "GetBlockDevices /org/freedesktop/UDisks2/Manager");
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("Unmount ") + kLinkedBlock),
              calls.end());
}

TEST_F(Eject, AnswersTheSystemsRefusalAndStopsThere) {
    FakeUDisks udisks(g_test_dbus_get_bus_address(bus_));
    udisks.busy = true;
    udisks.start();
    auto result = backend()->eject("/media/ann/EOS DIGITAL");
    ASSERT_FALSE(result);
    // GDBus normally puts "GDBus.Error:" and the error's name in front of a remote message; the
    // user should see only the service's own text.
    EXPECT_EQ(result.error(), "Error unmounting /dev/sdb1: target is busy");
    EXPECT_EQ(udisks.calls().size(), 2u);  // no power-off after a failed unmount
}

TEST_F(Eject, DrivesThatCannotPowerOffAreOnlyUnmounted) {
    FakeUDisks udisks(g_test_dbus_get_bus_address(bus_));
    udisks.can_power_off = false;
    udisks.start();
    // The eject still counts as a success: a card reader that stays powered is no failure once the
    // card is unmounted.
    ASSERT_TRUE(backend()->eject("/media/ann/EOS DIGITAL"));
    for (const auto& call : udisks.calls()) EXPECT_FALSE(call.starts_with("PowerOff")) << call;
}

TEST_F(Eject, VolumesUDisksDoesNotKnowOrThatAreNoDrive) {
    FakeUDisks udisks(g_test_dbus_get_bus_address(bus_));
    udisks.start();
    auto b = backend();
    // The volume is mounted and removable, but its device 8:33 is in the fake's list neither by
    // path nor by number. The tmpfs volume on the next line gets a different message because it
    // has no block device behind it.
    EXPECT_EQ(b->eject("/media/ann/OTHER").error(), "The drive is not known to the system");
    EXPECT_EQ(b->eject("/media/ann/RAM").error(), "This volume is not a drive that can be ejected");
    EXPECT_FALSE(b->eject("/home/ann"));
}

TEST_F(Eject, OnlyTheRootOfAListedRemovableVolume) {
    FakeUDisks udisks(g_test_dbus_get_bus_address(bus_));
    udisks.start();
    auto b = backend();
    struct Row {
        const char* path;
        const char* error;
    };
    const Row rows[] = {
        // A folder names the filesystem that holds it, which is not what the user chose.
        {"/media/ann/EOS DIGITAL/DCIM",
         "/media/ann/EOS DIGITAL/DCIM is not a card or drive that can be ejected"},
        {"/home/ann", "/home/ann is not a card or drive that can be ejected"},
        {"/", "/ is not a card or drive that can be ejected"},
        {"/media/ann", "/media/ann is not a card or drive that can be ejected"},
        {"/media/ann/BACKUP", "This volume is not a removable drive"},
    };
    for (const Row& row : rows) {
        auto r = b->eject(row.path);
        ASSERT_FALSE(r) << row.path;
        EXPECT_EQ(r.error(), row.error);
    }
    // All the refusals above are decided from the mount table and sysfs alone, before UDisks2 is
    // asked to do anything.
    EXPECT_TRUE(udisks.calls().empty());
}

}  // namespace
