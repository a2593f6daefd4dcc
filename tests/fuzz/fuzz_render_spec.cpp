// The frames composition reader over arbitrary JSON text: it answers a record or a reason,
// and a record it answers holds only what its fields allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/frame_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = lumra::core::json::Value::parse(text, nullptr, false);
    if (value.is_discarded()) return 0;
    auto spec = lumra::media::read_render_spec(value);
    if (!spec) {
        if (spec.error().empty()) std::abort();
        return 0;
    }
    for (const auto& pane : spec->panes) {
        if (pane.keyline && pane.keyline->color.size() != 3) std::abort();
        volatile std::size_t sink = pane.source.size();
        (void)sink;
    }
    return 0;
}
