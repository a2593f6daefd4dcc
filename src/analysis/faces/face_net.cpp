#include "analysis/faces/face_net.h"

#include <algorithm>
#include <mutex>

#include "core/files.h"

namespace lumra::analysis {

namespace {

// SFace is about 37 MB; anything far larger is not a face model and is not read into memory.
constexpr std::uintmax_t kMaxModelBytes = std::uintmax_t{1} << 30;

}  // namespace

std::expected<std::unique_ptr<faces::EngineNet>, std::string> FaceNet::build() const {
    return engine_->make_net({model_, header_.outputs, side_});
}

bool FaceNet::run(const std::function<void(float* input)>& fill, std::size_t outputs,
                  const std::function<void(std::span<const faces::TensorView>)>& use) const {
    std::unique_ptr<faces::EngineNet> net;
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
    const bool ok = net->run(fill, outputs, use);
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(net));
    return ok;
}

std::expected<std::shared_ptr<const FaceNet>, std::string>
FaceNet::load(const std::filesystem::path& path, FaceModel which,
              const std::expected<const faces::EngineApi*, std::string>& engine) {
    auto self = std::make_shared<FaceNet>();
    self->side_ = which == FaceModel::detector ? 640 : 112;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxModelBytes)
        return std::unexpected("the file is too large for a face model");
    auto bytes = core::read_whole_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    self->model_ = std::move(*bytes);
    std::string why;
    auto header = faces::read_onnx_header(self->model_, why);
    if (!header) return std::unexpected(why);
    self->header_ = std::move(*header);
    if (!engine) return std::unexpected(engine.error());
    self->engine_ = *engine;

    auto net = self->build();
    if (!net) return std::unexpected(net.error());
    // The first run on the declared input shape lays out every layer: a model the engine
    // cannot run fails now, once, instead of on every photo.
    if (auto failed = (*net)->first_run(); !failed.empty()) return std::unexpected(failed);
    self->idle_.push_back(std::move(*net));
    return std::shared_ptr<const FaceNet>(std::move(self));
}

}  // namespace lumra::analysis
