#define LUMRA_VIPS_API_DEFINITION
#include "core/image/vips_api.h"

namespace lumra::core::image::detail {

VipsApi g_vips;

namespace {

// libvips has kept this ABI name through its whole 8.x series.
constexpr const char* kLibrary = "libvips.so.42";

}  // namespace

const std::string& open_vips() {
    static const std::string error = [] {
        auto api = open_system_library<VipsApi>(kLibrary, LibraryScope::global);
        if (!api) return api.error().message("image library");
        g_vips = *api;
        return std::string();
    }();
    return error;
}

}  // namespace lumra::core::image::detail
