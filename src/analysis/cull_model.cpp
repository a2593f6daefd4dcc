/*
 * Parses a built-in JSON model once and uses it to turn a photo's fingerprint and analysis into
 * three hint values. parse_cull_model accepts only a model whose three needed heads have as many
 * weights as it has features, so score_shot can use them without checking. score_shot builds one
 * feature vector, in the order the weights expect, and runs it through Head::value for each hint.
 * Without a fingerprint, a model or matching sizes there are no hints.
 */
#include "analysis/cull_model.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "core/json.h"

namespace lumra::analysis {

namespace {

using Value = core::json::Value;

// The included file has to supply string literal text, which becomes part of the program; nothing
// is read at run time.
constexpr std::string_view kModelText =
#include "analysis/cull_model_text.inc"
    ;

// nlohmann keeps one member per name, so the keys that must not repeat are watched while the
// text is parsed: `features` and `heads` at the top, `kind`, `w` and `b` in a head object.
struct RepeatWatch {
    std::vector<std::set<std::string>> seen;  // per open object, the watched keys met
    std::vector<int> object_depths;
    bool repeated = false;

    // Returns true for every event, so the parser keeps all values; the watch only notes repeats.
    bool operator()(int depth, nlohmann::json::parse_event_t event, Value& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) {
            seen.emplace_back();
            object_depths.push_back(depth);
        } else if (event == E::object_end) {
            seen.pop_back();
            object_depths.pop_back();
        } else if (event == E::key && !seen.empty()) {
            const std::string& key = parsed.get_ref<const std::string&>();
            const int object_depth = object_depths.back();
            // The document is depth 0, `heads` depth 1, a head object depth 2.
            const bool watched = (object_depth == 0 && (key == "features" || key == "heads")) ||
                                 (object_depth == 2 && (key == "kind" || key == "w" || key == "b"));
            // insert reports false in `second` when the key was already met in this same object.
            if (watched && !seen.back().insert(key).second) repeated = true;
        }
        return true;
    }
};

// Reads both spellings of a head: {"kind": "linear", "w": [0.5, 2], "b": 1} and ["linear", [0.5,
// 2], 1] give the same result. An unknown kind or a weight that is not a number rejects it.
std::optional<Head> read_head(const Value& v) {
    const Value* kind = nullptr;
    const Value* w = nullptr;
    const Value* b = nullptr;
    if (v.is_object()) {
        auto find = [&v](const char* key) -> const Value* {
            auto it = v.find(key);
            return it == v.end() ? nullptr : &*it;
        };
        kind = find("kind");
        w = find("w");
        b = find("b");
    } else if (v.is_array()) {
        // The compact form: [kind, w, b].
        if (v.size() != 3) return std::nullopt;
        kind = &v[0];
        w = &v[1];
        b = &v[2];
    } else {
        return std::nullopt;
    }
    if (kind == nullptr || w == nullptr || b == nullptr || !kind->is_string() || !w->is_array() || !b->is_number())
        return std::nullopt;
    Head head;
    const auto& k = kind->get_ref<const std::string&>();
    if (k == "binary") {
        head.kind = Head::Kind::binary;
    } else if (k == "linear") {
        head.kind = Head::Kind::linear;
    } else {
        return std::nullopt;
    }
    head.w.reserve(w->size());
    for (const auto& x : *w) {
        if (!x.is_number()) return std::nullopt;
        head.w.push_back(x.get<double>());
    }
    head.b = b->get<double>();
    return head;
}

}  // namespace

// The weighted sum plus `b`, squeezed into 0 to 1 for a binary head. With w = {0.5, 2}, b = 1 and
// x = {2, 1} the sum is 1 + 1 + 2 = 4; a linear head answers 4, a binary one about 0.982. Surplus
// entries of the longer list are ignored.
double Head::value(std::span<const double> x) const {
    const std::size_t n = std::min(w.size(), x.size());
    double sum = b;
    for (std::size_t i = 0; i < n; ++i) sum += w[i] * x[i];
    return kind == Kind::binary ? 1.0 / (1.0 + std::exp(-sum)) : sum;
}

