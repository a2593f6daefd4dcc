/*
 * Polls the mounted volumes from one detached thread and tells the sinks about cards that come and
 * go. Each pass lists the volumes once, judges those absent from the KnownVolumes map, then
 * compares the map with the same list to find removals. The map carries the verdicts between
 * passes: an entry stops a volume from being judged again, and a volume left out of it gets
 * another try. Exceptions are caught per volume and per pass, so the loop goes on.
 */
#include "cards/watcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "cards/import_state.h"
#include "cards/scan.h"
#include "core/files.h"

namespace lumra::cards {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 6;
constexpr std::size_t kMaxEntries = 20000;

// Counts media files below root, depth first, until `limit` or the entry cap.
bool has_media_files(const fs::path& root, std::size_t limit) {
    std::size_t seen = 1;  // the root itself
    std::size_t found = 0;
    std::vector<std::pair<fs::path, int>> folders{{root, 0}};
    while (!folders.empty()) {
        auto [dir, depth] = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const auto& entry = *it;
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) continue;
            std::error_code sec;
            const auto status = entry.symlink_status(sec);
            if (sec) continue;
            // The cap counts folders and links too, but not dot names, and ends the search with
            // false even when some media was found below the limit.
            if (++seen > kMaxEntries) return false;
            if (fs::is_directory(status)) {
                // The root has depth 0, so folders down to depth 5 are opened and files six levels
                // down still count.
                if (depth + 1 < kMaxDepth) folders.emplace_back(entry.path(), depth + 1);
                continue;
            }
            if (fs::is_symlink(status)) continue;
            if (classify_media_name(name) && ++found >= limit) return true;
        }
    }
    return false;
}

}  // namespace

CardTest looks_like_card(const fs::path& root, bool removable) {
    try {
        // Backup markers come first, so a backup disk with a DCIM folder is still refused.
        if (core::entry_exists(root / "Backups.backupdb") || core::entry_exists(root / ".timemachine")) return CardTest::no;
        for (const char* camera : {"DCIM", "PRIVATE/M4ROOT", "PRIVATE/AVCHD", "CLIP", "MP_ROOT"})
            if (core::is_folder(root / camera)) return CardTest::yes;
        return has_media_files(root, removable ? 1 : 20) ? CardTest::yes : CardTest::no;
    } catch (const std::exception&) {
        return CardTest::failed;
    }
}

void check_removed_cards(KnownVolumes& known, const std::vector<VolumeCandidate>& current, const WatcherSinks& sinks) {
    for (auto it = known.begin(); it != known.end();) {
        const bool present =
            std::ranges::any_of(current, [&](const VolumeCandidate& c) { return core::same_path(c.root, it->first); });
        if (present) {
            ++it;
            continue;
        }
        if (it->second) {
            remove_detected_card(*it->second);
            if (sinks.removed) sinks.removed(CardRemoved{*it->second});
        }
        // erase gives the next iterator; the old one is invalid from here.
        it = known.erase(it);
    }
}

namespace {

void judge_volume(VolumeBackend& backend, KnownVolumes& known, const WatcherSinks& sinks,
                  const VolumeCandidate& v) {
    const VolumeIdentity identity = backend.identify(v.root, v.name);
    const CardTest test = looks_like_card(v.root, identity.removable);
    if (test == CardTest::failed) return; // judged again next pass
    if (test == CardTest::no) {
        // An entry without an id keeps the volume from being judged again until it leaves the
        // list; its removal is not reported.
        known.emplace(v.root, std::nullopt);
        return;
    }
    std::vector<ScannedItem> items;
    try {
        items = list_card_files(v.root);
    } catch (const std::exception&) {
        // Not entered in the map, so the next pass tries the volume again.
        return;
    }
    CardVolume card =
        summarize_volume(v.root, v.name, identity.volumeId, identity.removable, items);
    // Entered before the card is announced, so an exception from a sink does not make the next
    // pass announce it a second time.
    known.emplace(v.root, identity.volumeId);
    if (card.photos + card.raws + card.videos == 0) return;
    add_detected_card(card);
    if (sinks.detected) sinks.detected(card);
    if (identity.removable) {
        auto resolved = resolve_scan_entries(v.root, items);
        start_prescan(sinks.scan_update, v.root, std::move(resolved.pending));
    }
}

} // namespace

void watch_pass(VolumeBackend& backend, KnownVolumes& known, const WatcherSinks& sinks) {
    const std::vector<VolumeCandidate> volumes = backend.list();
    for (const auto& v : volumes) {
        if (std::ranges::any_of(known, [&](const auto& k) { return core::same_path(k.first, v.root); })) continue;
        // One volume that cannot be judged leaves the others, and the removals, to go on.
        try {
            judge_volume(backend, known, sinks, v);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[card_watcher] %s: %s\n", core::path_to_text(v.root).c_str(),
                         e.what());
        }
    }
    check_removed_cards(known, volumes, sinks);
}

void start_card_watcher(WatcherSinks sinks) {
    std::thread([sinks = std::move(sinks)] {
        KnownVolumes known;
        for (;;) {
            try {
                // The temporary shared_ptr lives to the end of the call, so a backend replaced
                // meanwhile stays alive for this pass.
                watch_pass(*volume_backend(), known, sinks);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[card_watcher] pass failed: %s\n", e.what());
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
    }).detach();
}

}  // namespace lumra::cards
