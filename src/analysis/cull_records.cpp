/*
 * Reads a cached photo analysis back from JSON and measures how far apart two embeddings are. The
 * reading side works from the document down: read_shot_analysis checks the top members, read_face
 * each face, and small readers check each value's type, any refusal making the whole result empty.
 * The distance side is layered: embedding_difference gives the exact value, rounded_difference
 * rounds it, and recent_embedding_diffs applies that to a window of photos. The functions share no
 * state.
 */
#include "analysis/cull_records.h"

#include <cmath>
#include <limits>

namespace lumra::analysis {

namespace {

using Value = core::json::Value;

// Integers and fractions both pass. On false, out keeps its old value.
bool read_number(const Value& obj, const char* key, double& out) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return false;
    out = it->get<double>();
    return true;
}

// Absent and null are none; anything else must be a number.
bool read_optional_number(const Value& obj, const char* key, std::optional<double>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_number()) return false;
    out = it->get<double>();
    return true;
}

// A negative number or one written with a fraction, such as 1600.0, is not unsigned and is
// refused. The value is read at 64 bits first, so 4294967296 is refused instead of wrapping to 0.
bool read_u32(const Value& obj, const char* key, std::uint32_t& out) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_unsigned()) return false;
    const auto v = it->get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

std::optional<CullFace> read_face(const Value& v) {
    if (!v.is_object()) return std::nullopt;
    CullFace f;
    if (!read_number(v, "x", f.x) || !read_number(v, "y", f.y) || !read_number(v, "w", f.w) ||
        !read_number(v, "h", f.h) || !read_number(v, "yaw", f.yaw) || !read_number(v, "sharpness", f.sharpness) ||
        !read_optional_number(v, "eyeOpenness", f.eyeOpenness) || !read_optional_number(v, "quality", f.quality))
        return std::nullopt;
    // A null person counts as none, but a null mainPerson below is refused, because only a boolean
    // passes there; when absent it stays false.
    if (auto it = v.find("person"); it != v.end() && !it->is_null()) {
        if (!it->is_number_unsigned()) return std::nullopt;
        f.person = it->get<std::uint64_t>();
    }
    if (auto it = v.find("mainPerson"); it != v.end()) {
        if (!it->is_boolean()) return std::nullopt;
        f.mainPerson = it->get<bool>();
    }
    return f;
}

}  // namespace

std::optional<ShotAnalysis> read_shot_analysis(std::string_view text) {
    // With exceptions off, malformed text comes back as a discarded value, which the next line
    // turns into no analysis.
    const Value doc = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    ShotAnalysis a;
    if (!read_u32(doc, "width", a.width) || !read_u32(doc, "height", a.height) ||
        !read_number(doc, "sharpness", a.sharpness) || !read_number(doc, "brightness", a.brightness) ||
        !read_number(doc, "clippedHigh", a.clippedHigh) || !read_number(doc, "clippedLow", a.clippedLow))
        return std::nullopt;
    auto faces = doc.find("faces");
    if (faces == doc.end() || !faces->is_array()) return std::nullopt;
    a.faces.reserve(faces->size());
    for (const auto& v : *faces) {
        auto f = read_face(v);
        // One bad face drops the whole analysis, so a shortened face list never passes for a
        // complete one.
        if (!f) return std::nullopt;
        a.faces.push_back(*f);
    }
    return a;
}

std::optional<double> embedding_difference(const std::optional<std::vector<float>>& a,
                                           const std::optional<std::vector<float>>& b) {
    if (!a || !b || a->empty() || a->size() != b->size()) return std::nullopt;
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a->size(); ++i) {
        const double x = (*a)[i], y = (*b)[i];
        dot += x * y;
        na += x * x;
        nb += y * y;
    }
    // A zero length has no direction, and dividing by it would give NaN.
    if (na == 0.0 || nb == 0.0) return std::nullopt;
    // For (1, 0) and (0, 1) dot is 0 and the difference 1; the same direction gives 0 and the
    // opposite one 2. Rounding in the roots can land slightly outside that range, hence the limits
    // below.
    double d = 1.0 - dot / (std::sqrt(na) * std::sqrt(nb));
    // NaN stays NaN through both limits; the writer writes it as null.
    if (d < 0.0) d = 0.0;
    if (d > 2.0) d = 2.0;
    return d;
}

std::optional<float> rounded_difference(const std::optional<std::vector<float>>& a,
                                        const std::optional<std::vector<float>>& b) {
    const auto d = embedding_difference(a, b);
    if (!d) return std::nullopt;
    // A difference of 0.1236 becomes 123.6, then 124, and is returned as 0.124.
    const double r = std::round(*d * 1000.0);  // halves away from zero
    return static_cast<float>(r) / 1000.0f;
}

std::vector<std::optional<float>> recent_embedding_diffs(const std::vector<std::optional<std::vector<float>>>& window,
                                                         const std::optional<std::vector<float>>& current) {
    std::vector<std::optional<float>> out;
    out.reserve(window.size());
    for (const auto& e : window) out.push_back(rounded_difference(e, current));
    return out;
}

}  // namespace lumra::analysis
