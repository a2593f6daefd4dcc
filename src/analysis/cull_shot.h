// One photo of a culling job: a preview of at most 1600 pixels a side, its exposure and
// sharpness measures and its faces, kept in the cull cache so that a photo unchanged since an
// earlier job is answered without decoding it again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/cull_records.h"
#include "analysis/faces.h"
#include "core/image.h"

namespace lumra::analysis {

struct ShotOutcome {
    std::filesystem::path preview; // KEY.jpg in the cull cache
    ShotAnalysis analysis;
    std::vector<std::optional<FaceEmbedding>> embeddings; // one per face of the analysis
    std::optional<std::vector<float>> fingerprint;        // from KEY.fp, when one was put there
};

// The face networks the analysis asks for, each only when it needs it (asking may load it).
struct ShotTools {
    std::function<const FaceNet*()> detector;
    std::function<const FaceNet*()> embedder;
};
ShotTools process_shot_tools();

// "lumra-cull" inside the private per-user temporary base, created when missing.
std::expected<std::filesystem::path, std::string> cull_cache_dir();

// 16 lower-case hex digits of SipHash-1-3 over the path's bytes, the size and the
// modification second (both 64-bit little-endian) and the cache version 2 (32-bit).
std::string cull_cache_key(const std::filesystem::path& path, std::uint64_t size,
                           std::uint64_t mtime_seconds);

// Whether the name's extension is one of the 21 camera RAW extensions (three letters, any case).
bool is_raw_name(const std::filesystem::path& path);

// Variance of the 4-neighbour Laplacian of a grey image over x0..x1, y0..y1 (exclusive ends),
// the rectangle first kept one pixel inside the image; 0 when what remains is too small.
double laplacian_variance(const core::image::Image& grey, std::uint32_t x0, std::uint32_t y0,
                          std::uint32_t x1, std::uint32_t y1);

// The measures of an RGB preview: size, exposure shares and the sharpest of 4 x 4 cells; no faces.
ShotAnalysis measure_preview(const core::image::Image& rgb, const core::image::Image& grey);

// Analyses one photo, or answers it from the cache in `cache_dir` (an error there makes every
// photo fail with "Couldn't save the preview: " and that text). Writes nothing outside the
// cache. Blocking.
std::expected<ShotOutcome, std::string>
analyze_shot(const std::filesystem::path& path,
             const std::expected<std::filesystem::path, std::string>& cache_dir,
             const ShotTools& tools);
std::expected<ShotOutcome, std::string> analyze_shot(const std::filesystem::path& path);

} // namespace lumra::analysis
