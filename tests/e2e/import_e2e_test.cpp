// Card import end to end under Xvfb: a "card" of real camera files (a tmpfs mounted under a
// media root where the machine allows it, else a folder typed into the screen), the product's
// interface and commands, the import screen driven step by step by a page module, and the
// copies checked byte for byte on disk. Screenshots land in
// <build>/test-artifacts/import-e2e/<route>.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "driven_pages.h"
#include "harness.h"
#include "import_host.h"
#include "test_dirs.h"

using lumra::test::file_text;

namespace lumra::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CardFileSpec {
    const char* testdata;  // below the shared test data
    const char* on_card;   // below the card's root
    bool media;
    bool thumbnail;        // the file gives a thumbnail (an embedded one or its own pixels)
};

// JPEGs (one stored sideways with orientation 6), RAW files of three makers, one with no
// embedded preview at all, and a text file the scan must leave out.
constexpr CardFileSpec kCard[] = {
    {"jpeg/canon_eos_1000d_orientation6.jpg", "DCIM/100TEST/canon_eos_1000d_orientation6.jpg", true, true},
    {"jpeg/nikon_d3100.jpg", "DCIM/100TEST/nikon_d3100.jpg", true, true},
    {"raw/canon_eos_d30.crw", "DCIM/100TEST/canon_eos_d30.crw", true, false},
    {"raw/canon_r6_truncated_with_preview.cr3", "DCIM/100TEST/canon_r6_truncated_with_preview.cr3", true, true},
    {"jpeg/canon_eos_1300d_18mp.jpg", "DCIM/101TEST/canon_eos_1300d_18mp.jpg", true, true},
    {"raw/canon_550d_magiclantern.dng", "DCIM/101TEST/canon_550d_magiclantern.dng", true, false},
    {"README.md", "DCIM/101TEST/NOTES.TXT", false, false},
};
constexpr const char* kRawStems[] = {"canon_eos_d30", "canon_r6_truncated_with_preview",
                                     "canon_550d_magiclantern"};
constexpr const char* kCardLabel = "LUMRA_E2E";

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

bool mount_tmpfs(const fs::path& at) {
    return ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755") == 0;
}

void unmount(const fs::path& at) {
    if (::umount2(at.c_str(), 0) != 0) (void)::umount2(at.c_str(), MNT_DETACH);
}

// Whether this machine lets us mount a tmpfs and move the mount elsewhere: a card must appear
// under the media root complete, or the watcher may judge a half-filled one.
bool can_mount_and_move(const fs::path& base) {
    if (geteuid() != 0) return false;
    const fs::path a = base / "probe-a", b = base / "probe-b";
    fs::create_directories(a);
    fs::create_directories(b);
    if (!mount_tmpfs(a)) return false;
    const bool moved = ::mount(a.c_str(), b.c_str(), nullptr, MS_MOVE, nullptr) == 0;
    unmount(moved ? b : a);
    return moved;
}

void make_pages(const fs::path& pages) { make_driven_pages(pages, "import"); }

enum class CardRoute { mounted, scanned_folder };

class CardImport : public ::testing::TestWithParam<CardRoute> {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("lumra-e2e-import-" + std::to_string(getpid()));
        fs::remove_all(base_);
        fs::create_directories(base_ / "home/run");
        fs::create_directories(base_ / "home/tmp");
        fs::permissions(base_ / "home/run", fs::perms::owner_all);
        fs::create_directories(base_ / "dest");
        shots_ = fs::path(LUMRA_BINARY_DIR) / "test-artifacts/import-e2e" /
                 (GetParam() == CardRoute::mounted ? "mounted-card" : "scanned-folder");
        fs::remove_all(shots_);
        fs::create_directories(shots_);
    }

    void TearDown() override {
        if (HasFailure() && host_) {
            for (const auto& line : host_->lines())
                if (line.starts_with("REPORT ")) std::cout << line << "\n";
        }
        host_.reset();
        if (mounted_) unmount(*mounted_);
        if (!media_user_dir_.empty()) {
            std::error_code ec;
            fs::remove(media_user_dir_ / kCardLabel, ec);
            fs::remove(media_user_dir_, ec);
        }
        if (staged_) unmount(base_ / "staging");
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // Fills `root` with the card's files.
    void fill_card(const fs::path& root) {
        for (const auto& f : kCard) {
            fs::create_directories((root / f.on_card).parent_path());
            fs::copy_file(fs::path(LUMRA_TESTDATA) / f.testdata, root / f.on_card);
        }
    }

    std::optional<nlohmann::json> report(std::string_view name) const { return driver_report(*host_, name); }

    bool wait_report(std::string_view name, std::chrono::milliseconds timeout) {
        return wait_driver_report(*host_, name, timeout);
    }

    void expect_step(std::string_view name) const { expect_driver_step(*host_, name); }

    fs::path base_, shots_, media_user_dir_;
    std::optional<fs::path> mounted_;
    bool staged_ = false;
    std::unique_ptr<Child> host_;
};

