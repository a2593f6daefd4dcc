// The face engine module: the networks on OpenCV's dnn. Nothing from OpenCV leaves this file,
// its exceptions included; the module exports only its entry point.
#include <algorithm>
#include <mutex>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include "analysis/faces/engine.h"

namespace lumra::analysis::faces {

namespace {

// OpenCV's messages come with the source file, the function and line ends; the diagnostic
// keeps its short reason on one line.
std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The exception's own reason text is preferred; what() wraps it with source location, so it serves
// only when that text is empty.
std::string engine_error(const cv::Exception& e) {
    return one_line(e.err.empty() ? e.what() : e.err);
}

// The log level is process-wide, so it is set once, and call_once lets several threads build nets
// at the same time.
void silence_opencv() {
    static std::once_flag once;
    std::call_once(once,
                   [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
}

class OpenCvNet final : public EngineNet {
public:
    // The names are copied, so the caller's output list need not outlive the net. names_ and
    // is_float_ are parallel: index k means the k-th declared output in both.
    OpenCvNet(cv::dnn::Net net, int side, std::span<const OnnxValue> outputs)
        : net_(std::move(net)) {
        // Batch, channels, rows, columns: a side of 112 gives 3 x 112 x 112 = 37632 floats,
        // allocated here and reused by every run.
        const int shape[] = {1, 3, side, side};
        input_.create(4, shape, CV_32F);
        for (const auto& out : outputs) {
            names_.emplace_back(out.name);
            is_float_.push_back(out.elem_type == kOnnxFloat);
        }
    }

    bool run(const std::function<void(float* input)>& fill, std::size_t outputs,
             const std::function<void(std::span<const TensorView>)>& use) override {
        // Asking for more outputs than are declared is not an error: 12 wanted of a net with 1
        // gives `use` a single view, so a decoder must look at the span's size.
        outputs = std::min(outputs, names_.size());
        try {
            // The buffer still holds the previous run's input, and `fill` may leave parts of it
            // unwritten.
            input_.setTo(cv::Scalar(0));
            fill(input_.ptr<float>());
            std::vector<cv::Mat> mats;
            net_.setInput(input_);
            // With no outputs wanted the network is not run at all; `use` gets an empty span and
            // the run counts as good.
            if (outputs > 0) {
                // Asking by name makes mats[k] the k-th declared output, whatever order the engine
                // lists them in.
                const std::vector<cv::String> wanted(
                    names_.begin(), names_.begin() + static_cast<std::ptrdiff_t>(outputs));
                net_.forward(mats, wanted);
            }
            if (mats.size() != outputs) return false;
            std::vector<TensorView> views(outputs);
            for (std::size_t k = 0; k < outputs; ++k) {
                const cv::Mat& m = mats[k];
                // The declared type decides; a float Mat that is not one block is read as
                // unusable rather than copied.
                if (is_float_[k] && m.depth() == CV_32F && m.isContinuous())
                    views[k] = {
                        true, {m.ptr<float>(), m.total() * static_cast<std::size_t>(m.channels())}};
            }
            // The views point into `mats`, so they end with this call. A std::exception thrown by
            // `fill` or `use` also ends as false.
            use(views);
            return true;
        } catch (const cv::Exception&) {
        } catch (const std::exception&) {
        }
        return false;
    }

    std::string first_run() override {
        try {
            input_.setTo(cv::Scalar(0));
            net_.setInput(input_);
            std::vector<cv::Mat> mats;
            // A graph that declares no outputs has no names to ask for, so the plain forward runs
            // to the last layer instead.
            if (!names_.empty())
                net_.forward(mats, names_);
            else
                (void)net_.forward();
            return {};
        } catch (const cv::Exception& e) {
            return engine_error(e);
        } catch (const std::exception& e) {
            return one_line(e.what());
        }
    }

private:
    cv::dnn::Net net_;
    cv::Mat input_;
    std::vector<cv::String> names_;
    std::vector<bool> is_float_;
};

std::expected<std::unique_ptr<EngineNet>, std::string> make_net(const EngineModel& model) {
    silence_opencv();
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(
            reinterpret_cast<const char*>(model.bytes.data()), model.bytes.size());
        if (net.empty()) return std::unexpected("the model has no layers");
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return std::make_unique<OpenCvNet>(std::move(net), model.side, model.outputs);
    } catch (const cv::Exception& e) {
        return std::unexpected(engine_error(e));
    } catch (const std::exception& e) {
        return std::unexpected(one_line(e.what()));
    }
}

constexpr EngineApi kApi{kEngineAbi, &make_net};

}  // namespace

}  // namespace lumra::analysis::faces

// C linkage keeps the symbol's name unmangled, so it matches kEngineEntry; default visibility
// exports it even when the module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const lumra::analysis::faces::EngineApi*
lumra_face_engine() {
    return &lumra::analysis::faces::kApi;
}
