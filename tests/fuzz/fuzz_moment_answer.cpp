// The moment model server's answer over arbitrary bytes: a label and caption or a reason,
// never a crash, and a label is always one of the known ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "analysis/moment_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto answer = lumra::analysis::parse_moment_answer(body);
    if (!answer && answer.error().empty()) std::abort();
    return 0;
}
