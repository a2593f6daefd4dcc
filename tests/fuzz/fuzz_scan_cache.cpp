// The scan cache reader over arbitrary bytes: it must never read out of bounds, and it must
// agree with reading the same text through a parsed JSON tree and the records' readers, both
// on whether the file is usable and on every entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "cards/scan_cache_reader.h"

namespace {

namespace cards = lumra::cards;
namespace json = lumra::core::json;

std::optional<cards::ScanEntries> through_tree(std::string_view text) {
    const auto v = json::Value::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    cards::ScanEntries entries;
    for (const auto& [key, value] : v.items()) {
        auto entry = json::read_as<cards::ScanEntry>(value);
        if (!entry) return std::nullopt;
        entries.insert_or_assign(key, std::move(*entry));
    }
    return entries;
}

std::map<std::string, std::string> listing(const cards::ScanEntries& entries) {
    std::map<std::string, std::string> out;
    for (const auto& [k, e] : entries)
        out.emplace(k, json::to_json(e));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto streamed = cards::parse_scan_cache(text);
    const auto tree = through_tree(text);
    if (streamed.has_value() != tree.has_value()) std::abort();
    if (streamed && listing(*streamed) != listing(*tree)) std::abort();
    return 0;
}
