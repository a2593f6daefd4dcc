// The image codec's byte parsers that run before any decoder: format signatures and the JPEG
// marker scan for the EXIF orientation.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/image/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)lumra::core::image::sniff_format(bytes);
    (void)lumra::core::image::jpeg_exif_orientation(bytes);
    return 0;
}
