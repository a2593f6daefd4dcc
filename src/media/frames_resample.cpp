#include "media/frames_resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

namespace lumra::media {

namespace {

using core::image::Filter;
using core::image::Image;

// Mask positions per source pixel, and the fixed point of the mask weights.
constexpr int kPositions = 64;
constexpr int kWeightBits = 12;
constexpr int kWeightOne = 1 << kWeightBits;
// The image layer hands shrinks up to this factor on both axes to libvips.
constexpr std::uint64_t kMaxShrink = 8;
// The image layer copies its results out of libvips in bands of this many whole rows.
constexpr std::uint32_t kRowBand = 64;

// One axis: for every output position, the first source index (before edge clamping) and the
// mask to apply from there.
struct Axis {
    int points = 0;
    std::vector<int> first;  // per output position
    std::vector<int> mask;   // per output position, `points` weights
};

int mask_points(Filter f, double shrink) {
    const double lobes = f == Filter::triangle ? 1.0 : 3.0;
    return 2 * static_cast<int>(std::rint(lobes * shrink)) + 1;
}

void make_mask(Filter f, double shrink, double x, std::span<double> c) {
    const int n = static_cast<int>(c.size());
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double xp = (i - (n - 2) / 2.0 - x) / shrink;
        double l = 0;
        if (f == Filter::triangle) {
            l = std::max(0.0, 1.0 - std::fabs(xp));
        } else if (xp == 0.0) {
            l = 1.0;
        } else if (xp >= -3.0 && xp <= 3.0) {
            constexpr double pi = std::numbers::pi;
            l = 3.0 * std::sin(pi * xp) * std::sin(pi * xp / 3.0) / (pi * pi * xp * xp);
        }
        c[static_cast<std::size_t>(i)] = l;
        sum += l;
    }
    for (auto& v : c) v /= sum;
}

// `band`: how many output positions the library computes in one go along this axis.
Axis make_axis(std::uint32_t in, std::uint32_t out, Filter f, std::uint32_t band) {
    const double shrink = static_cast<double>(in) / out;
    Axis a;
    a.points = mask_points(f, shrink);
    const auto n = static_cast<std::size_t>(a.points);
    // The masks at each of kPositions + 1 sub-pixel offsets, in fixed point; the conversion
    // truncates, as the library's does.
    std::vector<int> table((kPositions + 1) * n);
    std::vector<double> c(n);
    for (int t = 0; t <= kPositions; ++t) {
        make_mask(f, shrink, static_cast<double>(static_cast<float>(t) / kPositions), c);
        for (std::size_t i = 0; i < n; ++i) table[t * n + i] = static_cast<int>(c[i] * kWeightOne);
    }
    // Output pixel centres land on source pixel centres; any rounding in the output size is
    // shared out evenly between both ends.
    const double extra = out * shrink - in;
    const double offset = (1 + extra) / 2.0 - 1;
    const int pad = static_cast<int>(std::ceil(a.points / 2.0)) - 1;
    a.first.resize(out);
    a.mask.resize(std::size_t{out} * n);
    double pos = 0;
    for (std::uint32_t o = 0; o < out; ++o) {
        // The position is stepped along from the start of each band the library works in,
        // and each step carries its rounding: restarting where it does gives its positions
        // to the last bit.
        if (o % band == 0) pos = (o + 0.5) * shrink - 0.5 - offset;
        const int ip = static_cast<int>(pos);
        const int sub = static_cast<int>(pos * kPositions * 2) & (kPositions * 2 - 1);
        const int t = (sub + 1) >> 1;
        a.first[o] = ip - pad;
        std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(t * n), n, a.mask.begin() + static_cast<std::ptrdiff_t>(o * n));
        pos += shrink;
    }
    return a;
}

std::uint8_t round_clip(int sum) {
    return static_cast<std::uint8_t>(std::clamp((sum + (kWeightOne >> 1)) >> kWeightBits, 0, 255));
}

// Output row y of the vertical pass, from `points` source rows, edges repeated.
class RowPass {
public:
    RowPass(const Image& src, std::uint32_t out_h, Filter f)
        : src_(src), axis_(make_axis(src.height, out_h, f, kRowBand)), rows_(static_cast<std::size_t>(axis_.points)),
          acc_(src.row_bytes()) {}

    void row(std::uint32_t y, std::uint8_t* dst) {
        const std::size_t rb = src_.row_bytes();
        const auto n = rows_.size();
        const int last = static_cast<int>(src_.height) - 1;
        for (std::size_t i = 0; i < n; ++i)
            rows_[i] = src_.pixels.data() +
                       static_cast<std::size_t>(std::clamp(axis_.first[y] + static_cast<int>(i), 0, last)) * rb;
        const int* m = axis_.mask.data() + y * n;
        // Byte pointers may alias anything: without the promise the sums would be reloaded
        // for every tap.
        int* __restrict acc = acc_.data();
        std::fill_n(acc, rb, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const int w = m[i];
            const std::uint8_t* __restrict r = rows_[i];
            for (std::size_t k = 0; k < rb; ++k) acc[k] += w * r[k];
        }
        for (std::size_t k = 0; k < rb; ++k) dst[k] = round_clip(acc[k]);
    }

private:
    const Image& src_;
    Axis axis_;
    std::vector<const std::uint8_t*> rows_;
    std::vector<int> acc_;
};

