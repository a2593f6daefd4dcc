/*
 * Finds faces by scaling the photo until its longer side fits the network's 640-pixel input,
 * running the network, and turning its raw outputs back into boxes in fractions of the photo. The
 * scale factor used to fill the input also goes to the decoding, which divides it out again, so
 * both steps must use the same value. Candidates are sorted by score before overlaps are removed,
 * because the removal keeps whichever box comes first. Unusable input, a failed run or a standard
 * exception ends in an empty list.
 */
#include "analysis/faces/detect.h"

#include <algorithm>
#include <cmath>

#include "analysis/faces/total_order.h"
#include "core/numeric.h"

namespace lumra::analysis {

namespace faces {

namespace {

// YuNet lists its outputs by kind, then by stride: output kind * 3 + level.
enum Kind { kClass = 0, kObject = 1, kBox = 2, kLandmark = 3 };
// Indexed by level. On the 640-pixel input these strides give grids of 80, 40 and 20 cells a side,
// one candidate face per cell.
constexpr int kStrides[] = {8, 16, 32};
constexpr std::size_t kOutputs = 12;

// Model landmark order is eye, eye, nose, mouth corner, mouth corner; ours ends with the nose.
constexpr int kLandmarkFrom[5] = {0, 1, 3, 4, 2};

// fmax and fmin return the other operand when one is NaN, so a NaN becomes 0 here and then fails
// the score threshold.
float unit_clamp(float v) {
    return std::fmin(std::fmax(v, 0.0f), 1.0f);
}

// For each output sample along one axis, the first source sample and the normalised weights.
struct Taps {
    // Source index that belongs to the first stored weight, after zero weights at the front were
    // cut off.
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `max_taps` per output sample
    std::uint32_t max_taps = 0;
};

// Works out one axis of the resize. For 1280 to 640 the ratio and support are 2: output 1 has its
// centre at 3, covers source samples 1 to 4 with raw weights 0.25, 0.75, 0.75, 0.25, and after
// division by their sum 2 stores 0.125, 0.375, 0.375, 0.125.
Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
    Taps t;
    const double ratio = double(in) / double(out);
    const double support = std::max(1.0, ratio);  // triangle radius 1, widened when shrinking
    // Rounding both window ends outwards adds less than two samples to twice the support, so this
    // many slots hold the widest window.
    t.max_taps = static_cast<std::uint32_t>(std::ceil(support) * 2 + 2);
    t.first.resize(out);
    t.count.resize(out);
    t.weights.assign(std::size_t{out} * t.max_taps, 0.0f);
    for (std::uint32_t i = 0; i < out; ++i) {
        // Sample centres sit at half positions in both images; the same 0.5 is added to x below.
        const double centre = (i + 0.5) * ratio;
        const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
        const auto hi =
            static_cast<std::int64_t>(std::min(double(in), std::ceil(centre + support)));
        double sum = 0;
        std::uint32_t n = 0;
        float* w = t.weights.data() + std::size_t{i} * t.max_taps;
        for (std::int64_t x = lo; x < hi && n < t.max_taps; ++x, ++n) {
            const double d = std::abs((double(x) + 0.5 - centre) / support);
            w[n] = static_cast<float>(std::max(0.0, 1.0 - d));
            sum += w[n];
        }
        // At the image border the window is cut short and the weights add up to less. Dividing by
        // their actual sum keeps the edges from darkening.
        if (sum > 0)
            for (std::uint32_t k = 0; k < n; ++k)
                w[k] = static_cast<float>(w[k] / sum);
        // The window's ends often fall on the triangle's zero feet; they need no multiply.
        std::uint32_t skip = 0;
        while (skip < n && w[skip] == 0.0f)
            ++skip;
        while (n > skip && w[n - 1] == 0.0f)
            --n;
        // The weights move to the front of their slot, so the first sample has to advance by the
        // same number. With equal sizes the raw weights are 0, 1, 0, which leaves a single tap of
        // weight 1.
        if (skip > 0) std::copy(w + skip, w + n, w);
        t.first[i] = static_cast<std::uint32_t>(lo) + skip;
        t.count[i] = n - skip;
    }
    return t;
}

}  // namespace

// An empty source gives a black image of the requested size, not an empty one. The source must
// really hold width x height x 3 bytes, as rows are read through raw pointers.
core::image::Image triangle_resize(const core::image::Image& rgb, std::uint32_t width,
                                   std::uint32_t height) {
    core::image::Image out{width, height, 3,
                           std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    if (rgb.empty() || width == 0 || height == 0) return out;
    const Taps tx = triangle_taps(rgb.width, width);
    const Taps ty = triangle_taps(rgb.height, height);
    // Vertical first, over whole contiguous source rows (the loop the compiler vectorises and
    // the larger share of the work when shrinking), then across the one mixed row.
    const std::size_t src_row = rgb.row_bytes();
    // One source row wide, still at the source's width, and reused for each output row, so it must
    // be cleared before each round of mixing.
    std::vector<float> mixed(src_row);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(mixed.begin(), mixed.end(), 0.0f);
        const float* wy = ty.weights.data() + std::size_t{y} * ty.max_taps;
        for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
            const std::uint8_t* src = rgb.pixels.data() + std::size_t{ty.first[y] + k} * src_row;
            const float w = wy[k];
            for (std::size_t i = 0; i < src_row; ++i)
                mixed[i] += w * float(src[i]);
        }
        std::uint8_t* dst = out.pixels.data() + std::size_t{y} * out.row_bytes();
        for (std::uint32_t x = 0; x < width; ++x) {
            const float* w = tx.weights.data() + std::size_t{x} * tx.max_taps;
            const float* m = mixed.data() + std::size_t{tx.first[x]} * 3;
            float r = 0, g = 0, b = 0;
            for (std::uint32_t k = 0; k < tx.count[x]; ++k) {
                r += w[k] * m[3 * k];
                g += w[k] * m[3 * k + 1];
                b += w[k] * m[3 * k + 2];
            }
            // Weights are non-negative and sum to one, so the values lie in 0..255 up to
            // rounding: adding a half and cutting rounds halves away from zero.
            dst[3 * x] = static_cast<std::uint8_t>(std::min(r + 0.5f, 255.0f));
            dst[3 * x + 1] = static_cast<std::uint8_t>(std::min(g + 0.5f, 255.0f));
            dst[3 * x + 2] = static_cast<std::uint8_t>(std::min(b + 0.5f, 255.0f));
        }
    }
    return out;
}

