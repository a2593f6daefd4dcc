#define LUMRA_VIPS_API_DEFINITION
#include "core/image/vips_api.h"

#include <dlfcn.h>
#include <mutex>

namespace lumra::core::image::detail {

VipsApi g_vips;

namespace {

// libvips has kept this ABI name through its whole 8.x series.
constexpr const char* kLibrary = "libvips.so.42";

std::string g_open_error;

void open_once() {
    // Lazy binding: only the functions an image needs are resolved, as when linked.
    void* lib = ::dlopen(kLibrary, RTLD_LAZY | RTLD_GLOBAL);
    if (lib == nullptr) {
        const char* why = ::dlerror();
        g_open_error = std::string("image library failed to load: ") + (why != nullptr ? why : kLibrary);
        return;
    }
    VipsApi api;
    std::string missing;
#define LUMRA_VIPS_LOOKUP(name)                                                   \
    api.name = reinterpret_cast<decltype(api.name)>(::dlsym(lib, #name));         \
    if (api.name == nullptr && missing.empty()) missing = #name;
    LUMRA_VIPS_FUNCTIONS(LUMRA_VIPS_LOOKUP)
#undef LUMRA_VIPS_LOOKUP
    if (!missing.empty()) {
        // Kept open: unloading a GObject library is not safe once its types may be registered.
        g_open_error = "image library lacks " + missing;
        return;
    }
    g_vips = api;
}

}  // namespace

const std::string& open_vips() {
    static std::once_flag once;
    std::call_once(once, open_once);
    return g_open_error;
}

}  // namespace lumra::core::image::detail
