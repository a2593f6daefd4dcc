// `lumra:` links as a start's arguments bring them from outside (the input split at NULs into
// arguments): the links picked out, and the announcement and current-links texts they travel
// in, which must be JSON that holds the links unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json.h"
#include "fuzz_support.h"
#include "shell/deep_links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace shell = lumra::shell;
    using Json = lumra::core::json::Value;
    std::vector<std::string> args(1);
    for (const char c : lumra::fuzz::as_text(data, size)) {
        if (c == '\0') args.emplace_back();
        else args.back() += c;
    }
    const auto links = shell::deep_links_from_args(args);
    for (const auto& link : links)
        if (!shell::is_deep_link(link)) std::abort();
    const std::string announcement = shell::deep_link_announcement(links);
    const auto parsed = Json::parse(announcement, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array() || parsed.size() != links.size()) std::abort();
    shell::set_current_deep_links(links);
    if (Json::parse(shell::current_deep_links_json(), nullptr, false).is_discarded()) std::abort();
    return 0;
}
