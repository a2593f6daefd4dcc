// libvips set-up and the conversions between its images and ours.
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/image/internal.h"

namespace lumra::core::image::detail {

namespace {

std::string g_init_error;

void start_vips() {
    if (const std::string& failed = open_vips(); !failed.empty()) {
        g_init_error = failed;
        return;
    }
    if (VIPS_INIT("lumra") != 0) {
        g_init_error = "image library failed to start: " + take_vips_error();
        return;
    }
    // Our decodes already run inside blocking jobs, several at a time; a thread pool per
    // pipeline on top of that only adds contention.
    vips_concurrency_set(1);
    // libvips compiles its SIMD kernels (resampling among them) with ORC at run time, and
    // ORC's code memory is not safe against compiles on several threads at once: concurrent
    // thumbnails corrupted the heap now and then. The plain C paths are race-free.
    vips_vector_set_enabled(FALSE);
    // Operation results are never reused between our calls, and a cache would pin decoded
    // pixels of files long done with.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    vips_block_untrusted_set(TRUE);
    // JPEG XL and OpenEXR are photo formats we read; libvips marks their loaders untrusted only
    // because those libraries are younger. ImageMagick serves BMP alone, from memory: we never
    // let libvips pick a loader from the content, and the BMP path calls ImageMagick's buffer
    // loader by name only for bytes that start with a BMP header. Its file and source loaders
    // stay blocked.
    vips_operation_block_set("VipsForeignLoadJxl", FALSE);
    vips_operation_block_set("VipsForeignLoadOpenexr", FALSE);
    vips_operation_block_set("VipsForeignLoadMagickBuffer", FALSE);
}

}  // namespace

std::expected<void, std::string> ensure_vips() {
    static std::once_flag once;
    std::call_once(once, start_vips);
    if (!g_init_error.empty()) return std::unexpected(g_init_error);
    return {};
}

std::string take_vips_error() {
    char* raw = vips_error_buffer_copy();
    std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    // libvips ends every message with a newline; several messages become one line.
    for (auto& c : text) {
        if (c == '\n') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) text = "image library error";
    return text;
}

std::expected<void, std::string> check_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        width * height > kMaxPixels) {
        return std::unexpected("image size " + std::to_string(width) + "x" +
                               std::to_string(height) + " is outside the supported range");
    }
    return {};
}

std::expected<Image, std::string> vips_to_image(VipsImage* in) {
    const int bands = vips_image_get_bands(in);
    if (vips_image_get_format(in) != VIPS_FORMAT_UCHAR || (bands != 1 && bands != 3 && bands != 4))
        return std::unexpected(std::string("unexpected pixel layout from the image library"));
    auto size = check_size(static_cast<std::uint64_t>(vips_image_get_width(in)),
                           static_cast<std::uint64_t>(vips_image_get_height(in)));
    if (!size) return std::unexpected(size.error());
    auto img = make_image(static_cast<std::uint32_t>(vips_image_get_width(in)),
                          static_cast<std::uint32_t>(vips_image_get_height(in)),
                          static_cast<std::uint32_t>(bands));
    if (!img) return img;
    // The pipeline writes straight into our buffer: no second image-sized copy.
    VipsPtr out(vips_image_new_from_memory(img->pixels.data(), img->pixels.size(), static_cast<int>(img->width),
                                           static_cast<int>(img->height), static_cast<int>(bands),
                                           VIPS_FORMAT_UCHAR));
    if (!out || vips_image_write(in, out.get()) != 0) return std::unexpected(take_vips_error());
    return img;
}

}  // namespace lumra::core::image::detail
