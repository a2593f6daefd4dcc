#include "analysis/faces/face_net.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include <opencv2/core/utils/logger.hpp>

#include "core/files.h"

namespace lumra::analysis {

namespace {

// SFace is about 37 MB; anything far larger is not a face model and is not read into memory.
constexpr std::uintmax_t kMaxModelBytes = std::uintmax_t{1} << 30;

// OpenCV's messages come with the source file, the function and line ends; the diagnostic
// keeps its short reason on one line.
std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string engine_error(const cv::Exception& e) {
    return one_line(e.err.empty() ? e.what() : e.err);
}

void silence_opencv() {
    static std::once_flag once;
    std::call_once(once,
                   [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
}

}  // namespace

std::expected<FaceNet::Worker, std::string> FaceNet::build() const {
    try {
        Worker w;
        w.net = std::make_unique<cv::dnn::Net>(cv::dnn::readNetFromONNX(
            reinterpret_cast<const char*>(model_.data()), model_.size()));
        if (w.net->empty()) return std::unexpected("the model has no layers");
        w.net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        w.net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        const int shape[] = {1, 3, side_, side_};
        w.input.create(4, shape, CV_32F);
        return w;
    } catch (const cv::Exception& e) {
        return std::unexpected(engine_error(e));
    } catch (const std::exception& e) {
        return std::unexpected(one_line(e.what()));
    }
}

bool FaceNet::run(const std::function<void(float* input)>& fill, std::size_t outputs,
                  const std::function<void(std::span<const faces::TensorView>)>& use) const {
    outputs = std::min(outputs, names_.size());
    std::optional<Worker> worker;
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            worker = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!worker) {
        auto built = build();
        if (!built) return false;
        worker = std::move(*built);
    }
    bool ok = false;
    try {
        worker->input.setTo(cv::Scalar(0));
        fill(worker->input.ptr<float>());
        std::vector<cv::Mat> mats;
        worker->net->setInput(worker->input);
        if (outputs > 0) {
            const std::vector<cv::String> wanted(
                names_.begin(), names_.begin() + static_cast<std::ptrdiff_t>(outputs));
            worker->net->forward(mats, wanted);
        }
        if (mats.size() == outputs) {
            std::vector<faces::TensorView> views(outputs);
            for (std::size_t k = 0; k < outputs; ++k) {
                const cv::Mat& m = mats[k];
                // The declared type decides; a float Mat that is not one block is read as
                // unusable rather than copied.
                if (header_.outputs[k].elem_type == faces::kOnnxFloat && m.depth() == CV_32F &&
                    m.isContinuous())
                    views[k] = {
                        true, {m.ptr<float>(), m.total() * static_cast<std::size_t>(m.channels())}};
            }
            use(views);
            ok = true;
        }
    } catch (const cv::Exception&) {
    } catch (const std::exception&) {
    }
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(*worker));
    return ok;
}

std::expected<std::shared_ptr<const FaceNet>, std::string>
FaceNet::load(const std::filesystem::path& path, FaceModel which) {
    silence_opencv();
    auto self = std::make_shared<FaceNet>();
    self->side_ = which == FaceModel::detector ? 640 : 112;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxModelBytes)
        return std::unexpected("the file is too large for a face model");
    auto bytes = core::read_whole_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    self->model_.assign(bytes->begin(), bytes->end());
    std::string why;
    auto header = faces::read_onnx_header(self->model_, why);
    if (!header) return std::unexpected(why);
    self->header_ = std::move(*header);
    for (const auto& out : self->header_.outputs)
        self->names_.emplace_back(out.name);

    auto worker = self->build();
    if (!worker) return std::unexpected(worker.error());
    // The first run on the declared input shape lays out every layer: a model the engine
    // cannot run fails now, once, instead of on every photo.
    try {
        worker->input.setTo(cv::Scalar(0));
        worker->net->setInput(worker->input);
        std::vector<cv::Mat> mats;
        if (!self->names_.empty())
            worker->net->forward(mats, self->names_);
        else
            (void)worker->net->forward();
    } catch (const cv::Exception& e) {
        return std::unexpected(engine_error(e));
    } catch (const std::exception& e) {
        return std::unexpected(one_line(e.what()));
    }
    self->idle_.push_back(std::move(*worker));
    return std::shared_ptr<const FaceNet>(std::move(self));
}

}  // namespace lumra::analysis
