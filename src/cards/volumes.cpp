/*
 * Holds the drive backend shared by the whole process and builds a CardVolume from a list of
 * scanned files. The backend sits in a slot guarded by one mutex; callers get their own shared
 * reference and then work outside the lock. The summary counts kinds and bytes over the whole
 * list, but opens just a sample of stills to find the shooting dates.
 */
#include "cards/volumes.h"

#include <algorithm>
#include <mutex>

#include "core/files.h"

namespace lumra::cards {

namespace fs = std::filesystem;

namespace {

class NoVolumes final : public VolumeBackend {
public:
    std::vector<VolumeCandidate> list() override { return {}; }
    VolumeIdentity identify(const fs::path&, std::string_view fallback) override {
        return {std::string(fallback), false};
    }
    std::expected<void, std::string> eject(const fs::path&) override {
        return std::unexpected(std::string("Ejecting drives isn't available here"));
    }
};

std::mutex backend_mutex;
std::shared_ptr<VolumeBackend>& backend_slot() {
    static std::shared_ptr<VolumeBackend> slot = std::make_shared<NoVolumes>();
    return slot;
}

}  // namespace

std::shared_ptr<VolumeBackend> volume_backend() {
    std::lock_guard lock(backend_mutex);
    return backend_slot();
}

void set_volume_backend(std::unique_ptr<VolumeBackend> backend) {
    // Ignoring null keeps the slot filled at all times, so callers may dereference what
    // volume_backend returns.
    if (!backend) return;
    std::lock_guard lock(backend_mutex);
    backend_slot() = std::move(backend);
}

std::vector<std::size_t> shot_sample_positions(std::size_t n) {
    std::vector<std::size_t> out;
    if (n == 0) return out;
    // For n = 100 the step is 5: 0, 5 up to 95, then 99. A single file gives 0 twice; the repeat
    // just reads it again.
    const std::size_t step = n >= 20 ? n / 20 : 1;
    for (std::size_t i = 0; i < n; i += step) out.push_back(i);
    out.push_back(n - 1);
    return out;
}

CardVolume summarize_volume(const fs::path& root, std::string name, std::string volume_id,
                            bool removable, const std::vector<ScannedItem>& items) {
    CardVolume v;
    v.volumeId = std::move(volume_id);
    v.name = std::move(name);
    v.path = core::path_to_text(root);
    v.removable = removable;
    std::vector<const fs::path*> stills;
    for (const ScannedItem& item : items) {
        v.bytes += item.size;
        switch (item.kind) {
        case MediaKind::Video: ++v.videos; break;
        case MediaKind::Raw: ++v.raws; stills.push_back(&item.path); break;
        case MediaKind::Photo: ++v.photos; stills.push_back(&item.path); break;
        }
    }
    std::vector<std::string> shots;
    for (const std::size_t i : shot_sample_positions(stills.size())) {
        const auto head = read_file_head(*stills[i]);
        const core::exif::Exif* meta = head ? head->metadata() : nullptr;
        // A file with an unreadable head or no EXIF is left out of the dates but stays in the
        // counts.
        if (meta == nullptr) continue;
        if (auto when = exif_capture_time(*meta)) shots.push_back(std::move(*when));
    }
    if (!shots.empty()) {
        std::sort(shots.begin(), shots.end());
        v.firstShot = shots.front();
        v.lastShot = shots.back();
    }
    return v;
}

}  // namespace lumra::cards
