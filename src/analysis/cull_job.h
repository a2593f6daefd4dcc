// The culling job: every photo of a batch analysed (two at a time, each reported as it
// finishes), the faces of the batch sorted into persons, each photo's distances to the shots
// before it and the model's hints; and the clean-up of the cull cache at start-up.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/cull_records.h"
#include "analysis/cull_shot.h"
#include "core/runtime.h"

namespace lumra::analysis {

inline constexpr std::string_view kCullRefused = "Culling is available on Mac only";
inline constexpr std::string_view kCullCancelled = "Cancelled";
inline constexpr std::size_t kCullAnalysesAtOnce = 2;
inline constexpr std::size_t kFingerprintHistory = 64;
inline constexpr std::chrono::seconds kCullCacheLifetime{2'592'000}; // 30 days

struct CullJobItem {
    std::string id;
    std::string path;
};

using ShotResult = std::expected<ShotOutcome, std::string>;
// Runs on the blocking pool, up to two at once.
using ShotAnalyzer = std::function<ShotResult(const std::string& path)>;
using ShotScorer = std::function<std::optional<ShotHints>(
    const std::optional<std::vector<float>>& fingerprint, const ShotAnalysis&)>;
using CullProgressSink = std::function<void(const CullProgress&)>;

struct CullJobHooks {
    CullProgressSink progress; // called from the photo tasks, in finishing order
    ShotAnalyzer analyze;      // unset: analyze_shot over the cull cache
    ShotScorer score;          // unset: score_shot with the built-in model
};

// Persons, distances and hints for the outcomes of a batch, one result per item in order.
// Fills `person` and `mainPerson` of the faces that have an embedding.
std::vector<CullResult> assemble_cull_results(const std::vector<CullJobItem>& items,
                                              std::vector<ShotResult> outcomes,
                                              const ShotScorer& score);

// The whole job. Refuses with kCullRefused unless `background`; clears the process-wide cancel
// flag, and answers kCullCancelled when it was set again before the last photo finished.
core::rt::Task<std::expected<std::vector<CullResult>, std::string>>
cull_analyze(std::vector<CullJobItem> items, bool background, CullJobHooks hooks);

// Removes the files of `dir` last modified more than 30 days before `now` (exactly 30 days
// old is kept); folders, entries from the future and failures are left alone.
void prune_cull_cache(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);
// The same for the cull cache folder, now; the body of the start-up thread.
void prune_cull_cache();

} // namespace lumra::analysis
