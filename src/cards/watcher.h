// The card watcher: every 2 seconds it looks at the mounted volumes, announces new cards that
// hold media, pre-scans removable ones, and reports announced cards that went away.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "cards/prescan.h"
#include "cards/records.h"
#include "cards/volumes.h"

namespace lumra::cards {

enum class CardTest { yes, no, failed };

// Whether a volume looks like a camera card: no backup disk, and a camera folder or enough
// media files (1 on a removable volume, 20 otherwise) within 6 levels and 20,000 entries.
CardTest looks_like_card(const std::filesystem::path& root, bool removable);

struct WatcherSinks {
    std::function<void(const CardVolume&)> detected;
    std::function<void(const CardRemoved&)> removed;
    ScanUpdateSink scan_update;
};

// Volume roots judged so far: with the volume id when judged a card, none when not.
using KnownVolumes = std::map<std::filesystem::path, std::optional<std::string>>;

// One pass over the backend's volumes.
void watch_pass(VolumeBackend& backend, KnownVolumes& known, const WatcherSinks& sinks);

// The removal step of a pass: forgets volumes missing from `current`, reporting the cards.
void check_removed_cards(KnownVolumes& known, const std::vector<VolumeCandidate>& current,
                         const WatcherSinks& sinks);

// Starts the watcher thread, which runs a pass every 2 seconds for the life of the process.
void start_card_watcher(WatcherSinks sinks);

}  // namespace lumra::cards
