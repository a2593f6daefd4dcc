// The search for the two face models and the process-wide slots that hold them.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "analysis/faces.h"
#include "analysis/faces/face_net.h"
#include "core/files.h"

namespace lumra::analysis {

namespace {

std::atomic<ResourceDirReader> g_resource_dir_reader{nullptr};

struct ModelNames {
    const char* env;
    const char* home_file;  // under the home folder
    const char* file;       // under <resources>/models
    const char* prefix;     // of the load failure line
};

ModelNames names(FaceModel which) {
    if (which == FaceModel::detector)
        return {"LUMRA_YUNET_MODEL", ".lumra-dev/models/yunet.onnx", "yunet.onnx",
                "[face_detect] couldn't load "};
    return {"LUMRA_SFACE_MODEL", ".lumra-dev/models/sface.onnx", "sface.onnx",
            "[faces] couldn't load "};
}

// Exists when its metadata can be read, file or folder alike.
bool path_exists(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Search, then one load; a failure is written once and the slot stays empty for good.
std::shared_ptr<const FaceNet> load_slot(FaceModel which) {
    const auto path = find_face_model(which);
    if (!path) return nullptr;
    auto net = load_face_net(*path, which);
    if (!net) {
        const std::string line =
            names(which).prefix + core::path_to_text(*path) + ": " + net.error() + "\n";
        std::fputs(line.c_str(), stderr);
        return nullptr;
    }
    return std::move(*net);
}

}  // namespace

void set_resource_dir_reader(ResourceDirReader reader) {
    g_resource_dir_reader.store(reader);
}

ModelSearch process_model_search() {
    ModelSearch where;
    where.env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
    if (auto reader = g_resource_dir_reader.load())
        if (const auto* dir = reader()) where.resource_dir = *dir;
    return where;
}

std::optional<std::filesystem::path> find_face_model(FaceModel which, const ModelSearch& where) {
    const auto n = names(which);
    auto env = [&](const char* name) { return where.env ? where.env(name) : std::nullopt; };
    if (auto value = env(n.env)) return std::filesystem::path(*value);
    // The detector falls back to USERPROFILE for its home folder; the embedder never did.
    auto home = env("HOME");
    if (!home && which == FaceModel::detector) home = env("USERPROFILE");
    if (home) {
        const auto p = std::filesystem::path(*home) / n.home_file;
        if (path_exists(p)) return p;
    }
    if (where.resource_dir) {
        const auto p = *where.resource_dir / "models" / n.file;
        if (path_exists(p)) return p;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_face_model(FaceModel which) {
    return find_face_model(which, process_model_search());
}

std::expected<std::shared_ptr<const FaceNet>, std::string>
load_face_net(const std::filesystem::path& path, FaceModel which) {
    return FaceNet::load(path, which, faces::face_engine());
}

const FaceNet* face_detector() {
    static const std::shared_ptr<const FaceNet> slot = load_slot(FaceModel::detector);
    return slot.get();
}

const FaceNet* face_embedder() {
    static const std::shared_ptr<const FaceNet> slot = load_slot(FaceModel::embedder);
    return slot.get();
}

}  // namespace lumra::analysis