std::optional<CullModel> parse_cull_model(std::string_view text) {
    RepeatWatch watch;
    // The parser takes its callback by value. std::ref makes it work on `watch` itself, so that
    // `repeated` can be read afterwards.
    const Value doc = Value::parse(text.begin(), text.end(), std::ref(watch), /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object() || watch.repeated) return std::nullopt;
    const auto features = doc.find("features");
    const auto heads = doc.find("heads");
    if (features == doc.end() || heads == doc.end()) return std::nullopt;
    // 773.0 is not an integer here, and a count is never negative.
    if (!features->is_number_unsigned() || !heads->is_object()) return std::nullopt;
    CullModel model;
    model.features = features->get<std::uint64_t>();
    for (const auto& [name, value] : heads->items()) {
        auto head = read_head(value);
        if (!head) return std::nullopt;
        model.heads.insert_or_assign(name, std::move(*head));
    }
    for (const char* name : {"hero", "storyRank", "emotionScore"}) {
        auto it = model.heads.find(name);
        // Only these three heads are held to the feature count; others are kept with whatever
        // length they have.
        if (it == model.heads.end() || it->second.w.size() != model.features) return std::nullopt;
    }
    return model;
}

const std::optional<CullModel>& cull_model() {
    // Parsed on the first call only. A failed parse is remembered as an empty model and not tried
    // again.
    static const std::optional<CullModel> model = parse_cull_model(kModelText);
    return model;
}

// A model passed in must satisfy what parse_cull_model checks, because the three heads are looked
// up below without a test for absence.
std::optional<ShotHints> score_shot(const std::optional<std::vector<float>>& fingerprint, const ShotAnalysis& analysis,
                                    const std::optional<CullModel>& model) {
    // The 5 stands for the measures appended after the fingerprint: 768 values need a model with
    // 773 features.
    if (!fingerprint || !model || fingerprint->size() + 5 != model->features) return std::nullopt;

    // Counted faces are at least 2 % of the photo's height; the largest by area, the later of
    // equal ones, gives the face measures.
    std::size_t counted = 0;
    const CullFace* largest = nullptr;
    double largest_area = 0;
    for (const auto& f : analysis.faces) {
        // Written as a negation so that a height that is NaN is skipped too.
        if (!(f.h >= 0.02)) continue;
        ++counted;
        const double area = f.w * f.h;
        // strong_order ranks NaN areas as well, which a plain >= could not; >= 0 lets a later face
        // of equal area win.
        if (largest == nullptr || std::strong_order(area, largest_area) >= 0) {
            largest = &f;
            largest_area = area;
        }
    }

    double squares = 0;
    for (float v : *fingerprint) squares += static_cast<double>(v) * static_cast<double>(v);
    // Scales the fingerprint to length one: {3, 4} becomes about {0.6, 0.8}. The tiny addend keeps
    // an all-zero fingerprint from dividing by zero.
    const double norm = std::sqrt(squares) + 1e-12;
    std::vector<double> x;
    x.reserve(fingerprint->size() + 5);
    for (float v : *fingerprint) x.push_back(static_cast<double>(v) / norm);
    // From here on the order is fixed by the weights. Three counted faces give 0.3, ten or more
    // give 1.0.
    x.push_back(static_cast<double>(std::min<std::size_t>(counted, 10)) / 10.0);
    // A negative sharpness counts as 0 and gives 0; the logarithm flattens large values, so 1000
    // gives about 0.86.
    x.push_back(std::log1p(std::max(analysis.sharpness, 0.0)) * 0.125);
    // Without a counted face, or with the measure unset, the entry is 0, so the vector keeps its
    // length.
    x.push_back(largest != nullptr ? largest->eyeOpenness.value_or(0.0) : 0.0);
    x.push_back(largest != nullptr ? largest->quality.value_or(0.0) : 0.0);
    x.push_back(analysis.brightness);

    const auto& heads = model->heads;
    // Only `story` and `emotion` are clamped; `keyShot` is passed on as its head gives it.
    return ShotHints{.keyShot = heads.find("hero")->second.value(x),
                     .story = std::clamp(heads.find("storyRank")->second.value(x), 1.0, 100.0),
                     .emotion = std::clamp(heads.find("emotionScore")->second.value(x), 0.0, 100.0),
                     .source = "scorers"};
}

}  // namespace lumra::analysis
