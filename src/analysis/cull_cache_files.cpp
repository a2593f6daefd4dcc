/*
 * Turns the contents of two cache files into float vectors, one from JSON text and one from raw
 * bytes. In the JSON, a wrong shape rejects the whole text, while an unusable number costs only
 * the face it belongs to. Neither function touches the disk or keeps state.
 */
#include "analysis/cull_cache_files.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/json.h"

namespace lumra::analysis {

std::optional<std::vector<std::optional<std::vector<float>>>>
read_face_vectors(std::string_view text, std::size_t faces) {
    const auto doc = core::json::Value::parse(text, nullptr, false);
    // The count must match because entries are tied to faces by position alone.
    if (doc.is_discarded() || !doc.is_array() || doc.size() != faces) return std::nullopt;
    std::vector<std::optional<std::vector<float>>> out;
    out.reserve(faces);
    for (const auto& entry : doc) {
        if (entry.is_null()) {
            out.emplace_back();
            continue;
        }
        if (!entry.is_array()) return std::nullopt;
        std::vector<float> v;
        v.reserve(entry.size());
        bool usable = true;
        for (const auto& n : entry) {
            // The scan goes on after an unusable number, so a wrong type later still rejects the
            // text: [null, 1] empties this face's slot, [null, "a"] fails the whole read.
            if (n.is_null()) {
                usable = false;
                continue;
            }
            if (!n.is_number()) return std::nullopt;
            const double d = n.get<double>();
            // Converting a double beyond the float range is undefined; such a vector is no
            // vector of ours anyway.
            if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) {
                usable = false;
                continue;
            }
            v.push_back(static_cast<float>(d));
        }
        // A vector with a number that was not finite cannot be compared with any other face.
        if (usable)
            out.push_back(std::move(v));
        else
            out.emplace_back();
    }
    return out;
}

std::vector<float> fingerprint_from_bytes(std::span<const std::uint8_t> bytes) {
    // The division drops a remainder: 10 bytes give 2 values.
    std::vector<float> v(bytes.size() / 4);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::uint8_t* b = bytes.data() + 4 * i;
        // Built by shifts, so the host's byte order does not matter: 00 00 80 3F becomes
        // 0x3F800000, which is 1.0.
        const std::uint32_t bits = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                   std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
        std::memcpy(&v[i], &bits, 4);
    }
    return v;
}

} // namespace lumra::analysis
