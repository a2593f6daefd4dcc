// Exact-size resampling: libvips's reduce for moderate shrinks, our own separable filter
// otherwise.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "core/image/internal.h"

namespace lumra::core::image {

namespace {

// Resizes an 8-bit image to exactly the requested width and height. resize checks its input and
// first offers moderate shrinks to vips_reduce_exact; when that returns nothing, or the case does
// not qualify, separable does the work. separable has make_taps compute the weights for each axis
// that changes, then runs vertical and after it horizontal, with an intermediate image between
// them. Weights are integers with kBits fraction bits, and both passes sum with them and turn the
// sums back into bytes through clamp_byte.
constexpr int kBits = 14;
// 1.0 is 16384, so a full white sum is 255 * 16384 = 4177920. That leaves 32-bit accumulators
// ample room for the overshoot that negative Lanczos weights cause.
constexpr std::int32_t kOne = 1 << kBits;

// Triangle falls linearly to 0 at distance 1; any other filter gets a three-lobed Lanczos, which
// is negative in places. Box does not come through here, because make_taps weighs it by overlap.
// The test for 0 avoids dividing 0 by 0.
double kernel(Filter f, double x) {
    x = std::fabs(x);
    if (f == Filter::triangle) return x < 1.0 ? 1.0 - x : 0.0;
    if (x == 0.0) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Fixed-point weights of every output position along one axis, `stride` slots each.
struct Taps {
    // Output position i reads count[i] source pixels from first[i] on, and its weights start at
    // weights[i * stride]. Slots past count[i] are unused.
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::int32_t> weights;
    std::size_t stride = 0;
};

Taps make_taps(std::uint32_t in, std::uint32_t out, Filter f) {
    const double scale = static_cast<double>(in) / out;
    // When shrinking, the kernel widens with the factor so that no source pixel is skipped; when
    // enlarging it keeps its natural width. Going from 400 to 100 gives scale 4, a Lanczos support
    // of 12 and a stride of 26.
    const double fscale = std::max(scale, 1.0);
    const double support = f == Filter::box        ? scale / 2.0
                           : f == Filter::triangle ? fscale
                                                   : 3.0 * fscale;
    Taps t;
    t.stride = static_cast<std::size_t>(std::ceil(2.0 * support)) + 2;
    t.first.resize(out);
    t.count.resize(out);
    t.weights.assign(std::size_t{out} * t.stride, 0);
    std::vector<double> w(t.stride);
    for (std::uint32_t i = 0; i < out; ++i) {
        // Pixel centres lie at half positions, so going from 4 to 2 puts the output centres at 1.0
        // and 3.0 and the image does not shift.
        const double centre = (i + 0.5) * scale;
        std::int64_t lo = 0;
        std::int64_t hi = 0;
        if (f == Filter::box) {
            // Area averaging: each source pixel weighs as much as it overlaps the target's span.
            const double a = i * scale;
            // From 5 to 2 pixels, the first span is 0 to 2.5. It overlaps three source pixels by
            // 1, 1 and 0.5, which become weights of 0.4, 0.4 and 0.2.
            const double b = a + scale;
            lo = static_cast<std::int64_t>(std::floor(a));
            hi = std::min<std::int64_t>(in, static_cast<std::int64_t>(std::ceil(b)));
            // Keeps at least one tap and at most stride of them, so neither w nor this position's
            // slots in weights can overrun.
            hi = std::clamp(hi, lo + 1, lo + static_cast<std::int64_t>(t.stride));
            for (std::int64_t j = lo; j < hi; ++j) {
                const auto x = static_cast<double>(j);
                w[static_cast<std::size_t>(j - lo)] =
                    std::max(0.0, std::min(b, x + 1.0) - std::max(a, x));
            }
        } else {
            // Adding 0.5 before truncating picks the pixels whose centres fall within the support,
            // and both ends are cut at the image border.
            lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(centre - support + 0.5));
            hi = std::min<std::int64_t>(in, static_cast<std::int64_t>(centre + support + 0.5));
            hi = std::clamp(hi, lo + 1, lo + static_cast<std::int64_t>(t.stride));
            for (std::int64_t j = lo; j < hi; ++j)
                w[static_cast<std::size_t>(j - lo)] =
                    kernel(f, (static_cast<double>(j) + 0.5 - centre) / fscale);
        }
        std::size_t n = static_cast<std::size_t>(hi - lo);
        // Trim zero weights at both ends; they only cost time.
        std::size_t s = 0;
        while (s + 1 < n && w[s] == 0.0) ++s;
        while (n > s + 1 && w[n - 1] == 0.0) --n;
        // Dividing by the actual sum makes up for windows cut at the border; without it the edges
        // would come out darker.
        double sum = 0.0;
        for (std::size_t k = s; k < n; ++k) sum += w[k];
        std::int32_t* dst = t.weights.data() + std::size_t{i} * t.stride;
        if (sum == 0.0) {  // cannot happen with these kernels; keep the nearest pixel
            t.first[i] = static_cast<std::uint32_t>(std::min<double>(in - 1, std::floor(centre)));
            t.count[i] = 1;
            dst[0] = kOne;
            continue;
        }
        std::int32_t total = 0;
        std::size_t biggest = 0;
        for (std::size_t k = s; k < n; ++k) {
            dst[k - s] = static_cast<std::int32_t>(std::lround(w[k] / sum * kOne));
            total += dst[k - s];
            if (std::abs(dst[k - s]) > std::abs(dst[biggest])) biggest = k - s;
        }
        // Rounding can miss kOne slightly, which would shift flat areas. Triangle from 4 to 2
        // gives 0.75, 0.75 and 0.25 for the first output, rounded to 7022, 7022 and 2341, or 16385
        // in all; the correction of -1 goes to the largest weight, where it matters least.
        dst[biggest] += kOne - total;  // weights sum to exactly one
        t.first[i] = static_cast<std::uint32_t>(lo) + static_cast<std::uint32_t>(s);
        t.count[i] = static_cast<std::uint32_t>(n - s);
    }
    return t;
}

// Expects a sum that started at kOne / 2, so that the shift rounds to nearest. The clamp catches
// Lanczos results below 0 or above 255.
std::uint8_t clamp_byte(std::int32_t acc) {
    return static_cast<std::uint8_t>(std::clamp(acc >> kBits, 0, 255));
}

// Rows: out has src's width and taps.first.size() rows.
void vertical(const Image& src, Image& out, const Taps& t) {
    const std::size_t rb = src.row_bytes();
    // Adds whole source rows into one row of sums, which reads memory in order. All bytes of a row
    // share the same weight, so the channel count plays no part.
    std::vector<std::int32_t> acc(rb);
    for (std::size_t y = 0; y < out.height; ++y) {
        std::fill(acc.begin(), acc.end(), kOne / 2);
        const std::int32_t* w = t.weights.data() + y * t.stride;
        for (std::uint32_t k = 0; k < t.count[y]; ++k) {
            const std::uint8_t* row = src.pixels.data() + (std::size_t{t.first[y]} + k) * rb;
            const std::int32_t wk = w[k];
            for (std::size_t i = 0; i < rb; ++i) acc[i] += wk * row[i];
        }
        std::uint8_t* dst = out.pixels.data() + y * rb;
        for (std::size_t i = 0; i < rb; ++i) dst[i] = clamp_byte(acc[i]);
    }
}

// The channel count is a template argument so that the innermost loops have a fixed length.
template <std::uint32_t Ch>
void horizontal(const Image& src, Image& out, const Taps& t) {
    for (std::size_t y = 0; y < out.height; ++y) {
        const std::uint8_t* row = src.pixels.data() + y * src.row_bytes();
        std::uint8_t* dst = out.pixels.data() + y * out.row_bytes();
        for (std::size_t x = 0; x < out.width; ++x) {
            std::int32_t acc[Ch];
            for (auto& a : acc) a = kOne / 2;
            const std::int32_t* w = t.weights.data() + x * t.stride;
            const std::uint8_t* p = row + std::size_t{t.first[x]} * Ch;
            for (std::uint32_t k = 0; k < t.count[x]; ++k, p += Ch) {
                for (std::uint32_t c = 0; c < Ch; ++c) acc[c] += w[k] * p[c];
            }
            for (std::uint32_t c = 0; c < Ch; ++c) dst[x * Ch + c] = clamp_byte(acc[c]);
        }
    }
}

std::expected<Image, std::string> separable(const Image& src, std::uint32_t width,
                                            std::uint32_t height, Filter f) {
    // Vertical first: shrinking the row count early makes the wider pass cheaper.
    Image mid;
    const Image* cur = &src;
    if (height != src.height) {
        auto m = make_image(src.width, height, src.channels);
        if (!m) return m;
        mid = std::move(*m);
        vertical(src, mid, make_taps(src.height, height, f));
        cur = &mid;
    }
    // An unchanged width needs no second pass; the result is then mid, or a plain copy if the
    // height did not change either.
    if (width == src.width) return cur == &src ? src : mid;
    auto out = make_image(width, height, src.channels);
    if (!out) return out;
    // Taps built from src.width also fit mid, since the vertical pass changes only the height.
    const Taps t = make_taps(src.width, width, f);
    switch (src.channels) {
    case 1: horizontal<1>(*cur, *out, t); break;
    case 3: horizontal<3>(*cur, *out, t); break;
    default: horizontal<4>(*cur, *out, t); break;
    }
    return out;
}

// libvips's reduce, when it gives exactly the size asked for; nothing otherwise.
std::optional<Image> vips_reduce_exact(const Image& src, std::uint32_t width,
                                       std::uint32_t height, Filter f) {
    // Every failure in this function yields nothing rather than an error, so the caller can fall
    // back on separable. Pending libvips error text is cleared so it cannot turn up in a later,
    // unrelated message.
    if (!detail::ensure_vips()) return std::nullopt;
    // libvips refers to these pixels without copying them, so src has to stay alive until
    // vips_to_image has run the pipeline.
    detail::VipsPtr in(vips_image_new_from_memory(
        src.pixels.data(), src.pixels.size(), static_cast<int>(src.width),
        static_cast<int>(src.height), static_cast<int>(src.channels), VIPS_FORMAT_UCHAR));
    if (!in) {
        vips_error_clear();
        return std::nullopt;
    }
    VipsImage* out = nullptr;
    const VipsKernel k = f == Filter::triangle ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_LANCZOS3;
    if (vips_reduce(in.get(), &out, static_cast<double>(src.width) / width,
                    static_cast<double>(src.height) / height, "kernel", k, "gap", 0.0,
                    nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    // Owned before the size test, so the early return releases it too.
    detail::VipsPtr reduced(out);
    // libvips derives the output size from the two factors by its own rounding, so the size has to
    // be confirmed.
    if (vips_image_get_width(out) != static_cast<int>(width) ||
        vips_image_get_height(out) != static_cast<int>(height))
        return std::nullopt;
    auto img = detail::vips_to_image(out);
    if (!img) {
        vips_error_clear();
        return std::nullopt;
    }
    return std::move(*img);
}

}  // namespace

std::expected<Image, std::string> resize(const Image& src, std::uint32_t width,
                                         std::uint32_t height, Filter filter) {
    if (src.empty() || src.pixels.size() != src.row_bytes() * src.height ||
        (src.channels != 1 && src.channels != 3 && src.channels != 4))
        return std::unexpected(std::string("no image to resize"));
    if (auto size = detail::check_size(width, height); !size)
        return std::unexpected(size.error());
    if (width == src.width && height == src.height) return src;
    // libvips 8.14 builds its 8-bit masks in fixed point that drifts past a shrink of about
    // ten (white comes out 254, then lower); our own filter takes over beyond a factor of 8.
    constexpr std::uint64_t kVipsMaxShrink = 8;
    // Both axes must shrink or stay equal. The products are 64-bit and cannot wrap. A width of
    // 4000 may go to 500 here, but 499 gives 3992, less than 4000, and goes to separable.
    if (filter != Filter::box && width <= src.width && height <= src.height &&
        src.width <= kVipsMaxShrink * width && src.height <= kVipsMaxShrink * height) {
        if (auto img = vips_reduce_exact(src, width, height, filter)) return std::move(*img);
    }
    return separable(src, width, height, filter);
}

}  // namespace lumra::core::image
