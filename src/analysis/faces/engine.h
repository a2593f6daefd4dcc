// The inference engine that runs the face networks lives in a module of its own,
// lumra-face-engine.so beside the program, opened when the first face model is loaded. The
// engine (OpenCV's dnn with protobuf, BLAS, LAPACK, TBB and X11 behind it) is some twenty
// libraries; linked into the program they cost every process, a card scan from the command
// line among them, several milliseconds before main.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "analysis/faces/onnx_header.h"

namespace lumra::analysis::faces {

// One output as the decoders see it: float values in row-major order, or not float at all.
struct TensorView {
    bool is_float = false;
    std::span<const float> values;
};

// One instance of a network. It must not run on two threads at once.
class EngineNet {
public:
    virtual ~EngineNet() = default;

    // `fill` writes the 1 x 3 x side x side input into a zeroed buffer, and `use` gets the
    // first `outputs` declared outputs while they still live in the net's own buffers. False
    // when the run fails.
    virtual bool run(const std::function<void(float* input)>& fill, std::size_t outputs,
                     const std::function<void(std::span<const TensorView>)>& use) = 0;

    // One run on a blank input asking for every declared output, which makes the engine lay
    // out every layer: empty when that worked, else the engine's reason on one line.
    virtual std::string first_run() = 0;
};

struct EngineModel {
    std::span<const std::uint8_t> bytes;  // the model file
    std::span<const OnnxValue> outputs;   // as the graph declares them, in its order
    int side = 0;                         // of the square input
};

// What the module hands out. The module is built with the program, so C++ types cross; the
// number catches a module left over from another build.
inline constexpr int kEngineAbi = 1;
struct EngineApi {
    int abi = 0;
    std::expected<std::unique_ptr<EngineNet>, std::string> (*make_net)(const EngineModel& model) =
        nullptr;
};

inline constexpr const char* kEngineModule = "lumra-face-engine.so";
// extern "C" const EngineApi* lumra_face_engine();
inline constexpr const char* kEngineEntry = "lumra_face_engine";

// Opens the module at `path` (kept open for the life of the process) and checks its entry.
std::expected<const EngineApi*, std::string> open_face_engine(const std::filesystem::path& path);

// The module beside the running program, opened on the first call; later calls give the
// first call's outcome.
const std::expected<const EngineApi*, std::string>& face_engine();

}  // namespace lumra::analysis::faces