TEST_P(CardImport, CardIsListedWithThumbnailsAndCopiedByteForByte) {
    const bool mount_mode = GetParam() == CardRoute::mounted;
    if (mount_mode && !can_mount_and_move(base_))
        GTEST_SKIP() << "this machine does not let the test mount a tmpfs (needs root)";
    VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";

    const std::string user = "lumra-e2e-" + std::to_string(getpid());
    fs::path card;
    if (mount_mode) {
        // Filled while out of the watcher's sight, moved under /media/<user> once ready.
        fs::create_directories(base_ / "staging");
        ASSERT_TRUE(mount_tmpfs(base_ / "staging"));
        staged_ = true;
        fill_card(base_ / "staging");
        media_user_dir_ = fs::path("/media") / user;
        card = media_user_dir_ / kCardLabel;
        fs::create_directories(card);
    } else {
        card = base_ / kCardLabel;
        fill_card(card);
    }
    const fs::path source_root = mount_mode ? base_ / "staging" : card;

    nlohmann::json files = nlohmann::json::array(), thumb_names = nlohmann::json::array();
    std::uint64_t media_bytes = 0;
    for (const auto& f : kCard) {
        if (!f.media) continue;
        const auto size = fs::file_size(source_root / f.on_card);
        media_bytes += size;
        files.push_back({{"name", fs::path(f.on_card).filename().string()}, {"size", size}});
        if (f.thumbnail) thumb_names.push_back(fs::path(f.on_card).filename().string());
    }
    const fs::path dest = base_ / "dest";
    const fs::path not_folder = base_ / "not-a-folder.txt";
    write_text(not_folder, "a file");
    const fs::path pages = base_ / "pages";
    make_pages(pages);

    nlohmann::json config = {{"mode", mount_mode ? "mount" : "folder"},
                             {"card", card.string()},
                             {"cardName", kCardLabel},
                             {"dest", dest.string()},
                             {"notFolder", not_folder.string()},
                             {"turnedName", "canon_eos_1000d_orientation6.jpg"},
                             {"files", files},
                             {"thumbNames", thumb_names}};
    auto env = gui_environment(display.name(), (base_ / "home").string());
    env["USER"] = user;  // the media root /media/<user> is this test's own
    env["TMPDIR"] = (base_ / "home/tmp").string();
    env["LUMRA_E2E_CONFIG"] = config.dump();
    env["LUMRA_E2E_SHOTS"] = shots_.string();
    host_ = start_driven_host(pages, env);
    ASSERT_TRUE(host_->started());

    ASSERT_TRUE(wait_report("ready", 30s)) << host_->stderr_text();
    expect_step("menu-opens-import");
    expect_step("not-a-folder");
    if (mount_mode) {
        ASSERT_EQ(::mount((base_ / "staging").c_str(), card.c_str(), nullptr, MS_MOVE, nullptr), 0);
        staged_ = false;
        mounted_ = card;
    }

    ASSERT_TRUE(wait_report("copy-finished", 45s)) << host_->stderr_text();
    if (mount_mode) {
        ASSERT_TRUE(wait_report("eject-finished", 30s)) << host_->stderr_text();
        // Whatever eject could do here, the card goes: the watcher must notice.
        if (mounted_) unmount(*mounted_);
        mounted_.reset();
    }
    ASSERT_TRUE(wait_report("done", 40s)) << host_->stderr_text();

    for (const char* step : {"source-opened", "listed", "preview", "selection-buttons", "relative-destination",
                             "copied", "jpegs"})
        expect_step(step);
    if (mount_mode) {
        expect_step("eject");
        expect_step("removed");
    }

    // The copies are the card's bytes; besides them only the JPEGs made from the RAW files
    // appeared, each under its stem and each a JPEG.
    std::set<std::string> expected;
    for (const auto& f : kCard) {
        if (!f.media) continue;
        const std::string name = fs::path(f.on_card).filename().string();
        expected.insert(name);
        const fs::path copy = dest / name;
        ASSERT_TRUE(fs::is_regular_file(copy)) << name;
        const fs::path original = fs::path(LUMRA_TESTDATA) / f.testdata;
        EXPECT_TRUE(run_capture({"cmp", original.string(), copy.string()}, env)) << name << " differs";
    }
    std::set<std::string> jpeg_names;
    for (const char* stem : kRawStems) jpeg_names.insert(std::string(stem) + ".jpg");
    std::size_t made = 0;
    for (const auto& entry : fs::directory_iterator(dest)) {
        const std::string name = entry.path().filename().string();
        if (expected.contains(name)) continue;
        ASSERT_TRUE(jpeg_names.contains(name)) << "unexpected file in the destination: " << name;
        const std::string head = file_text(entry.path()).substr(0, 3);
        EXPECT_EQ(head, std::string("\xFF\xD8\xFF")) << name << " is no JPEG";
        ++made;
    }
    const auto jpegs = report("jpegs");
    ASSERT_TRUE(jpegs);
    const std::string said = (*jpegs)["detail"]["message"].value("text", "");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, std::regex("^Made (\\d+)"))) << said;
    EXPECT_EQ(std::stoul(m[1].str()), made) << said;
    EXPECT_GE(made, 1u);

    const auto copied = report("copied");
    ASSERT_TRUE(copied);
    EXPECT_EQ((*copied)["detail"]["last"]["bytesTotal"], media_bytes);

    for (const char* name : {"import-listed", "import-preview", "import-copied", "import-jpegs"})
        EXPECT_TRUE(fs::is_regular_file(shots_ / (std::string(name) + ".png"))) << name;
    std::cout << "screenshots in " << shots_.string() << " ("
              << (mount_mode ? "mounted card" : "scanned folder") << ")\n";
    if (auto eject = report("eject")) std::cout << "eject: " << (*eject)["detail"].dump() << "\n";
}

INSTANTIATE_TEST_SUITE_P(, CardImport,
                         ::testing::Values(CardRoute::mounted, CardRoute::scanned_folder),
                         [](const auto& info) {
                             return info.param == CardRoute::mounted ? "MountedCard" : "ScannedFolder";
                         });

}  // namespace
}  // namespace lumra::e2e
