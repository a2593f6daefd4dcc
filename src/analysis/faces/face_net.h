// A loaded face network. One engine net must not run on two threads at once, so a FaceNet
// keeps a pool of nets built from the same model bytes: a run borrows an idle net (or builds
// one) and gives it back, and concurrent runs never share a net.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "analysis/faces.h"
#include "analysis/faces/engine.h"
#include "analysis/faces/onnx_header.h"
#include "core/files.h"

namespace lumra::analysis {

class FaceNet {
public:
    // The side of the square input the network is declared with (640 or 112).
    int side() const { return side_; }
    std::size_t output_count() const { return header_.outputs.size(); }

    // Runs the network once: `fill` writes the 1 x 3 x side x side input into a zeroed buffer,
    // and `use` gets the first `outputs` declared outputs (in the graph's order) while the
    // net is still held, since the values live in the net's own buffers. False when the run
    // fails.
    bool run(const std::function<void(float* input)>& fill, std::size_t outputs,
             const std::function<void(std::span<const faces::TensorView>)>& use) const;

    // `engine` is the outcome of opening the engine module; its error is the load's error.
    static std::expected<std::shared_ptr<const FaceNet>, std::string>
    load(const std::filesystem::path& path, FaceModel which,
         const std::expected<const faces::EngineApi*, std::string>& engine);

private:
    std::expected<std::unique_ptr<faces::EngineNet>, std::string> build() const;

    const faces::EngineApi* engine_ = nullptr;
    int side_ = 0;
    core::Bytes model_;
    faces::OnnxHeader header_;
    mutable std::mutex mutex_;
    // Never more nets than the most runs ever made at once, whichever threads made them.
    mutable std::vector<std::unique_ptr<faces::EngineNet>> idle_;
};

}  // namespace lumra::analysis
