// The declared outputs of an ONNX model, read straight from the file's protobuf bytes. The
// inference engine lists outputs sorted by name; the graph's own order is only here.
// Kept free of <expected> so that the fuzz build (clang 14 with libstdc++ 12) compiles it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumra::analysis::faces {

// ONNX element type codes; only float matters to the face networks.
inline constexpr std::int32_t kOnnxFloat = 1;

struct OnnxValue {
    std::string name;
    std::int32_t elem_type = 0;  // 0 when the value is not a tensor or declares no type
};

struct OnnxHeader {
    std::vector<OnnxValue> inputs;
    std::vector<OnnxValue> outputs;
};

// Reads the graph's inputs and outputs in declared order. Every length is checked against the
// bytes; anything that is not a well-formed model with a graph gives nullopt and the reason.
std::optional<OnnxHeader> read_onnx_header(std::span<const std::uint8_t> bytes, std::string& why);

}  // namespace lumra::analysis::faces
