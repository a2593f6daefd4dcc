// The PDF export's frame-header scan over a page's JPEG bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/pdf_export.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)lumra::media::find_jpeg_frame(std::span<const std::uint8_t>(data, size));
    return 0;
}
