/*
 * Opens a shared library at run time, looks up its functions by name, and turns either kind of
 * failure into a message.
 */
#include "core/system_library.h"

#include <dlfcn.h>

namespace lumra::core {

std::string LibraryFault::message(std::string_view library) const {
    std::string text(library);
    if (!missing.empty()) return text.append(" lacks ").append(missing);
    return text.append(" failed to load: ").append(reason);
}

void* LibraryFunctions::address_of(const char* name) {
    void* address = ::dlsym(handle_, name);
    // Only the first miss is kept; later lookups go on and leave it as it is.
    if (address == nullptr && missing_ == nullptr) missing_ = name;
    return address;
}

std::expected<void*, LibraryFault> open_library_handle(const char* soname, LibraryScope scope) {
    // Lazy binding: only the functions a call needs are resolved, as when linked.
    const int visibility = scope == LibraryScope::global ? RTLD_GLOBAL : RTLD_LOCAL;
    void* handle = ::dlopen(soname, RTLD_LAZY | visibility);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        // The loader's text is copied here, since a later dl call may overwrite it.
        return std::unexpected(LibraryFault{why != nullptr ? why : soname, {}});
    }
    return handle;
}

} // namespace lumra::core
