// Card import around the copy: the background pre-scan, the card test and the watcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cards/import_jobs.h"
#include "cards/import_state.h"
#include "cards/prescan.h"
#include "cards/watcher.h"
#include "scoped_env.h"

namespace lumra::cards {
namespace {

namespace fs = std::filesystem;

// Every test gets its own private temporary base, so scan caches never leak between runs.
class CardImport : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs going on side by side apart, and the test name does the
        // same for tests within one process.
        root_ = fs::path(::testing::TempDir()) / ("lumra-import-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "tmp");
        // The temporary folder is redirected into root_, so it goes away with the rest of the
        // tree. The optional lets SetUp begin the override and TearDown end it before the folder
        // is deleted.
        tmpdir_.emplace("TMPDIR", (root_ / "tmp").c_str());
    }
    void TearDown() override {
        tmpdir_.reset();
        fs::remove_all(root_);
    }

    // The content is just a run of the letter x, so whatever the tests count as a photo is
    // recognised without valid image data.
    void touch(const fs::path& rel, std::size_t size = 10) {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    }
    std::vector<ScannedItem> items_of(const fs::path& card) { return list_card_files(card); }

    fs::path root_;
    std::optional<lumra::test::ScopedEnv> tmpdir_;
};

// 100 files split into batches of 48, 48 and 4, and done is a running total: 48, 96, 100.
TEST_F(CardImport, PrescanSendsBatchesOf48InListOrderAndFillsTheCache) {
    for (int i = 0; i < 100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "card/DCIM/IMG_%04d.JPG", i);
        touch(name);
    }
    const fs::path card = root_ / "card";
    auto items = items_of(card);
    ASSERT_EQ(items.size(), 100u);
    std::vector<ScanUpdate> updates;
    // This runs the pre-scan directly instead of through start_prescan, so the updates are
    // complete when the call returns and need no waiting.
    run_prescan([&](const ScanUpdate& u) { updates.push_back(u); }, card, items);
    ASSERT_EQ(updates.size(), 3u);
    const std::uint64_t done[] = {48, 96, 100};
    const std::size_t sizes[] = {48, 48, 4};
    // The index runs on across the batches, so the three file lists joined together must equal the
    // original list, with nothing skipped or repeated.
    std::size_t at = 0;
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(updates[b].done, done[b]);
        EXPECT_EQ(updates[b].total, 100u);
        ASSERT_EQ(updates[b].files.size(), sizes[b]);
        for (const auto& f : updates[b].files) {
            EXPECT_EQ(f.path, items[at++].path.string());
            EXPECT_FALSE(f.pending);
        }
    }
    // The next scan of the unchanged card is answered from the cache alone.
    auto again = resolve_scan_entries(card, items);
    // pending would name files that still need describing. It is empty only if the run above
    // stored an entry for each of the 100 files.
    EXPECT_TRUE(again.pending.empty());
    EXPECT_EQ(again.files.size(), 100u);
}

