#include "analysis/faces/face_net.h"

#include <algorithm>
#include <mutex>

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

std::expected<std::unique_ptr<cv::dnn::Net>, std::string> FaceNet::build() const {
    try {
        auto net = std::make_unique<cv::dnn::Net>(
            cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model_.data()), model_.size()));
        if (net->empty()) return std::unexpected("the model has no layers");
        net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return net;
    } catch (const cv::Exception& e) {
        return std::unexpected(engine_error(e));
    } catch (const std::exception& e) {
        return std::unexpected(one_line(e.what()));
    }
}

bool FaceNet::run(const cv::Mat& blob, std::size_t outputs,
                  const std::function<void(std::span<const faces::TensorView>)>& use) const {
    outputs = std::min(outputs, names_.size());
    std::unique_ptr<cv::dnn::Net> net;
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            net = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!net) {
        auto built = build();
        if (!built) return false;
        net = std::move(*built);
    }
    bool ok = false;
    try {
        std::vector<cv::Mat> mats;
        net->setInput(blob);
        if (outputs > 0) {
            const std::vector<cv::String> wanted(
                names_.begin(), names_.begin() + static_cast<std::ptrdiff_t>(outputs));
            net->forward(mats, wanted);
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
    idle_.push_back(std::move(net));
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

    auto net = self->build();
    if (!net) return std::unexpected(net.error());
    // The first run on the declared input shape lays out every layer: a model the engine
    // cannot run fails now, once, instead of on every photo.
    try {
        const int shape[] = {1, 3, self->side_, self->side_};
        const cv::Mat blank(4, shape, CV_32F, cv::Scalar(0));
        (*net)->setInput(blank);
        std::vector<cv::Mat> mats;
        if (!self->names_.empty())
            (*net)->forward(mats, self->names_);
        else
            (void)(*net)->forward();
    } catch (const cv::Exception& e) {
        return std::unexpected(engine_error(e));
    } catch (const std::exception& e) {
        return std::unexpected(one_line(e.what()));
    }
    self->idle_.push_back(std::move(*net));
    return std::shared_ptr<const FaceNet>(std::move(self));
}

}  // namespace lumra::analysis
