#include "analysis/faces/engine.h"

#include <dlfcn.h>

#include <mutex>

#include "core/files.h"

namespace lumra::analysis::faces {

namespace {

using Entry = const EngineApi* (*)();

std::filesystem::path module_beside_program() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(kEngineModule) : self.parent_path() / kEngineModule;
}

}  // namespace

std::expected<const EngineApi*, std::string> open_face_engine(const std::filesystem::path& path) {
    const std::string shown = core::path_to_text(path);
    // dlopen searches the library path for a bare name; the module is only ever ours.
    if (!path.has_parent_path())
        return std::unexpected("the face engine " + shown + " has no folder");
    // Every symbol now: a module that cannot resolve fails here, not in the middle of a photo.
    // Never closed: the engine's libraries keep threads and thread-local state.
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = ::dlerror();
        return std::unexpected("the face engine failed to load: " +
                               std::string(why != nullptr ? why : shown.c_str()));
    }
    const auto entry = reinterpret_cast<Entry>(::dlsym(lib, kEngineEntry));
    if (entry == nullptr) return std::unexpected("the face engine " + shown + " has no entry point");
    const EngineApi* api = entry();
    if (api == nullptr || api->abi != kEngineAbi || api->make_net == nullptr)
        return std::unexpected("the face engine " + shown + " is from another build");
    return api;
}

const std::expected<const EngineApi*, std::string>& face_engine() {
    static const std::expected<const EngineApi*, std::string> engine =
        open_face_engine(module_beside_program());
    return engine;
}

}  // namespace lumra::analysis::faces
