// The culling model: three linear heads over a photo's fingerprint and five of its measures,
// giving the key-shot probability, the story rank and the emotion score.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/cull_records.h"

namespace lumra::analysis {

struct Head {
    enum class Kind { binary, linear } kind = Kind::linear;
    std::vector<double> w;
    double b = 0;
    // The logistic of w.x + b for a binary head, w.x + b for a linear one; the dot product
    // over the shorter of the two lengths.
    double value(std::span<const double> x) const;
};

struct CullModel {
    std::uint64_t features = 0;
    std::map<std::string, Head, std::less<>> heads;
};

// Reads a model text strictly: `features` an integer of zero or more and `heads` an object,
// each exactly once; every head "binary" or "linear" with `w` and `b` once each (an object in
// any member order, or the array [kind, w, b]); a head name given twice keeps the later head;
// nothing but white space after the object. Then hero, storyRank and emotionScore must be
// there with `features` weights each. Any failure: no model.
std::optional<CullModel> parse_cull_model(std::string_view text);

// The model built into the program, parsed on first use; the outcome stays for the process.
const std::optional<CullModel>& cull_model();

// The hints of a photo: nothing without a fingerprint of features - 5 values or without a
// usable model.
std::optional<ShotHints> score_shot(const std::optional<std::vector<float>>& fingerprint,
                                    const ShotAnalysis& analysis,
                                    const std::optional<CullModel>& model = cull_model());

}  // namespace lumra::analysis
