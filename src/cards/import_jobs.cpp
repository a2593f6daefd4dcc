#include "cards/import_jobs.h"

#include <optional>
#include <system_error>
#include <thread>

#include "cards/scan.h"
#include "cards/volumes.h"
#include "core/files.h"

namespace lumra::cards {

namespace fs = std::filesystem;

std::expected<std::string, std::string> scan_volume_job(ScanUpdateSink sink, const std::string& root) {
    if (!core::is_folder(root)) return std::unexpected(std::string("The card or drive is no longer connected"));
    // The card's cache file is read while the card is walked: the two take about as long, and
    // the lookups below need both.
    std::optional<std::jthread> preload;
    try {
        preload.emplace([&root] {
            try {
                ScanCache& cache = card_scan_cache();
                std::lock_guard lock(cache.mutex);
                load_scan_cache(cache, root);
            } catch (const std::exception&) {
                // The lookups load it again themselves.
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: the lookups read the file after the walk.
    }
    const auto files = list_card_paths(root);
    preload.reset();  // joins
    auto resolved = resolve_listing_answer(root, files);
    start_prescan(std::move(sink), root, std::move(resolved.pending));
    return std::move(resolved.json);
}

std::expected<CardVolume, std::string> describe_volume_job(const std::string& folder) {
    if (!core::is_folder(folder)) return std::unexpected("'" + folder + "' is not a folder");
    const fs::path path = fs::path(folder);
    // A trailing separator leaves an empty last component; the name is the folder's own.
    const fs::path last = path.has_filename() ? path.filename() : path.parent_path().filename();
    std::string label = core::path_to_text(last);
    if (label.empty()) label = folder;
    const auto items = list_card_files(path);
    const VolumeIdentity identity = volume_backend()->identify(path, label);
    return summarize_volume(path, label, identity.volumeId, identity.removable, items);
}

std::optional<CardImage> card_preview_job(const std::string& path) {
    const auto kind = classify_media_path(path);
    if (!kind) return std::nullopt;
    auto image = decode_and_shrink(path, *kind, kPreviewBox);
    if (!image) {
        if (auto head = read_file_head(path)) image = embedded_thumbnail(*kind, *head);
    }
    if (!image) return std::nullopt;
    return thumbnail_data_url(*image);
}

std::optional<ThumbImage> cached_thumbnail_job(const std::string& path) { return read_cached_thumb(path); }

std::optional<CardImage> make_thumbnail_job(const std::string& path) {
    const auto kind = classify_media_path(path);
    if (!kind) return std::nullopt;
    std::optional<ThumbImage> image;
    if (*kind != MediaKind::Video) {
        if (auto head = read_file_head(path)) image = embedded_thumbnail(*kind, *head);
    }
    if (!image) image = decode_and_shrink(path, *kind, kThumbBox);
    if (!image) return std::nullopt;
    write_cached_thumb(path, *image);
    return thumbnail_data_url(*image);
}

}  // namespace lumra::cards
