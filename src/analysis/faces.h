// Faces for culling: the two face networks (found on disk and loaded once per process), face
// detection in a photo, one identity vector per face, and the grouping of a job's faces into
// ranked persons. Nothing here fails outward: a missing or broken network means no faces or
// no vectors, and every function is safe to call from several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/image.h"

namespace lumra::analysis {

// ---- Networks ----

enum class FaceModel {
    detector,  // YuNet, input 1 x 3 x 640 x 640, twelve outputs
    embedder,  // SFace, input 1 x 3 x 112 x 112
};

// A loaded network, shared read-only by every thread that runs it.
class FaceNet;

// Where the model search looks. `env` reads an environment variable (nullopt when unset);
// `resource_dir` is the application's resource folder when it has been recorded.
struct ModelSearch {
    std::function<std::optional<std::string>(const char*)> env;
    std::optional<std::filesystem::path> resource_dir;
};

// The search over this process's environment and the recorded resource folder.
ModelSearch process_model_search();

// The resource folder comes from the shell, which records it at start-up; it hands over a
// reader of that record once, before any photo is analysed. Without one the search skips
// the resource folder.
using ResourceDirReader = const std::filesystem::path* (*)();
void set_resource_dir_reader(ResourceDirReader reader);

// The model file to load: the environment variable (taken as it is), then
// ~/.lumra-dev/models/, then models/ in the resource folder; nullopt when none applies.
std::optional<std::filesystem::path> find_face_model(FaceModel which, const ModelSearch& where);
std::optional<std::filesystem::path> find_face_model(FaceModel which);

// Loads a model file, declares its input, and runs it once on a blank input so that a model
// the engine cannot run fails here. The error is the engine's text, on one line; without the
// engine module beside the program, the reason it could not be opened.
std::expected<std::shared_ptr<const FaceNet>, std::string>
load_face_net(const std::filesystem::path& path, FaceModel which);

// The process-wide networks: searched for and loaded on the first call, never retried.
// nullptr when no model was found or it failed to load (then one line went to stderr).
const FaceNet* face_detector();
const FaceNet* face_embedder();

// ---- Detection ----

struct FacePoint {
    double x = 0;
    double y = 0;
};

// One face: fractions of the photo's width (x) and height (y).
struct DetectedFace {
    // The two eyes, the two mouth corners, the nose tip (as the detector lists eyes and
    // corners); not clamped, a point may lie outside the photo.
    std::array<FacePoint, 5> landmarks{};
    double x = 0;  // box left and top, at least 0
    double y = 0;
    double w = 0;  // box size; x + w and y + h never exceed 1
    double h = 0;
    float score = 0;  // 0.7 to 1
};

// The faces in an RGB photo, highest score first; empty when there is no detector or the photo
// is empty or unusable.
std::vector<DetectedFace> detect_faces(const core::image::Image& rgb);
std::vector<DetectedFace> detect_faces(const FaceNet& detector, const core::image::Image& rgb);

// ---- Embedding ----

// A unit-length identity vector.
using FaceEmbedding = std::vector<float>;

// One entry per face, in order: the face's vector, or nullopt for a face narrower than 40
// pixels (w x photo_width) or when the embedder is missing or fails.
std::vector<std::optional<FaceEmbedding>>
embed_faces(const core::image::Image& rgb, std::span<const DetectedFace> faces, double photo_width);
std::vector<std::optional<FaceEmbedding>> embed_faces(const FaceNet* embedder,
                                                      const core::image::Image& rgb,
                                                      std::span<const DetectedFace> faces,
                                                      double photo_width);

// ---- Grouping ----

// One face that has an embedding, in job order (photos in job order, faces in detection order).
struct FaceSample {
    std::span<const float>
        embedding;            // refers to the face's embedding, which must outlive the call
    std::uint32_t photo = 0;  // the photo's position in the job
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

struct PersonGrouping {
    std::vector<std::uint32_t> persons;  // per sample, its person's rank (0 weighs most)
    std::uint8_t mainCount = 0;  // ranks below this are main persons: 1 or 2, 0 without samples
};

PersonGrouping group_faces(std::span<const FaceSample> samples);

}  // namespace lumra::analysis
