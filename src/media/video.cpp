/*
 * Decides by extension whether a video needs a proxy; no extension means yes.
 */
#include "media/video.h"

#include "cards/media_kinds.h"

namespace lumra::media {

bool video_needs_proxy(const std::string& path) {
    const auto ext = cards::lower_extension(path);
    return !(ext && (*ext == "mp4" || *ext == "m4v"));
}

}  // namespace lumra::media
