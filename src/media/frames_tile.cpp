#include "media/frames_tile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <png.h>

#include "core/system_library.h"

namespace lumra::media {

namespace {

// libpng's ABI name for its whole 1.6 series.
constexpr const char* kLibrary = "libpng16.so.16";

struct PngLibrary {
    decltype(&::png_image_begin_read_from_memory) begin_read = nullptr;
    decltype(&::png_image_finish_read) finish_read = nullptr;
    decltype(&::png_image_free) free = nullptr;

    void find_in(core::LibraryFunctions& find) {
        find(begin_read, "png_image_begin_read_from_memory");
        find(finish_read, "png_image_finish_read");
        find(free, "png_image_free");
    }
};

// Null when the library or one of its functions is missing.
const PngLibrary* png_library() {
    static const auto table = core::open_system_library<PngLibrary>(kLibrary);
    return table ? &*table : nullptr;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Plain 8-bit grey, not interlaced, and only chunks that leave the pixel values alone: libpng
// would otherwise correct gamma or apply a profile, where the image layer takes the stored
// values as they are.
bool plain_grey(std::span<const std::uint8_t> d) {
    static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (d.size() < 8 + 25 || !std::equal(kSignature.begin(), kSignature.end(), d.begin())) return false;
    static constexpr std::array<std::string_view, 8> kHarmless = {"IHDR", "IDAT", "IEND", "tEXt",
                                                                  "zTXt", "iTXt", "tIME", "pHYs"};
    std::size_t at = 8;
    bool first = true;
    while (at + 12 <= d.size()) {
        const std::uint32_t length = be32(d.data() + at);
        const std::string_view type(reinterpret_cast<const char*>(d.data() + at + 4), 4);
        if (first) {
            // Bit depth 8, colour type 0 (grey), compression, filter and interlace 0.
            if (type != "IHDR" || length != 13 || at + 8 + 13 > d.size()) return false;
            const std::uint8_t* h = d.data() + at + 8;
            if (h[8] != 8 || h[9] != 0 || h[10] != 0 || h[11] != 0 || h[12] != 0) return false;
            first = false;
        }
        if (std::find(kHarmless.begin(), kHarmless.end(), type) == kHarmless.end()) return false;
        if (type == "IEND") return true;
        if (length > d.size() - at - 12) return false;
        at += 12 + std::size_t{length};
    }
    return false;
}

}  // namespace

std::optional<core::image::Image> read_plain_grey_png(std::span<const std::uint8_t> bytes) {
    if (!plain_grey(bytes)) return std::nullopt;
    const PngLibrary* lib = png_library();
    if (lib == nullptr) return std::nullopt;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (lib->begin_read(&image, bytes.data(), bytes.size()) == 0) return std::nullopt;
    if (image.format != PNG_FORMAT_GRAY || image.width == 0 || image.height == 0 ||
        std::uint64_t{image.width} * image.height > core::image::kMaxPixels) {
        lib->free(&image);
        return std::nullopt;
    }
    core::image::Image tile{image.width, image.height, 1, {}};
    tile.pixels.resize(std::size_t{image.width} * image.height);
    // finish_read frees libpng's state whatever it answers.
    if (lib->finish_read(&image, nullptr, tile.pixels.data(), static_cast<png_int_32>(image.width), nullptr) == 0)
        return std::nullopt;
    return tile;
}

}  // namespace lumra::media
