#include "analysis/faces/detect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/faces/total_order.h"
#include "core/numeric.h"

namespace lumra::analysis {

namespace faces {

namespace {

// YuNet lists its outputs by kind, then by stride: output kind * 3 + level.
enum Kind { kClass = 0, kObject = 1, kBox = 2, kLandmark = 3 };
constexpr int kStrides[] = {8, 16, 32};
constexpr std::size_t kOutputs = 12;

// Model landmark order is eye, eye, nose, mouth corner, mouth corner; ours ends with the nose.
constexpr int kLandmarkFrom[5] = {0, 1, 3, 4, 2};

float unit_clamp(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

}  // namespace

std::vector<DetectedFace> decode_detections(std::span<const TensorView> outputs, double scale,
                                            std::uint32_t width, std::uint32_t height) {
    if (outputs.size() != kOutputs || width == 0 || height == 0) return {};
    const double wd = width;
    const double hd = height;
    std::vector<DetectedFace> found;
    for (int level = 0; level < 3; ++level) {
        const auto& cls = outputs[static_cast<std::size_t>(kClass * 3 + level)];
        const auto& obj = outputs[static_cast<std::size_t>(kObject * 3 + level)];
        const auto& box = outputs[static_cast<std::size_t>(kBox * 3 + level)];
        const auto& kps = outputs[static_cast<std::size_t>(kLandmark * 3 + level)];
        if (!cls.is_float || !obj.is_float || !box.is_float || !kps.is_float) return {};
        const int stride = kStrides[level];
        const std::size_t grid = static_cast<std::size_t>(kDetectorSide / stride);
        const std::size_t cells = grid * grid;
        if (cls.values.size() < cells || obj.values.size() < cells || box.values.size() < 4 * cells ||
            kps.values.size() < 10 * cells)
            return {};
        const float fs = static_cast<float>(stride);
        for (std::size_t r = 0; r < grid; ++r) {
            for (std::size_t c = 0; c < grid; ++c) {
                const std::size_t i = r * grid + c;
                const float score = std::sqrt(unit_clamp(cls.values[i]) * unit_clamp(obj.values[i]));
                if (score < kScoreThreshold) continue;
                const float fc = static_cast<float>(c);
                const float fr = static_cast<float>(r);
                const float* b = box.values.data() + 4 * i;
                const float cx = (b[0] + fc) * fs;
                const float cy = (b[1] + fr) * fs;
                const float hw = std::exp(b[2]) * fs * 0.5f;
                const float hh = std::exp(b[3]) * fs * 0.5f;
                // A NaN position would pass the clamps below as a box over the whole photo.
                if (std::isnan(cx) || std::isnan(cy) || std::isnan(hw) || std::isnan(hh)) continue;
                const double left = std::fmax((double{cx} - double{hw}) / scale / wd, 0.0);
                const double top = std::fmax((double{cy} - double{hh}) / scale / hd, 0.0);
                const double right = std::fmin((double{cx} + double{hw}) / scale / wd, 1.0);
                const double bottom = std::fmin((double{cy} + double{hh}) / scale / hd, 1.0);
                if (!(left < right && top < bottom)) continue;
                DetectedFace face;
                const float* k = kps.values.data() + 10 * i;
                for (int p = 0; p < 5; ++p) {
                    const int from = kLandmarkFrom[p];
                    const float lx = (k[2 * from] + fc) * fs;
                    const float ly = (k[2 * from + 1] + fr) * fs;
                    face.landmarks[static_cast<std::size_t>(p)] = {double{lx} / scale / wd, double{ly} / scale / hd};
                }
                face.x = left;
                face.y = top;
                face.w = right - left;
                face.h = bottom - top;
                face.score = score;
                found.push_back(face);
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const DetectedFace& a, const DetectedFace& b) {
        return total_order_key(a.score) > total_order_key(b.score);
    });
    return suppress_overlaps(found);
}

std::vector<DetectedFace> suppress_overlaps(std::span<const DetectedFace> sorted) {
    std::vector<DetectedFace> kept;
    for (const auto& a : sorted) {
        bool dropped = false;
        for (const auto& k : kept) {
            const double iw = std::max(std::min(a.x + a.w, k.x + k.w) - std::max(a.x, k.x), 0.0);
            const double ih = std::max(std::min(a.y + a.h, k.y + k.h) - std::max(a.y, k.y), 0.0);
            const double inter = iw * ih;
            const double uni = a.w * a.h + k.w * k.h - inter;
            if (uni > 0 && static_cast<float>(inter / uni) > kNmsThreshold) {
                dropped = true;
                break;
            }
        }
        if (!dropped) kept.push_back(a);
    }
    return kept;
}

}  // namespace faces

std::vector<DetectedFace> detect_faces(const FaceNet& detector, const core::image::Image& rgb) {
    using faces::kDetectorSide;
    if (rgb.width == 0 || rgb.height == 0) return {};
    if (rgb.channels != 3 || rgb.pixels.size() < rgb.row_bytes() * rgb.height) return {};
    if (detector.side() != kDetectorSide || detector.output_count() != faces::kOutputs) return {};

    const double s = double{kDetectorSide} / static_cast<double>(std::max(rgb.width, rgb.height));
    const std::uint32_t nw = core::pixel_size(static_cast<double>(rgb.width) * s);
    const std::uint32_t nh = core::pixel_size(static_cast<double>(rgb.height) * s);
    // The longer side lands on 640; the shorter one can round past it only by a hair, and
    // whatever lies beyond the input is not copied.
    auto scaled = core::image::resize(rgb, nw, nh, core::image::Filter::triangle);
    if (!scaled) return {};

    const int shape[] = {1, 3, kDetectorSide, kDetectorSide};
    cv::Mat blob(4, shape, CV_32F, cv::Scalar(0));
    const std::size_t plane = std::size_t{kDetectorSide} * kDetectorSide;
    float* dst = blob.ptr<float>();
    const std::uint32_t cw = std::min<std::uint32_t>(nw, kDetectorSide);
    const std::uint32_t ch = std::min<std::uint32_t>(nh, kDetectorSide);
    for (std::uint32_t y = 0; y < ch; ++y) {
        const std::uint8_t* row = scaled->pixels.data() + std::size_t{y} * scaled->row_bytes();
        float* b = dst + std::size_t{y} * kDetectorSide;
        float* g = b + plane;
        float* r = g + plane;
        for (std::uint32_t x = 0; x < cw; ++x) {
            r[x] = row[3 * x];
            g[x] = row[3 * x + 1];
            b[x] = row[3 * x + 2];
        }
    }
    std::vector<DetectedFace> out;
    (void)detector.run(blob, faces::kOutputs, [&](std::span<const faces::TensorView> views) {
        out = faces::decode_detections(views, s, rgb.width, rgb.height);
    });
    return out;
}

std::vector<DetectedFace> detect_faces(const core::image::Image& rgb) {
    const FaceNet* detector = face_detector();
    if (detector == nullptr || rgb.width == 0 || rgb.height == 0) return {};
    return detect_faces(*detector, rgb);
}

}  // namespace lumra::analysis
