// Command arguments as JSON text from outside: bounded nesting, repeated keys refused, a value
// that parses writes back out to the same value, and each member decodes (or is refused) as
// every argument type a command takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "shell/command.h"
#include "shell/request_json.h"

namespace {

template <class... T>
void decode_as_each(const lumra::core::json::Value& args, const std::string& key) {
    (..., (void)lumra::shell::decode_arg<T>(args, "fuzz_command", key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Json = lumra::core::json::Value;
    const auto parsed = lumra::shell::parse_request_json(lumra::fuzz::as_text(data, size), "args");
    if (!parsed) return 0;
    const std::string text = parsed->dump(-1, ' ', false, Json::error_handler_t::replace);
    const auto again = lumra::shell::parse_request_json(text, "args");
    // Invalid UTF-8 in a string is written replaced, so only valid text must come back equal.
    if (!again) std::abort();
    bool valid_text = true;
    try {
        (void)parsed->dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception&) {
        valid_text = false;
    }
    if (valid_text && *again != *parsed) std::abort();
    if (!parsed->is_object()) return 0;
    int members = 0;
    for (const auto& [key, value] : parsed->items()) {
        if (++members > 8) break;
        decode_as_each<std::string, std::optional<std::string>, bool, std::uint8_t, std::uint32_t,
                       std::uint64_t, std::optional<std::uint64_t>, double, std::vector<std::string>,
                       std::vector<std::uint8_t>, Json>(*parsed, key);
    }
    return 0;
}
