// Command arguments as JSON text from outside: bounded nesting, repeated keys refused, and a
// value that parses can be written back out.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "shell/request_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = lumra::shell::parse_request_json(lumra::fuzz::as_text(data, size), "args");
    if (parsed) (void)parsed->dump(-1, ' ', false, lumra::core::json::Value::error_handler_t::replace);
    return 0;
}
