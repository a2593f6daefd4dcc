// The configuration's readers of text: window definitions (also as the interface sends them),
// repeated-key detection, versions and URLs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "context/app_config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace context = lumra::context;
    const auto text = lumra::fuzz::as_text(data, size);
    (void)context::parse_window_definition(text);
    const std::vector<std::string> open{"main"};
    (void)context::window_definition_from_interface(text, open);
    (void)context::first_duplicate_key(text);
    if (const auto v = context::parse_semver(text)) {
        const auto again = context::parse_semver(v->to_string());
        if (!again || !(*again == *v)) std::abort();
    }
    (void)context::parse_url(text);
    return 0;
}
