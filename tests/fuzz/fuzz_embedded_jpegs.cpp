// The embedded-JPEG marker scan over arbitrary bytes: no crash, no read past the end, and every
// listed JPEG lies inside the input, starts with SOI, ends with EOI and is sorted by area.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cards/embedded_jpegs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto found = lumra::cards::find_embedded_jpegs(bytes);
    std::uint64_t previous_area = UINT64_MAX;
    for (const auto& j : found) {
        if (j.start + 4 > j.end || j.end > size) std::abort();
        if (data[j.start] != 0xFF || data[j.start + 1] != 0xD8) std::abort();
        if (data[j.end - 2] != 0xFF || data[j.end - 1] != 0xD9) std::abort();
        const std::uint64_t area = std::uint64_t{j.width} * j.height;
        if (area == 0 || area > previous_area) std::abort();
        previous_area = area;
    }
    (void)lumra::cards::jpeg_header_size(bytes);
    return 0;
}
