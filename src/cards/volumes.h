// The drives card import can offer: the platform's backend lists mounted volumes, identifies
// them and ejects them; summarize_volume describes one from the walk's items. The backend is
// injected at start-up (the desktop shell gives the Linux one); until then none is listed.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cards/records.h"
#include "cards/scan.h"

namespace lumra::cards {

// One mounted volume that may be a card.
struct VolumeCandidate {
    std::filesystem::path root;  // the mount point
    std::string name;            // the filesystem label, else the mount point's last component
};

// What goes into CardVolume: a stable id (the filesystem UUID, else a fallback) and whether
// the system reports the medium as removable.
struct VolumeIdentity {
    std::string volumeId;
    bool removable = false;
};

class VolumeBackend {
public:
    virtual ~VolumeBackend() = default;
    // Mounted volumes that may hold a card, never the system drive; asked afresh each call.
    virtual std::vector<VolumeCandidate> list() = 0;
    // The identity of the volume holding `root` (a mount point or a folder on it); volumeId
    // is `fallback` when the system gives none.
    virtual VolumeIdentity identify(const std::filesystem::path& root,
                                    std::string_view fallback) = 0;
    // Unmounts the volume holding `root`, then powers its drive off where it can be; the
    // error is the system's own text.
    virtual std::expected<void, std::string> eject(const std::filesystem::path& root) = 0;
};

// The process-wide backend; a backend that lists nothing until one is set. Shared so that a
// caller's backend outlives a replacement made meanwhile.
std::shared_ptr<VolumeBackend> volume_backend();
void set_volume_backend(std::unique_ptr<VolumeBackend> backend);

// Counts and bytes of every item by kind, and the first and last shot from the EXIF dates of
// a sample of at most about 21 photo and RAW files (videos are never sampled). Never fails.
CardVolume summarize_volume(const std::filesystem::path& root, std::string name,
                            std::string volume_id, bool removable,
                            const std::vector<ScannedItem>& items);

// The positions summarize_volume samples among n photo and RAW files: 0, every (n / 20)-th
// (or every one below 20) after it, then the last once more.
std::vector<std::size_t> shot_sample_positions(std::size_t n);

}  // namespace lumra::cards
