// libvips set-up and the conversions between its images and ours.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/diagnostics.h"
#include "core/image/internal.h"

namespace lumra::core::image::detail {

namespace {

std::string g_init_error;
thread_local WarningCapture* t_capture = nullptr;

// libvips, its loaders' libraries and GLib report problems with a file as GLib warnings, which
// GLib would print as loose "(process:PID): VIPS-WARNING **: ..." lines beside lumra-invoke's
// JSON event lines. They become our diagnostic lines instead, and join the error of the decode
// that raised them.
void route_warning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    const std::string_view text = message != nullptr ? message : "";
    // A damaged file can raise one complaint per row: within a decode, each is told once.
    if (t_capture != nullptr && (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) != 0 &&
        !t_capture->add(text))
        return;
    const std::string_view source = domain != nullptr && *domain != '\0' ? domain : "GLib";
    lumra::core::diagnostic(source == "VIPS" ? "image" : source, text);
}

void route_library_logs() {
    constexpr auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL |
                                                        G_LOG_LEVEL_MESSAGE | G_LOG_FLAG_FATAL |
                                                        G_LOG_FLAG_RECURSION);
    for (const char* domain : {"VIPS", "GLib", "GLib-GObject", "GLib-GIO"})
        g_log_set_handler(domain, levels, route_warning, nullptr);
}

void start_vips() {
    if (const std::string& failed = open_vips(); !failed.empty()) {
        g_init_error = failed;
        return;
    }
    route_library_logs();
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
    static const std::string none;
    return take_vips_error(t_capture != nullptr ? t_capture->text() : none);
}

WarningCapture::WarningCapture() : outer_(t_capture) { t_capture = this; }

WarningCapture::~WarningCapture() { t_capture = outer_; }

bool WarningCapture::add(std::string_view warning) {
    constexpr std::size_t kMaxText = 400;
    std::string line;
    for (const char c : warning) line += (c == '\n' || c == '\r') ? ' ' : c;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // libvips's tile caches repeat a loader's failure once per tile, in words of their own.
    if (line.empty() || line.starts_with("error in tile ") || text_.find(line) != std::string::npos ||
        text_.size() >= kMaxText)
        return false;
    if (!text_.empty()) text_ += "; ";
    text_ += line;
    return true;
}

std::string take_vips_error(const std::string& caught) {
    char* raw = vips_error_buffer_copy();
    std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    // libvips ends every message with a newline; several messages become one line.
    for (auto& c : text) {
        if (c == '\n') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) return caught.empty() ? std::string("image library error") : caught;
    if (caught.empty() || text.find(caught) != std::string::npos) return text;
    return text + ": " + caught;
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
    // Rows are computed here on the calling thread, top to bottom, rather than by libvips's
    // worker threads: the loaders' warnings then reach this thread's WarningCapture, and
    // sequential loaders see the order they need.
    VipsRegion* region = vips_region_new(in);
    if (region == nullptr) return std::unexpected(take_vips_error());
    constexpr int kStrip = 64;
    const int width = static_cast<int>(img->width);
    const int height = static_cast<int>(img->height);
    const std::size_t row = img->row_bytes();
    for (int top = 0; top < height; top += kStrip) {
        const VipsRect rect{0, top, width, std::min(kStrip, height - top)};
        if (vips_region_prepare(region, &rect) != 0) {
            g_object_unref(region);
            return std::unexpected(take_vips_error());
        }
        for (int y = rect.top; y < rect.top + rect.height; ++y) {
            std::memcpy(img->pixels.data() + static_cast<std::size_t>(y) * row,
                        VIPS_REGION_ADDR(region, 0, y), row);
        }
    }
    g_object_unref(region);
    return img;
}

}  // namespace lumra::core::image::detail
