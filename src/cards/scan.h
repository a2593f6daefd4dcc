// The card scan: a volume root becomes the list of CardFile records the import screen shows.
// The answer comes from one directory walk and the scan cache without opening a file; what
// the cache cannot answer comes back as placeholders for the background pre-scan, which
// completes them with build_card_file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/media_kinds.h"
#include "cards/records.h"
#include "cards/scan_cache.h"
#include "core/exif.h"

namespace lumra::cards {

// One media file found by the walk. size and modified are 0 when the file's metadata could
// not be read; modified is also 0 for times before 1970.
struct ScannedItem {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    MediaKind kind = MediaKind::Photo;
};

// The first bytes of a file (128 KiB, or up to 512 KiB when the EXIF block or its thumbnail
// reaches past them) and the EXIF block parsed from them.
struct FileHead {
    std::vector<std::uint8_t> bytes;
    std::optional<core::exif::Exif> exif;
    // When the head holds no EXIF but says where it lies (a HEIF Exif item or TIFF IFD0 past
    // it), the block read from there: for the capture time and camera, not for thumbnails,
    // whose offsets count within the head.
    std::optional<core::exif::Exif> far_exif;

    const core::exif::Exif* metadata() const {
        return exif ? &*exif : far_exif ? &*far_exif : nullptr;
    }
};

inline constexpr std::size_t kHeadSize = 128 * 1024;
inline constexpr std::size_t kLongHeadSize = 512 * 1024;

// photo, raw or video by the name's extension; none for other names, names that are not
// valid UTF-8 and names beginning with a dot (._IMG_0001.JPG is resource-fork debris).
std::optional<MediaKind> classify_media_path(const std::filesystem::path& path);
std::optional<MediaKind> classify_media_name(std::string_view name);

// Every media file under root in walk order, without following links and leaving out dot
// entries (and whatever lies in dot folders). Empty when the walk cannot start or fails.
std::vector<ScannedItem> list_card_files(const std::filesystem::path& root);

// The walk's findings with their paths in one text arena: what the scan's answer needs,
// without a path object per file.
class CardListing {
public:
    std::size_t size() const noexcept { return files_.size(); }
    bool empty() const noexcept { return files_.empty(); }
    void clear() noexcept;
    void push_back(std::string_view path, std::uint64_t size, std::uint64_t modified,
                   MediaKind kind);
    // The path's bytes as the walk joined them.
    std::string_view path(std::size_t i) const {
        return std::string_view(texts_).substr(files_[i].at, files_[i].len);
    }
    std::uint64_t file_size(std::size_t i) const { return files_[i].size; }
    std::uint64_t modified(std::size_t i) const { return files_[i].modified; }
    MediaKind kind(std::size_t i) const { return files_[i].kind; }
    // The same file as the pre-scan takes it.
    ScannedItem item(std::size_t i) const;

private:
    struct File {
        std::uint64_t size = 0;
        std::uint64_t modified = 0;
        std::uint64_t at = 0;
        std::uint32_t len = 0;
        MediaKind kind = MediaKind::Photo;
    };
    std::string texts_;
    std::vector<File> files_;
};

// The walk of list_card_files, kept as a CardListing.
CardListing list_card_paths(const std::filesystem::path& root);

struct ResolvedScan {
    std::vector<CardFile> files;      // one per item, sorted by capturedAt then name
    std::vector<ScannedItem> pending;  // for the background pre-scan, in walk order
};
// Answers each item from the scan cache when path, size and modified seconds all match, else
// with a placeholder dated from the file time (pending unless it is a video).
ResolvedScan resolve_scan_entries(ScanCache& cache, const std::filesystem::path& root,
                                  const std::vector<ScannedItem>& items);
inline ResolvedScan resolve_scan_entries(const std::filesystem::path& root,
                                         const std::vector<ScannedItem>& items) {
    return resolve_scan_entries(card_scan_cache(), root, items);
}

// The same answer for the walk's listing as JSON text (the array of CardFile records), written
// from the cache's records where they lie instead of from copies of them: the scan command's.
struct ScanAnswer {
    std::string json;
    std::vector<ScannedItem> pending;
};
ScanAnswer resolve_listing_answer(ScanCache& cache, const std::filesystem::path& root,
                                  const CardListing& files);
inline ScanAnswer resolve_listing_answer(const std::filesystem::path& root,
                                         const CardListing& files) {
    return resolve_listing_answer(card_scan_cache(), root, files);
}

// The finished record of one file from its head, of a photo only as much as settles its EXIF;
// stores the embedded thumbnail in the thumbnail cache on the way. Takes no lock; safe on
// several threads at once.
CardFile build_card_file(const std::filesystem::path& root, const ScannedItem& item);

// None when the file cannot be opened or read. The kind (from the name) decides how far a
// head may need to go: a RAW file's is also searched for embedded JPEGs.
std::optional<FileHead> read_file_head(const std::filesystem::path& path);
// The head rules applied to bytes already in memory (a whole file read for decoding); none
// for the kind reads as a RAW file would.
FileHead head_from_bytes(std::span<const std::uint8_t> bytes,
                         std::optional<MediaKind> kind = std::nullopt);

// DateTimeOriginal as time-stamp text, the camera's clock unchanged; none without one.
std::optional<std::string> exif_capture_time(const core::exif::Exif& exif);
// The file's modification time in UTC as time-stamp text; none before 1970 or on failure.
std::optional<std::string> file_time_capture(const std::filesystem::path& path);

// The upper-cased stem that the files of one shot share (IMG_0042.CR3, IMG_0042.JPG).
std::string pair_key(std::string_view name);
// The file's folder relative to root, "/"-separated; "" in the root or outside it.
std::string card_folder(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace lumra::cards
