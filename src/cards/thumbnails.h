// Card thumbnails from the smallest source that serves: the EXIF thumbnail, else a small JPEG
// the RAW file carries, else (for photos, on demand) the decoded image. Finished thumbnails
// are kept in the private "lumra-card-thumbs" folder under a name made from the file's path,
// size and modification time, written once and pruned after 30 days.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "cards/media_kinds.h"
#include "cards/records.h"
#include "cards/scan.h"
#include "core/exif.h"

namespace lumra::cards {

// A complete image file and the EXIF orientation (1..8, 1 when unknown) the interface applies.
struct ThumbImage {
    std::vector<std::uint8_t> bytes;
    std::uint32_t orientation = 1;
    bool png = false;  // always false for what is made here; kept by the cache format
};

inline constexpr std::uint32_t kThumbBox = 240;
inline constexpr std::uint32_t kPreviewBox = 1600;

// IFD0's Orientation (BYTE, SHORT or LONG); 1 when absent or outside 1..8.
std::uint32_t exif_orientation(const core::exif::Exif& exif);

// The cache file for a file as it is now; none when its metadata cannot be read, its time is
// before 1970 or the private folder is unusable.
std::optional<std::filesystem::path> thumb_cache_path(const std::filesystem::path& file);
// The same for a file whose size and modification seconds are already known.
std::optional<std::filesystem::path> thumb_cache_path(const std::filesystem::path& file,
                                                      std::uint64_t size, std::int64_t mtime);

// True when the thumbnail of the file with this size and time is cached already.
bool cached_thumb_exists(const std::filesystem::path& file, std::uint64_t size,
                         std::int64_t mtime);

// The cached thumbnail, or none (no file, unreadable, or two bytes or fewer).
std::optional<ThumbImage> read_cached_thumb(const std::filesystem::path& file);

// Stores the thumbnail unless its cache file exists already. The bytes go to a temporary name
// of this write alone and are moved onto the final name only if that is still free, so a
// reader sees no file or a whole one and two writers leave one whole file. Failures are silent.
void write_cached_thumb(const std::filesystem::path& file, const ThumbImage& image);
void write_cached_thumb(const std::filesystem::path& file, std::uint64_t size, std::int64_t mtime,
                        const ThumbImage& image);

// The EXIF thumbnail when it lies whole within the head; for RAW files, else the smallest
// embedded JPEG whose longer side is at least 120 pixels (as it is up to 480 pixels, else
// re-encoded to fit 240 x 240). None otherwise.
std::optional<ThumbImage> embedded_thumbnail(MediaKind kind, std::span<const std::uint8_t> head,
                                             const std::optional<core::exif::Exif>& exif);
inline std::optional<ThumbImage> embedded_thumbnail(MediaKind kind, const FileHead& head) {
    return embedded_thumbnail(kind, head.bytes, head.exif);
}
// False when embedded_thumbnail surely gives none: a photo whose EXIF thumbnail is missing or
// does not lie within the head. Spares the thumbnail-cache lookup of photos that have none.
bool may_embed_thumbnail(MediaKind kind, std::span<const std::uint8_t> head,
                         const std::optional<core::exif::Exif>& exif);

// Photos only: decodes the file (format by content) at the smallest DCT scale that still
// covers the box, fits it into box x box (small images are enlarged) by area averaging and
// encodes a JPEG of quality 70. None for other kinds and undecodable files.
std::optional<ThumbImage> decode_and_shrink(const std::filesystem::path& file, MediaKind kind,
                                            std::uint32_t box);

// "data:image/jpeg;base64,..." (or image/png) and the orientation.
CardImage thumbnail_data_url(const ThumbImage& image);

// Deletes every file in the cache folder more than 30 days old (thumbnails, scan caches and
// left-over temporary files alike). Errors are ignored.
void prune_card_thumbs();
void prune_card_thumbs(const std::filesystem::path& folder,
                       std::chrono::system_clock::time_point now);

}  // namespace lumra::cards