TEST_F(CardImport, ParallelBuildKeepsBatchOrderForEveryChunkSize) {
    for (int i = 0; i < 5; ++i) touch("card/DCIM/IMG_" + std::to_string(i) + ".JPG");
    const auto items = items_of(root_ / "card");
    // Five items cover the shapes of a split: single items, an uneven 2+2+1 and 3+2, one exact
    // chunk, and a chunk size larger than the list. The result must line up with the input by
    // index in each case.
    for (std::size_t chunk : {1u, 2u, 3u, 5u, 8u}) {
        auto results = build_card_files_parallel(items, chunk, root_ / "card");
        ASSERT_EQ(results.size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(results[i].file.path, items[i].path.string());
    }
}

TEST_F(CardImport, OnePrescanPerRootAtATime) {
    touch("card/DCIM/A.JPG");
    const fs::path card = root_ / "card";
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int calls = 0;
    // The callback holds the first pre-scan inside its only update until release is set. The root
    // therefore stays busy while the other starts are tried.
    auto slow = [&](const ScanUpdate&) {
        std::unique_lock lock(m);
        ++calls;
        cv.wait(lock, [&] { return release; });
    };
    start_prescan(slow, card, items_of(card));
    start_prescan(slow, card / "", items_of(card));  // the same root with a trailing separator
    // An empty list for a busy root must not disturb the running pre-scan either.
    start_prescan(slow, card, {});
    while (running_prescans().empty()) std::this_thread::yield();
    {
        // The flag changes under the same mutex the waiting callback checks it with, so the
        // wake-up cannot slip in between its check and its wait.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    while (!running_prescans().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One file makes one update, so a second accepted pre-scan of that file would have raised this
    // to 2. The wait above also keeps the locals used by the callback alive until it has returned.
    EXPECT_EQ(calls, 1);
}

TEST_F(CardImport, LooksLikeCard) {
    struct Case {
        std::string label;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        bool removable;
        CardTest answer;
    };
    std::vector<std::string> nineteen, twenty, deep;
    // 19 and 20 photos sit on either side of the limit for a fixed disk. A removable one needs
    // just a single photo.
    for (int i = 0; i < 19; ++i) nineteen.push_back("photos/IMG_" + std::to_string(i) + ".JPG");
    twenty = nineteen;
    twenty.push_back("photos/IMG_19.JPG");
    // The rules are tried against each other. A camera folder is enough even when empty, but a
    // backup marker beats it. Photos in dot folders or with a ._ prefix do not count. Depth
    // includes the file itself: five folders and the photo make 6 levels and are found, six
    // folders make 7 and are not.
    const std::vector<Case> cases = {
        {"camera folder", {}, {"DCIM"}, false, CardTest::yes},
        {"video folder", {}, {"PRIVATE/M4ROOT"}, false, CardTest::yes},
        {"backup disk", {"DCIM/IMG_1.JPG"}, {"Backups.backupdb"}, true, CardTest::no},
        {"time machine", {".timemachine"}, {"DCIM"}, true, CardTest::no},
        {"stick with one photo", {"trip/day1/IMG_1.JPG"}, {}, true, CardTest::yes},
        {"fixed disk, 19 photos", nineteen, {}, false, CardTest::no},
        {"fixed disk, 20 photos", twenty, {}, false, CardTest::yes},
        {"photo in a dot folder", {".hidden/IMG_1.JPG", "._IMG_2.JPG"}, {}, true, CardTest::no},
        {"photo 7 levels down", {"a/b/c/d/e/f/IMG_1.JPG"}, {}, true, CardTest::no},
        {"photo 6 levels down", {"a/b/c/d/e/IMG_1.JPG"}, {}, true, CardTest::yes},
        {"no media", {"notes.txt"}, {}, true, CardTest::no},
    };
    for (const auto& c : cases) {
        const fs::path vol = root_ / "vol";
        // The same path serves all cases, so it is emptied first; a DCIM folder from an earlier
        // case would decide the later ones.
        fs::remove_all(vol);
        fs::create_directories(vol);
        for (const auto& d : c.folders) fs::create_directories(vol / d);
        for (const auto& f : c.files) touch(fs::path("vol") / f);
        EXPECT_EQ(looks_like_card(vol, c.removable), c.answer) << c.label;
    }
}

class FakeBackend : public VolumeBackend {
public:
    std::vector<VolumeCandidate> volumes;
    std::map<fs::path, VolumeIdentity> ids;
    std::vector<VolumeCandidate> list() override { return volumes; }
    // A root without an entry in ids answers with the fallback text it was given and false as the
    // second field. That field is true in the test that expects a pre-scan for a removable card.
    VolumeIdentity identify(const fs::path& root, std::string_view fallback) override {
        auto it = ids.find(root);
        return it == ids.end() ? VolumeIdentity{std::string(fallback), false} : it->second;
    }
    std::expected<void, std::string> eject(const fs::path&) override { return {}; }
};

TEST_F(CardImport, WatcherAnnouncesCardsWithMediaAndTheirRemoval) {
    touch("sd/DCIM/100/IMG_1.JPG");
    fs::create_directories(root_ / "empty/DCIM");
    touch("usb/notes.txt");
    FakeBackend backend;
    backend.volumes = {{root_ / "sd", "SD"}, {root_ / "empty", "EMPTY"}, {root_ / "usb", "USB"}};
    backend.ids[root_ / "sd"] = {"1234-ABCD", false};
    backend.ids[root_ / "empty"] = {"EMPTY-ID", false};
    // The list of detected cards is shared by the process, so entries left by other tests would
    // show up in the snapshots below.
    for (const auto& v : detected_cards_snapshot()) remove_detected_card(v.volumeId);

    std::vector<std::string> events;
    WatcherSinks sinks{[&](const CardVolume& v) { events.push_back("detected " + v.volumeId); },
                       [&](const CardRemoved& r) { events.push_back("removed " + r.volumeId); },
                       [&](const ScanUpdate&) { events.push_back("scan-update"); }};
    KnownVolumes known;
    watch_pass(backend, known, sinks);
    // Only the volume with a photo is announced. The one with an empty DCIM folder and the one
    // with a text file stay silent.
    EXPECT_EQ(events, std::vector<std::string>{"detected 1234-ABCD"});
    ASSERT_EQ(detected_cards_snapshot().size(), 1u);
    EXPECT_EQ(detected_cards_snapshot()[0].photos, 1u);
    // Volumes that were not announced are remembered as well, so later passes can tell them from
    // new ones.
    EXPECT_EQ(known.size(), 3u);

    // Nothing new: a second pass is silent.
    watch_pass(backend, known, sinks);
    EXPECT_EQ(events.size(), 1u);

    // All three go away: the announced card and the empty one report, the plain disk does not.
    backend.volumes.clear();
    watch_pass(backend, known, sinks);
    // The order of the two removals is left open, so only the entries after the first are sorted.
    // The detection stays in front and is still checked by position.
    std::ranges::sort(events.begin() + 1, events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"detected 1234-ABCD", "removed 1234-ABCD", "removed EMPTY-ID"}));
    EXPECT_TRUE(detected_cards_snapshot().empty());
    EXPECT_TRUE(known.empty());
}

