// The culling records: the per-photo analysis (also the content of its cache file), the
// model's hints, the results and progress of a job, shot times, and the embedding distances.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json.h"

namespace lumra::analysis {

struct CullFace {
    double x = 0, y = 0, w = 0, h = 0;
    double yaw = 0;
    std::optional<double> eyeOpenness;
    std::optional<double> quality;
    double sharpness = 0;
    std::optional<std::uint64_t> person;
    bool mainPerson = false;
};
constexpr auto json_fields(std::type_identity<CullFace>) {
    using core::json::field;
    using F = CullFace;
    return std::tuple{field("x", &F::x),
                      field("y", &F::y),
                      field("w", &F::w),
                      field("h", &F::h),
                      field("yaw", &F::yaw),
                      field("eyeOpenness", &F::eyeOpenness),
                      field("quality", &F::quality),
                      field("sharpness", &F::sharpness),
                      field("person", &F::person),
                      field("mainPerson", &F::mainPerson)};
}

struct ShotAnalysis {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<CullFace> faces;
    double sharpness = 0;
    double brightness = 0;
    double clippedHigh = 0;
    double clippedLow = 0;
};
constexpr auto json_fields(std::type_identity<ShotAnalysis>) {
    using core::json::field;
    using A = ShotAnalysis;
    return std::tuple{field("width", &A::width),           field("height", &A::height),
                      field("faces", &A::faces),           field("sharpness", &A::sharpness),
                      field("brightness", &A::brightness), field("clippedHigh", &A::clippedHigh),
                      field("clippedLow", &A::clippedLow)};
}

struct ShotHints {
    double keyShot = 0;
    double story = 0;
    double emotion = 0;
    std::string source;
    std::optional<std::string> scene;
    std::optional<std::string> description;
};
constexpr auto json_fields(std::type_identity<ShotHints>) {
    using core::json::field;
    using core::json::field_omit_if_none;
    using H = ShotHints;
    return std::tuple{field("keyShot", &H::keyShot), field("story", &H::story),
                      field("emotion", &H::emotion), field("source", &H::source),
                      field_omit_if_none("scene", &H::scene), field_omit_if_none("description", &H::description)};
}

struct CullResult {
    std::string id;
    std::optional<std::string> preview;
    std::optional<ShotAnalysis> analysis;
    std::optional<double> diffPrev;
    std::vector<std::optional<float>> diffBack;
    std::optional<ShotHints> hints;
    std::optional<std::string> error;
};
constexpr auto json_fields(std::type_identity<CullResult>) {
    using core::json::field;
    using R = CullResult;
    return std::tuple{field("id", &R::id),         field("preview", &R::preview),   field("analysis", &R::analysis),
                      field("diffPrev", &R::diffPrev), field("diffBack", &R::diffBack), field("hints", &R::hints),
                      field("error", &R::error)};
}

struct CullProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<std::string> preview;
};
constexpr auto json_fields(std::type_identity<CullProgress>) {
    using core::json::field;
    return std::tuple{field("done", &CullProgress::done), field("total", &CullProgress::total),
                      field("preview", &CullProgress::preview)};
}

struct ShotTime {
    std::optional<std::string> capturedAt;
    std::optional<std::string> cameraId;
};
constexpr auto json_fields(std::type_identity<ShotTime>) {
    using core::json::field;
    return std::tuple{field("capturedAt", &ShotTime::capturedAt), field("cameraId", &ShotTime::cameraId)};
}

// Reads an analysis cache file's text: the seven members required (others skipped), width
// and height integers of 0..4294967295, faces with their six numbers required and the rest
// optional. Anything else: nothing, so the photo is analysed again.
std::optional<ShotAnalysis> read_shot_analysis(std::string_view text);

// 1 - cos of the two embeddings, held to 0..2; nothing when either is missing or empty, the
// lengths differ, or either is all zeros. Sums in double precision, in order.
std::optional<double> embedding_difference(const std::optional<std::vector<float>>& a,
                                           const std::optional<std::vector<float>>& b);

// The difference rounded to thousandths (halves away from zero) and held in single precision.
std::optional<float> rounded_difference(const std::optional<std::vector<float>>& a,
                                        const std::optional<std::vector<float>>& b);

// The difference to each photo of the window (nearest first), rounded to thousandths (halves
// away from zero) and held in single precision; one entry per window entry.
std::vector<std::optional<float>> recent_embedding_diffs(const std::vector<std::optional<std::vector<float>>>& window,
                                                         const std::optional<std::vector<float>>& current);

}  // namespace lumra::analysis
