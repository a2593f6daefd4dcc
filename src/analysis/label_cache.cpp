#include "analysis/label_cache.h"

#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"

namespace lumra::analysis {

std::optional<std::filesystem::path> label_cache_path(std::string_view preview) {
    const auto name = core::text::file_name(preview);
    const auto stem = core::text::file_stem(preview);
    // A NUL would end the name early for the system: no cache for a path that holds one.
    if (!name || !stem || preview.find('\0') != std::string_view::npos) return std::nullopt;
    // The folder part as given, then the stem: trailing separators after the name go.
    std::string out(preview.substr(0, static_cast<std::size_t>(name->data() - preview.data())));
    out += *stem;
    out += ".label.json";
    return std::filesystem::path(std::move(out));
}

std::optional<MomentAnswer> read_label_cache(const std::filesystem::path& cache) {
    auto bytes = core::read_whole_file(cache);
    if (!bytes) return std::nullopt;
    const auto v = core::json::Value::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string()) return std::nullopt;
    return MomentAnswer{v[0].get<std::string>(), v[1].get<std::string>()};
}

bool write_label_cache(const std::filesystem::path& cache, const MomentAnswer& answer) {
    const std::vector<std::string> pair{answer.label, answer.caption};
    return core::write_cache_file(cache, core::json::to_json(pair));
}

}  // namespace lumra::analysis
