/*
 * Checks how camera cards are found on Linux from a mount table and a sysfs tree, and how scanned
 * items are summed into counts, bytes and shot dates. One mount table text serves most tests: it
 * is parsed and filtered directly, or written to a temporary file that the fixture gives the
 * backend along with a fake sysfs folder and a stub for labels and ids. Tests that identify
 * volumes lay out the fake devices before building the backend. The last test mounts a real tmpfs,
 * so it needs root.
 */
#include "platform/volumes/linux_volumes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

#include "cards/card_fixtures.h"
#include "cards/volumes.h"

namespace {

namespace fs = std::filesystem;
namespace vol = lumra::platform::volumes;
namespace cards = lumra::cards;
using lumra::test::TempDir;
using lumra::test::write_file;

// The root filesystem on 8:1, a card on 8:17 under /media/ann with a space in its label-less
// mount point, the same card bound a second time, a bind of a system folder into /mnt, a
// tmpfs, an SD card, and a FUSE exFAT card.
constexpr std::string_view kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /proc rw - proc proc rw\n"
    "40 22 8:17 / /media/ann/EOS\\040DIGITAL rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
    "41 22 8:17 / /media/ann/again rw shared:5 - vfat /dev/sdb1 rw\n"
    "42 22 8:1 /home/ann/Pictures /mnt/pics rw - ext4 /dev/sda1 rw\n"
    "43 22 8:33 /DCIM /media/ann/sub rw - vfat /dev/sdc1 rw\n"
    "44 22 179:1 / /run/media/ann/SD rw - exfat /dev/mmcblk0p1 rw\n"
    "45 22 8:1 / /mnt/rootagain rw - ext4 /dev/sda1 rw\n"
    "46 22 8:49 / /srv/backup rw - ext4 /dev/sdd1 rw\n"
    "47 22 0:55 / /mnt/tmp\\134stuff rw - tmpfs tmpfs rw\n"
    "malformed line\n"
    "48 22 8:65 / /media/ann/ext rw opt:1 opt:2 - ext4 /dev/sde1 rw\n";

TEST(Volumes, ParsesTheMountTable) {
    const auto t = vol::parse_mountinfo(kMountInfo);
    // The text has twelve lines and the malformed one is dropped without stopping the parse, so
    // the entry after it lands at index 10.
    ASSERT_EQ(t.size(), 11u);
    EXPECT_EQ(t[2].major, 8u);
    EXPECT_EQ(t[2].minor, 17u);
    EXPECT_EQ(t[2].mount_point, "/media/ann/EOS DIGITAL");
    EXPECT_EQ(t[2].fs_type, "vfat");
    EXPECT_EQ(t[2].source, "/dev/sdb1");
    EXPECT_EQ(t[4].root, "/home/ann/Pictures");
    // The table text holds \134, octal for 92, which is the backslash itself. The decoded
    // backslash must not start another escape.
    EXPECT_EQ(t[9].mount_point, "/mnt/tmp\\stuff");
    EXPECT_EQ(t[10].source, "/dev/sde1");  // optional fields before the dash
    // A backslash followed by three octal digits is decoded: \040 is a space and \011 a tab. A
    // doubled backslash and the short \09 don't fit that form and stay as they stand.
    EXPECT_EQ(vol::decode_mount_escapes("a\\040b\\011c\\\\d\\09"), "a b\tc\\\\d\\09");
}

TEST(Volumes, CardMountsLeaveOutTheSystemDriveBindsAndOtherPlaces) {
    // Four of the eleven entries remain. 8:1 is dropped as the system drive even where its root is
    // mounted at /mnt/rootagain, the second mount of 8:17 as a repeat, /DCIM on 8:33 as a bind of
    // a subfolder, and /srv/backup for lying outside the given roots.
    const auto mounts = vol::card_mounts(vol::parse_mountinfo(kMountInfo),
                                         {"/media/ann", "/run/media/ann", "/mnt"});
    std::vector<std::string> points;
    for (const auto& m : mounts) points.push_back(m.mount_point.string());
    // The result keeps the order of the mount table, not that of the roots: /mnt was given last,
    // yet its tmpfs comes before /media/ann/ext.
    EXPECT_EQ(points, (std::vector<std::string>{"/media/ann/EOS DIGITAL", "/run/media/ann/SD",
                                                "/mnt/tmp\\stuff", "/media/ann/ext"}));
    // The entry for /srv/backup passes once its parent is a root, so it was the place that kept it
    // out above, not its ext4 type or its device.
    EXPECT_EQ(vol::card_mounts(vol::parse_mountinfo(kMountInfo), {"/srv"}).size(), 1u);
}

// A sysfs tree as the kernel lays it out: /sys/dev/block/M:m links to the device folder.
struct VolumesOnFakeSystem : ::testing::Test {
    TempDir dir;
    fs::path sys = dir.path() / "sys";
    fs::path table = dir.path() / "mountinfo";
    // Lays out one device and its devnum link. For a partition the removable file goes into the
    // parent folder, as sysfs keeps that flag on the whole disk: for .../sdb/sdb1 it is written to
    // sdb, and sdb1 gets the partition file.
    void disk(const std::string& devnum, const std::string& path, const char* removable,
              bool partition, const char* type = nullptr) {
        const fs::path d = sys / "devices" / path;
        fs::create_directories(d);
        if (partition) {
            write_file(d / "partition", "1\n");
            write_file(d.parent_path() / "removable", std::string(removable) + "\n");
            if (type) write_file(d.parent_path() / "device/type", std::string(type) + "\n");
        } else {
            write_file(d / "removable", std::string(removable) + "\n");
        }
        fs::create_directories(sys / "dev/block");
        // A relative target is resolved from the link's own folder, so ../../devices leads from
        // sys/dev/block back to sys/devices inside the temporary tree. A second call with the same
        // devnum would throw, because the link exists.
        fs::create_directory_symlink(fs::path("../../devices") / path, sys / "dev/block" / devnum);
    }
    std::unique_ptr<cards::VolumeBackend> backend() {
        write_file(table, kMountInfo);
        vol::LinuxVolumeSettings s;
        s.mount_table = table;
        s.sysfs_root = sys;
        s.media_roots = {"/media/ann", "/run/media/ann"};
        s.extra_media_roots = {"/mnt"};
        // Stands in for the lookup of a device's label and id, in that order. Devices not named
        // here get empty properties, which is what leads to the fallback id in the cases below.
        s.device_properties = [](unsigned major, unsigned minor) {
            vol::DeviceProperties p;
            if (major == 8 && minor == 17) p = {"EOS_DIGITAL", "3A4B-1C2D"};
            if (major == 179) p = {std::nullopt, "6431-3130"};
            return p;
        };
        return vol::make_linux_volume_backend(std::move(s));
    }
};

TEST_F(VolumesOnFakeSystem, ListsAndIdentifiesVolumes) {
    disk("8:17", "pci0/usb1/block/sdb/sdb1", "1", true);
    // The removable file says 0 here, yet the volume is expected to be removable: the flag alone
    // doesn't decide for an MMC device.
    disk("179:1", "platform/mmc_host/mmc0/block/mmcblk0/mmcblk0p1", "0", true);
    disk("8:65", "pci0/ata1/block/sde/sde1", "0", true);
    auto b = backend();
    const auto list = b->list();
    // The tmpfs on 0:55 has no link in the fake sysfs and is listed all the same.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].root, "/media/ann/EOS DIGITAL");
    EXPECT_EQ(list[0].name, "EOS_DIGITAL");  // the label
    EXPECT_EQ(list[1].name, "SD");           // no label: the mount point's last component
    EXPECT_EQ(list[2].name, "tmp\\stuff");

    struct Case {
        const char* root;
        const char* id;
        bool removable;
    };
    const Case cases[] = {
        {"/media/ann/EOS DIGITAL", "3A4B-1C2D", true},
        {"/media/ann/EOS DIGITAL/", "3A4B-1C2D", true},
        {"/media/ann/./EOS DIGITAL", "3A4B-1C2D", true},
        // A folder of the card is not the card: the fallback id, the card's removable flag.
        {"/media/ann/EOS DIGITAL/DCIM", "fallback", true},
        {"/media/ann/EOS DIGITAL/DCIM/100CANON", "fallback", true},
        {"/run/media/ann/SD", "6431-3130", true}, // an MMC/SD device
        {"/media/ann/ext", "fallback", false},
        {"/mnt/tmp\\stuff", "fallback", false},
        {"/home/ann", "fallback", false},
    };
    // A trailing slash or a "." component still names the card's root. Paths below the root, or
    // outside the listed volumes, get the caller's fallback id.
    for (const Case& c : cases) {
        const auto id = b->identify(c.root, "fallback");
        EXPECT_EQ(id.volumeId, c.id) << c.root;
        EXPECT_EQ(id.removable, c.removable) << c.root;
    }
    // There is no link for 8:99, and an unknown device counts as not removable.
    EXPECT_FALSE(vol::sysfs_removable(sys, 8, 99));
}

TEST_F(VolumesOnFakeSystem, MissingMountTableListsNothing) {
    vol::LinuxVolumeSettings s;
    s.mount_table = dir.path() / "missing";
    s.sysfs_root = sys;
    auto b = vol::make_linux_volume_backend(s);
    EXPECT_TRUE(b->list().empty());
    // Without a mount table identify still answers, handing back the id it was given.
    EXPECT_EQ(b->identify("/media/x", "x").volumeId, "x");
    EXPECT_FALSE(b->eject("/media/x").has_value());
}

// The setting is a colon-separated list. Empty pieces are skipped, spaces belong to the path, and
// pieces that don't start with a slash are dropped; "~" is not expanded.
TEST(Volumes, ExtraMediaRootsFromTheSetting) {
    const struct {
        const char* text;
        std::vector<fs::path> roots;
    } cases[] = {
        {"", {}},
        {"/srv/cards", {"/srv/cards"}},
        {"/srv/cards:/data/sd card", {"/srv/cards", "/data/sd card"}},
        {"::/srv/cards::", {"/srv/cards"}},
        {"relative:./here:~/cards:/srv/cards", {"/srv/cards"}},
        {":", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vol::parse_media_roots(c.text), c.roots) << c.text;
}

TEST(Volumes, SummarySamplesDates) {
    struct Case {
        std::size_t n;
        std::vector<std::size_t> positions;
    };
    // With 40 shots the step is 2, giving the 20 positions 0 to 38, and then the last position,
    // 39, is added.
    std::vector<std::size_t> evens;
    for (std::size_t i = 0; i < 40; i += 2) evens.push_back(i);
    evens.push_back(39);
    std::vector<std::size_t> all19;
    for (std::size_t i = 0; i < 19; ++i) all19.push_back(i);
    // The last position is appended even when the steps have already reached it, so 18 stands
    // twice, just as a single shot gives 0 twice.
    all19.push_back(18);
    std::vector<std::size_t> big;
    for (std::size_t i = 0; i < 2000; i += 100) big.push_back(i);
    big.push_back(1999);
    const Case cases[] = {{0, {}}, {1, {0, 0}}, {19, all19}, {40, evens}, {2000, big}};
    for (const Case& c : cases) EXPECT_EQ(cards::shot_sample_positions(c.n), c.positions) << c.n;

    lumra::test::ScopedTmpdir tmp;
    const fs::path data = LUMRA_TESTDATA;
    const std::vector<cards::ScannedItem> items = {
        {data / "video/iphone6_rot90_gps.mov", 100, 0, cards::MediaKind::Video},
        {data / "jpeg/nikon_d3100.jpg", 10, 0, cards::MediaKind::Photo},
        {data / "jpeg/no_exif_20mp.jpg", 20, 0, cards::MediaKind::Photo},
        {data / "raw/stub_nikon_d70.nef", 30, 0, cards::MediaKind::Raw},
        {data / "missing.jpg", 40, 0, cards::MediaKind::Photo},
        {data / "jpeg/google_pixel.jpg", 50, 0, cards::MediaKind::Photo},
    };
    const auto v = cards::summarize_volume("/media/ann/CARD", "CARD", "3A4B-1C2D", true, items);
    // Counts and bytes come from the item records: four photos, one raw and one video, with 100 +
    // 10 + 20 + 30 + 40 + 50 = 250 bytes.
    EXPECT_EQ(v.photos, 4u);
    EXPECT_EQ(v.raws, 1u);
    EXPECT_EQ(v.videos, 1u);
    EXPECT_EQ(v.bytes, 250u);
    EXPECT_EQ(v.firstShot, "2004-06-09T16:02:35");
    EXPECT_EQ(v.lastShot, "2018-07-25T16:34:23");
    EXPECT_EQ(v.path, "/media/ann/CARD");
    EXPECT_TRUE(v.removable);
    // A video adds to the totals but gives no shot date, so a card with nothing else has neither a
    // first nor a last one.
    const auto videos = cards::summarize_volume("/m", "m", "id", false, {items[0]});
    EXPECT_EQ(videos.firstShot, std::nullopt);
    EXPECT_EQ(videos.lastShot, std::nullopt);
}

// A real mount under a media root, read from this process's own mount table.
TEST(Volumes, RealTmpfsUnderAMediaRootIsListed) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir media;
    // The kernel writes the space as \040 in the mount table, so this name also exercises the
    // decoding.
    const fs::path point = media.path() / "LUMRA TEST";
    fs::create_directories(point);
    // Root inside a container may still lack the right to mount, which is a reason to skip and not
    // a failure.
    if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mount refused here";
    vol::LinuxVolumeSettings s;
    s.media_roots = {media.path()};
    auto b = vol::make_linux_volume_backend(s);
    const auto list = b->list();
    ::umount(point.c_str());
    // The checks come after the unmount because a failed ASSERT returns at once and would leave
    // the mount inside the temporary folder.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].root, point);
    EXPECT_EQ(list[0].name, "LUMRA TEST");
}

}  // namespace