// The horizontal pass over one row of `in_w` pixels.
class ColumnPass {
public:
    ColumnPass(std::uint32_t in_w, std::uint32_t out_w, std::uint32_t channels, Filter f)
        : axis_(make_axis(in_w, out_w, f, out_w)), channels_(channels), out_w_(out_w) {
        // Taps past either edge repeat the edge pixel: those few positions read through a
        // table of clamped columns, the rest straight along the row.
        const auto n = static_cast<std::size_t>(axis_.points);
        const int last = static_cast<int>(in_w) - 1;
        cols_.resize(std::size_t{out_w} * n);
        inside_.resize(out_w);
        for (std::uint32_t x = 0; x < out_w; ++x) {
            inside_[x] = axis_.first[x] >= 0 && axis_.first[x] + static_cast<int>(n) - 1 <= last;
            for (std::size_t i = 0; i < n; ++i)
                cols_[x * n + i] =
                    static_cast<std::uint32_t>(std::clamp(axis_.first[x] + static_cast<int>(i), 0, last)) * channels;
        }
    }

    void row(const std::uint8_t* in, std::uint8_t* dst) const {
        switch (channels_) {
        case 1: row_of<1>(in, dst); break;
        case 3: row_of<3>(in, dst); break;
        default: row_of<4>(in, dst); break;
        }
    }

private:
    template <std::uint32_t Ch>
    void row_of(const std::uint8_t* in, std::uint8_t* dst) const {
        const auto n = static_cast<std::size_t>(axis_.points);
        for (std::uint32_t x = 0; x < out_w_; ++x, dst += Ch) {
            const int* m = axis_.mask.data() + x * n;
            std::array<int, Ch> acc{};
            if (inside_[x]) {
                const std::uint8_t* p = in + static_cast<std::size_t>(axis_.first[x]) * Ch;
                for (std::size_t i = 0; i < n; ++i, p += Ch)
                    for (std::uint32_t k = 0; k < Ch; ++k) acc[k] += m[i] * p[k];
            } else {
                const std::uint32_t* c = cols_.data() + x * n;
                for (std::size_t i = 0; i < n; ++i)
                    for (std::uint32_t k = 0; k < Ch; ++k) acc[k] += m[i] * in[c[i] + k];
            }
            for (std::uint32_t k = 0; k < Ch; ++k) dst[k] = round_clip(acc[k]);
        }
    }

    Axis axis_;
    std::uint32_t channels_;
    std::uint32_t out_w_;
    std::vector<std::uint32_t> cols_;
    std::vector<std::uint8_t> inside_;
};

// The vertical pass first, then the horizontal one, each rounding to bytes, as the library
// does; a row at a time, so no intermediate image is ever whole.
Image reduce(const Image& src, std::uint32_t width, std::uint32_t height, Filter f) {
    Image out{width, height, src.channels, {}};
    out.pixels.resize(out.row_bytes() * height);
    const bool rows = height != src.height;
    const bool cols = width != src.width;
    std::optional<RowPass> vertical;
    if (rows) vertical.emplace(src, height, f);
    std::optional<ColumnPass> horizontal;
    if (cols) horizontal.emplace(src.width, width, src.channels, f);
    std::vector<std::uint8_t> mid(rows && cols ? src.row_bytes() : 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* dst = out.pixels.data() + y * out.row_bytes();
        if (!rows) {
            horizontal->row(src.pixels.data() + y * src.row_bytes(), dst);
        } else if (!cols) {
            vertical->row(y, dst);
        } else {
            vertical->row(y, mid.data());
            horizontal->row(mid.data(), dst);
        }
    }
    return out;
}

// The output size the library's reduce gives for a shrink of in / out.
std::uint32_t reduced_size(std::uint32_t in, std::uint32_t out) {
    const double shrink = static_cast<double>(in) / out;
    return static_cast<std::uint32_t>(static_cast<int>(in / shrink + 0.5));
}

}  // namespace

std::expected<Image, std::string> frame_resize(const Image& src, std::uint32_t width, std::uint32_t height,
                                               Filter filter) {
    const bool ours = filter != Filter::box && !src.empty() && src.pixels.size() == src.row_bytes() * src.height &&
                      (src.channels == 1 || src.channels == 3 || src.channels == 4) && width > 0 && height > 0 &&
                      width <= src.width && height <= src.height && src.width <= kMaxShrink * width &&
                      src.height <= kMaxShrink * height && (width != src.width || height != src.height) &&
                      reduced_size(src.width, width) == width && reduced_size(src.height, height) == height;
    if (!ours) return core::image::resize(src, width, height, filter);
    try {
        return reduce(src, width, height, filter);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("not enough memory"));
    }
}

}  // namespace lumra::media