// Each cell holds offsets from its own grid position, in units of the stride. Example with stride
// 16, row 10, column 20, a 1280 x 960 photo and scale 0.5: box values 0.5, 0.5, 0, 0 give the
// centre (328, 168) and half sizes of 8, so left is 320 / 0.5 / 1280 = 0.5 and right is 0.525.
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
        // The loops below index the tensors without further checks, so this is what keeps them in
        // bounds: one value per cell for the scores, four for the box, ten for the five landmarks.
        if (cls.values.size() < cells || obj.values.size() < cells ||
            box.values.size() < 4 * cells || kps.values.size() < 10 * cells)
            return {};
        const float fs = static_cast<float>(stride);
        for (std::size_t r = 0; r < grid; ++r) {
            for (std::size_t c = 0; c < grid; ++c) {
                const std::size_t i = r * grid + c;
                // The geometric mean of both scores: 0.9 and 0.6 give about 0.73 and pass, 0.9 and
                // 0.5 give about 0.67 and are skipped.
                const float score =
                    std::sqrt(unit_clamp(cls.values[i]) * unit_clamp(obj.values[i]));
                if (score < kScoreThreshold) continue;
                const float fc = static_cast<float>(c);
                const float fr = static_cast<float>(r);
                const float* b = box.values.data() + 4 * i;
                const float cx = (b[0] + fc) * fs;
                const float cy = (b[1] + fr) * fs;
                // Sizes are stored as logarithms, so 0 means one stride wide and the result cannot
                // be negative.
                const float hw = std::exp(b[2]) * fs * 0.5f;
                const float hh = std::exp(b[3]) * fs * 0.5f;
                // A NaN position would pass the clamps below as a box over the whole photo.
                if (std::isnan(cx) || std::isnan(cy) || std::isnan(hw) || std::isnan(hh)) continue;
                // The edges are clamped, not the size, so a box from -0.05 to 0.2 becomes 0.2 wide
                // and x + w stays within the photo.
                const double left = std::fmax((double{cx} - double{hw}) / scale / wd, 0.0);
                const double top = std::fmax((double{cy} - double{hh}) / scale / hd, 0.0);
                const double right = std::fmin((double{cx} + double{hw}) / scale / wd, 1.0);
                const double bottom = std::fmin((double{cy} + double{hh}) / scale / hd, 1.0);
                // Drops boxes that lie wholly outside the photo, for instance in the unused strip
                // of the input below a landscape photo, where top is past 1 and bottom is clamped
                // to 1.
                if (!(left < right && top < bottom)) continue;
                DetectedFace face;
                const float* k = kps.values.data() + 10 * i;
                for (int p = 0; p < 5; ++p) {
                    // Picks the model's point for our slot p: slot 2 takes model point 3, a mouth
                    // corner, and slot 4 takes point 2, the nose.
                    const int from = kLandmarkFrom[p];
                    const float lx = (k[2 * from] + fc) * fs;
                    const float ly = (k[2 * from + 1] + fr) * fs;
                    face.landmarks[static_cast<std::size_t>(p)] = {double{lx} / scale / wd,
                                                                   double{ly} / scale / hd};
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
    // Stable, so equal scores stay in stride, row and column order and the same tensors give the
    // same faces.
    std::stable_sort(found.begin(), found.end(), [](const DetectedFace& a, const DetectedFace& b) {
        return total_order_key(a.score) > total_order_key(b.score);
    });
    return suppress_overlaps(found);
}

// A box is compared only with boxes already kept, so a dropped one cannot remove others. Two 0.2 x
// 0.2 boxes shifted by 0.1 share 0.02 of a union of 0.06; 0.33 is over the threshold and the later
// one goes.
std::vector<DetectedFace> suppress_overlaps(std::span<const DetectedFace> sorted) {
    std::vector<DetectedFace> kept;
    for (const auto& a : sorted) {
        bool dropped = false;
        for (const auto& k : kept) {
            // Without the floor at 0, boxes apart on both axes would multiply two negative lengths
            // into a positive overlap.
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

namespace {

std::vector<DetectedFace> detect_with(const FaceNet& detector, const core::image::Image& rgb) {
    using faces::kDetectorSide;
    if (rgb.width == 0 || rgb.height == 0) return {};
    // Resizing and filling read the pixels through raw pointers, so a buffer shorter than its
    // stated size has to be refused here.
    if (rgb.channels != 3 || rgb.pixels.size() < rgb.row_bytes() * rgb.height) return {};
    if (detector.side() != kDetectorSide || detector.output_count() != faces::kOutputs) return {};

    // One factor for both axes keeps the proportions: 4000 x 3000 gives 0.16 and a 640 x 480
    // picture. Smaller photos are enlarged.
    const double s = double{kDetectorSide} / static_cast<double>(std::max(rgb.width, rgb.height));
    const std::uint32_t nw = core::pixel_size(static_cast<double>(rgb.width) * s);
    const std::uint32_t nh = core::pixel_size(static_cast<double>(rgb.height) * s);
    // The longer side lands on 640; whatever would lie beyond the input is not copied. A photo
    // already at the input's size goes in as it is.
    core::image::Image resized;
    const bool same = nw == rgb.width && nh == rgb.height;
    if (!same) resized = faces::triangle_resize(rgb, nw, nh);
    const core::image::Image* scaled = same ? &rgb : &resized;

    const std::uint32_t cw = std::min<std::uint32_t>(nw, kDetectorSide);
    const std::uint32_t ch = std::min<std::uint32_t>(nh, kDetectorSide);
    // Writes three separate planes in the order blue, green, red, with values left at 0 to 255.
    // The picture sits in the top left corner, so input positions need no offset when decoded; the
    // rest of the buffer is not touched.
    auto fill = [&](float* dst) {
        const std::size_t plane = std::size_t{kDetectorSide} * kDetectorSide;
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
    };
    std::vector<DetectedFace> out;
    (void)detector.run(fill, faces::kOutputs, [&](std::span<const faces::TensorView> views) {
        // Takes the photo's original size, not the resized one, since the decoding divides by the
        // scale itself. If the run never gets here, the list stays empty.
        out = faces::decode_detections(views, s, rgb.width, rgb.height);
    });
    return out;
}

}  // namespace

std::vector<DetectedFace> detect_faces(const FaceNet& detector, const core::image::Image& rgb) {
    // Out of memory for the input is one more reason to see no faces, never an exception.
    try {
        return detect_with(detector, rgb);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<DetectedFace> detect_faces(const core::image::Image& rgb) {
    const FaceNet* detector = face_detector();
    if (detector == nullptr || rgb.width == 0 || rgb.height == 0) return {};
    return detect_faces(*detector, rgb);
}

}  // namespace lumra::analysis
