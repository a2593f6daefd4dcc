// The RAW workers' pipe format over arbitrary bytes, both ways: a request the worker reads,
// and an answer header the program reads. What decodes encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cards/raw_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace wire = lumra::cards::wire;
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto request = wire::decode_request(bytes)) {
        const auto encoded = wire::encode_request(*request);
        auto again = wire::decode_request(encoded);
        if (!again || wire::encode_request(*again) != encoded) std::abort();
    }
    for (auto op : {wire::Op::info, wire::Op::preview, wire::Op::develop}) {
        if (auto answer = wire::decode_answer_header(op, bytes)) {
            const auto encoded = wire::encode_answer_header(op, *answer);
            if (!wire::decode_answer_header(op, encoded)) std::abort();
        }
    }
    return 0;
}
