// The ONNX header reader over arbitrary bytes: it must stop at the end of what it was given
// and never report more names than the bytes could hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "analysis/faces/onnx_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace faces = lumra::analysis::faces;
    std::string why;
    const auto header = faces::read_onnx_header(std::span<const std::uint8_t>(data, size), why);
    if (!header) {
        if (why.empty()) std::abort();
        return 0;
    }
    std::size_t bytes = 0;
    for (const auto* list : {&header->inputs, &header->outputs})
        for (const auto& v : *list)
            bytes += v.name.size() + 2;  // a value costs at least a key and a length
    if (bytes > 2 * size + 2) std::abort();
    return 0;
}
