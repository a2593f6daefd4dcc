// What the interface asks about a local video. Only the probe does work here, from the file
// name alone; viewing copies, posters and thumbnails answer that this system does not make them.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"

namespace lumra::media {

struct VideoProbe {
    bool needs_proxy = true;
    std::optional<double> duration_seconds;
};
constexpr auto json_fields(std::type_identity<VideoProbe>) {
    using core::json::field;
    return std::tuple{field("needs_proxy", &VideoProbe::needs_proxy),
                      field("duration_seconds", &VideoProbe::duration_seconds)};
}

// False exactly for names ending in .mp4 or .m4v (any case): those play in the web view as
// they are. The file is never opened.
bool video_needs_proxy(const std::string& path);

inline constexpr const char* kNoVideoProxy = "Viewing copies are only made on macOS";
inline constexpr const char* kNoVideoPoster = "Video poster generation is only available on macOS";
inline constexpr const char* kNoVideoThumbnail = "Quick Look thumbnails are only available on macOS";

}  // namespace lumra::media
