// A face network on OpenCV's dnn module. One cv::dnn::Net must not run on two threads at
// once, so a FaceNet keeps a pool of nets built from the same model bytes: a run borrows an
// idle net (or builds one) and gives it back, and concurrent runs never share a net.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

#include "analysis/faces.h"
#include "analysis/faces/onnx_header.h"

namespace lumra::analysis {

namespace faces {

// One output as the decoders see it: float values in row-major order, or not float at all.
struct TensorView {
    bool is_float = false;
    std::span<const float> values;
};

}  // namespace faces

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

    static std::expected<std::shared_ptr<const FaceNet>, std::string>
    load(const std::filesystem::path& path, FaceModel which);

private:
    // A net with its own input buffer: the pool never holds more of them than the most runs
    // ever made at once, whichever threads made them.
    struct Worker {
        std::unique_ptr<cv::dnn::Net> net;
        cv::Mat input;
    };
    std::expected<Worker, std::string> build() const;

    int side_ = 0;
    std::vector<std::uint8_t> model_;
    faces::OnnxHeader header_;
    std::vector<cv::String> names_;
    mutable std::mutex mutex_;
    mutable std::vector<Worker> idle_;
};

}  // namespace lumra::analysis
