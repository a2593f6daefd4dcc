// The culling readers over arbitrary text: an analysis cache file and a model text. Each
// answers a value or nothing, and an analysis it answers writes back to a text it reads again
// as the same analysis.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "analysis/cull_model.h"
#include "analysis/cull_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto analysis = lumra::analysis::read_shot_analysis(text)) {
        const std::string written = lumra::core::json::to_json(*analysis);
        auto again = lumra::analysis::read_shot_analysis(written);
        if (!again || lumra::core::json::to_json(*again) != written) std::abort();
    }
    if (auto model = lumra::analysis::parse_cull_model(text)) {
        for (const char* name : {"hero", "storyRank", "emotionScore"}) {
            if (model->heads.at(name).w.size() != model->features) std::abort();
        }
    }
    return 0;
}
