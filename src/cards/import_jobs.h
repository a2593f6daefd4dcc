// The blocking jobs behind the scan, describe, preview and thumbnail commands.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cards/prescan.h"
#include "cards/records.h"
#include "cards/thumbnails.h"

namespace lumra::cards {

// The card's files from the walk and the scan cache, as the JSON array of CardFile records
// the command answers; starts the pre-scan of what is pending. "The card or drive is no
// longer connected" when root is not a folder.
std::expected<std::string, std::string> scan_volume_job(ScanUpdateSink sink, const std::string& root);

// A CardVolume for a folder the user picked; "'<folder>' is not a folder".
std::expected<CardVolume, std::string> describe_volume_job(const std::string& folder);

// The file fitted into 1600 px, else its embedded thumbnail; none for other files.
std::optional<CardImage> card_preview_job(const std::string& path);

// The cached thumbnail, if there is one.
std::optional<ThumbImage> cached_thumbnail_job(const std::string& path);

// A 240 px thumbnail from the embedded previews or the decoded file, stored in the cache.
std::optional<CardImage> make_thumbnail_job(const std::string& path);

}  // namespace lumra::cards
