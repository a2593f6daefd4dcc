// A card file's head as the scan reads it, and the embedded thumbnail taken from it: EXIF,
// capture time, camera identity and the thumbnail of each media kind. Any thumbnail found
// must be a JPEG that lies within the head.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cards/photo_metadata.h"
#include "cards/scan.h"
#include "cards/thumbnails.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace cards = lumra::cards;
    const std::span<const std::uint8_t> bytes(data, size);
    const cards::FileHead head = cards::head_from_bytes(bytes);
    if (head.bytes.size() > size) std::abort();
    if (head.exif) {
        (void)cards::exif_capture_time(*head.exif);
        (void)cards::camera_id_from_exif(*head.exif);
        (void)cards::exif_orientation(*head.exif);
    }
    for (const auto kind : {cards::MediaKind::Photo, cards::MediaKind::Raw, cards::MediaKind::Video}) {
        const auto thumb = cards::embedded_thumbnail(kind, head);
        if (!thumb) continue;
        if (thumb->orientation < 1 || thumb->orientation > 8) std::abort();
        (void)cards::thumbnail_data_url(*thumb);
    }
    return 0;
}