// A volume whose identity or listing throws is skipped for this pass; the others are judged
// and the removals still reported.
TEST_F(CardImport, WatcherGoesOnPastAVolumeThatThrows) {
    touch("sd/DCIM/100/IMG_1.JPG");
    touch("old/DCIM/100/IMG_1.JPG");
    // Only the root stored in bad throws; all others go on to the plain fake. Changing bad between
    // passes makes the volume fail or recover.
    struct Throwing : FakeBackend {
        fs::path bad;
        VolumeIdentity identify(const fs::path& root, std::string_view fallback) override {
            if (root == bad) throw std::runtime_error("no answer");
            return FakeBackend::identify(root, fallback);
        }
    } backend;
    backend.bad = root_ / "broken";
    touch("broken/DCIM/100/IMG_2.JPG");
    backend.volumes = {{root_ / "old", "OLD"}};
    backend.ids[root_ / "old"] = {"OLD-ID", false};
    backend.ids[root_ / "sd"] = {"SD-ID", false};
    for (const auto& v : detected_cards_snapshot())
        remove_detected_card(v.volumeId);
    std::vector<std::string> events;
    WatcherSinks sinks{[&](const CardVolume& v) { events.push_back("detected " + v.volumeId); },
                       [&](const CardRemoved& r) { events.push_back("removed " + r.volumeId); },
                       [&](const ScanUpdate&) {}};
    KnownVolumes known;
    watch_pass(backend, known, sinks);
    ASSERT_EQ(events, std::vector<std::string>{"detected OLD-ID"});

    // The failing volume is listed first, so SD-ID can only be announced if the pass goes on after
    // the exception. The old card disappears in the same pass, which shows that removals are still
    // handled too.
    backend.volumes = {{root_ / "broken", "BROKEN"}, {root_ / "sd", "SD"}};
    EXPECT_NO_THROW(watch_pass(backend, known, sinks));
    EXPECT_EQ(events,
              (std::vector<std::string>{"detected OLD-ID", "detected SD-ID", "removed OLD-ID"}));
    EXPECT_FALSE(known.contains(root_ / "broken")); // judged again next pass

    // No root equals an empty path, so the volume now answers. It has no entry in ids and is
    // announced under the fallback, BROKEN.
    backend.bad.clear();
    watch_pass(backend, known, sinks);
    EXPECT_EQ(events.back(), "detected BROKEN");
    for (const auto& v : detected_cards_snapshot())
        remove_detected_card(v.volumeId);
}

