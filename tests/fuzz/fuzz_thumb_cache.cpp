// A thumbnail-cache file read back as the thumbnail answer: whatever the file holds, the
// reader answers a thumbnail or a miss and never reads outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cards/thumbnails.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace cards = lumra::cards;
    static const auto source = [] {
        auto file = lumra::fuzz::scratch_dir() / "card" / "IMG_0001.JPG";
        const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
        lumra::fuzz::put_file(file, jpeg);
        return file;
    }();
    static const auto cached = cards::thumb_cache_path(source);
    if (!cached) std::abort();
    lumra::fuzz::put_file(*cached, std::span<const std::uint8_t>(data, size));
    if (const auto thumb = cards::read_cached_thumb(source)) {
        if (thumb->bytes.size() > size) std::abort();
        (void)cards::thumbnail_data_url(*thumb);
    }
    return 0;
}