// When no thread can be started the pre-scan's root is released, so a later pass can start
// one. Run in a child whose address space is capped so the thread's stack cannot be mapped.
TEST_F(CardImport, PrescanThatCannotStartReleasesItsRoot) {
    touch("card/DCIM/A.JPG");
    const fs::path card = root_ / "card";
    // Listed before the fork, so the child can call start_prescan without reading the card first.
    auto items = items_of(card);
    ASSERT_EQ(items.size(), 1u);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The exit code carries the result to the parent: 0 when the root was released, 1 when it
        // is still marked as running, 3 when no exception came.
        int code = 3; // the thread started after all: the cap did not bite here
        try {
            // Room for small allocations, none for a thread stack.
            std::ifstream status("/proc/self/status");
            std::string line;
            rlim_t used = 0;
            // The line gives the size in kB after a seven-character label. stoull skips the blanks
            // and stops at the unit, so a value of 20000 becomes 20480000 bytes.
            while (std::getline(status, line))
                if (line.starts_with("VmSize:")) used = std::stoull(line.substr(7)) * 1024;
            rlimit cap{};
            ::getrlimit(RLIMIT_AS, &cap);
            // Only the soft limit changes, to 1 MiB above what is in use now. The usual Linux
            // thread stack is several times larger, so mapping one should fail while small
            // allocations still work.
            cap.rlim_cur = used + 1024 * 1024;
            ::setrlimit(RLIMIT_AS, &cap);
            start_prescan([](const ScanUpdate&) {}, card, items);
        } catch (const std::exception&) {
            code = running_prescans().empty() ? 0 : 1;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // No failure means that the condition under test never arose, which says nothing about the
    // release of the root, so the test is skipped rather than failed.
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "thread creation did not fail under the cap";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A removable card is announced first, then its pre-scan streams what it found.
TEST_F(CardImport, WatcherPrescansARemovableCardAfterAnnouncingIt) {
    touch("sd/DCIM/100/IMG_1.JPG");
    touch("sd/DCIM/100/IMG_2.JPG");
    FakeBackend backend;
    backend.volumes = {{root_ / "sd", "SD"}};
    backend.ids[root_ / "sd"] = {"SD-ID", true};
    for (const auto& v : detected_cards_snapshot())
        remove_detected_card(v.volumeId);
    std::mutex m;
    std::vector<std::string> events;
    // The scan updates come from the pre-scan's own thread while the test thread may be reading
    // the list, so each access takes the lock.
    auto note = [&](std::string e) {
        std::lock_guard lock(m);
        events.push_back(std::move(e));
    };
    WatcherSinks sinks{[&](const CardVolume& v) { note("detected " + v.volumeId); },
                       [&](const CardRemoved& r) { note("removed " + r.volumeId); },
                       [&](const ScanUpdate& u) { note("scan-update " + std::to_string(u.done)); }};
    KnownVolumes known;
    watch_pass(backend, known, sinks);
    // The wait is capped at 5000 rounds of a millisecond, so a pre-scan that never reports ends in
    // a failed comparison, not a hang.
    for (int i = 0; i < 5000; ++i) {
        {
            std::lock_guard lock(m);
            // Waiting for the pre-scan to end as well, not just for two events, gives a surplus
            // update the chance to appear before the lists are compared.
            if (events.size() >= 2 && running_prescans().empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(m);
    // Two photos fit in one batch, so there is a single update and its running total is 2.
    EXPECT_EQ(events, (std::vector<std::string>{"detected SD-ID", "scan-update 2"}));
    for (const auto& v : detected_cards_snapshot())
        remove_detected_card(v.volumeId);
}

// A card pulled out during its pre-scan: the batches stop, what was learnt is saved and the
// root is free again.
TEST_F(CardImport, PrescanStopsWhenTheCardGoesAway) {
    // 60 files make two batches, 48 and 12, so there is still work left when the first update
    // arrives.
    for (int i = 0; i < 60; ++i)
        touch("gone/DCIM/IMG_" + std::to_string(i) + ".JPG");
    const fs::path card = root_ / "gone";
    auto items = items_of(card);
    ASSERT_EQ(items.size(), 60u);
    std::atomic<int> updates = 0;
    start_prescan(
        [&](const ScanUpdate&) {
            ++updates;
            // The card vanishes inside the first callback, before the second batch is sent. The
            // count of exactly one update below depends on this.
            fs::remove_all(card);
        },
        card, items);
    for (int i = 0; i < 5000 && !running_prescans().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(running_prescans().empty());
    EXPECT_EQ(updates.load(), 1);
    // The card folder no longer exists at this point, so the cache must lie outside it and its
    // path must still be computable from the root alone.
    const auto saved = scan_cache_path(card);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(fs::exists(*saved));
}

TEST_F(CardImport, ScanAndDescribeRefuseWhatIsNoFolder) {
    touch("file.JPG");
    const std::string file = (root_ / "file.JPG").string();
    EXPECT_EQ(scan_volume_job({}, file).error(), "The card or drive is no longer connected");
    EXPECT_EQ(scan_volume_job({}, (root_ / "gone").string()).error(), "The card or drive is no longer connected");
    EXPECT_EQ(describe_volume_job(file).error(), "'" + file + "' is not a folder");
    // The refused scans must not leave a pre-scan running for a path that is not a folder.
    EXPECT_TRUE(running_prescans().empty());

    // The folder name is full of characters that mean something to a shell. It has to come through
    // as plain text, and the one photo inside must be found.
    touch("card; rm -rf x $(y)/DCIM/IMG_1.JPG");
    // The trailing slash must not turn the last path component, from which the name is taken, into
    // an empty one.
    auto volume = describe_volume_job((root_ / "card; rm -rf x $(y)").string() + "/");
    ASSERT_TRUE(volume) << volume.error();
    EXPECT_EQ(volume->name, "card; rm -rf x $(y)");
    EXPECT_EQ(volume->photos, 1u);
    EXPECT_FALSE(card_preview_job(file + ".txt"));
}

}  // namespace
}  // namespace lumra::cards
