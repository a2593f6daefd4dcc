#include "media/frames.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/base64.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/numeric.h"
#include "media/frames_resample.h"
#include "media/frames_tile.h"

namespace lumra::media {

namespace fs = std::filesystem;
using core::image::Image;

namespace {

constexpr std::size_t kPreviewCacheEntries = 12;
constexpr std::uint32_t kPreviewSourceEdge = 2048;
constexpr int kRenderQuality = 92;
constexpr int kPreviewQuality = 86;
// The JPEG format stores each side in 16 bits.
constexpr std::uint32_t kJpegMaxSide = 65535;

// Keyline and placement arithmetic mixes 64-bit positions with 32-bit sizes; 128 bits hold
// every sum without overflow.
__extension__ typedef __int128 Wide;

// ---- numbers -------------------------------------------------------------------------

std::int64_t to_i64(double v) { return core::round_saturate<std::int64_t>(v); }
std::uint32_t to_u32(double v) { return core::round_saturate<std::uint32_t>(v); }

// A 0..1 value as a byte; NaN counts as 0 (std::clamp would pass it through).
std::uint8_t unit_to_byte(float v) {
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(std::round(c * 255.0f));
}

// ---- sources ---------------------------------------------------------------------------

using Source = std::shared_ptr<const Image>;

struct PreviewCache {
    std::mutex mutex;
    std::map<std::string, Source, std::less<>> entries;
};

PreviewCache& preview_cache() {
    static PreviewCache cache;
    return cache;
}

// A photo decoded by its name's format. fit_edge > 0 lets a JPEG decode at the smallest DCT
// scale that still covers a fit into fit_edge x fit_edge; the caller resamples the rest.
std::expected<Image, std::string> decode_source(const std::string& source, std::uint32_t fit_edge = 0) {
    if (source.find('\0') != std::string::npos)
        return std::unexpected("Couldn't open the photo: " + core::system_error_text(EINVAL));
    core::image::DecodeOptions options;
    options.pick = core::image::Pick::extension;
    options.fit_width = fit_edge;
    options.fit_height = fit_edge;
    auto img = core::image::decode_file(fs::path(source), options);
    if (!img) return std::unexpected("Couldn't open the photo: " + img.error());
    // The decoders never give an empty image, but the crop below needs at least one pixel.
    if (img->empty()) return std::unexpected(std::string("Couldn't open the photo: the image is empty"));
    return img;
}

std::expected<Image, std::string> reduce_for_preview(Image img) {
    const std::uint32_t longer = std::max(img.width, img.height);
    if (longer <= kPreviewSourceEdge) return img;
    const double f = static_cast<double>(kPreviewSourceEdge) / longer;
    auto reduced = frame_resize(img, core::pixel_size(img.width * f), core::pixel_size(img.height * f),
                                       core::image::Filter::triangle);
    if (!reduced) return std::unexpected("Couldn't open the photo: " + reduced.error());
    return reduced;
}

std::expected<Source, std::string> preview_source(const std::string& source) {
    auto& cache = preview_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.entries.find(source); it != cache.entries.end()) return it->second;
    }
    // Decoded outside the lock: two previews missing the same photo both decode it.
    auto decoded = decode_source(source, kPreviewSourceEdge);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto reduced = reduce_for_preview(std::move(*decoded));
    if (!reduced) return std::unexpected(std::move(reduced.error()));
    auto shared = std::make_shared<const Image>(std::move(*reduced));
    std::lock_guard lock(cache.mutex);
    if (cache.entries.size() >= kPreviewCacheEntries) cache.entries.clear();
    cache.entries.insert_or_assign(source, shared);
    return shared;
}

// ---- drawing ---------------------------------------------------------------------------

// The look's products of every byte value with each matrix coefficient, worked out once per
// render; the sums then run in the same order as the formula, so the bytes come out exactly
// as per-pixel arithmetic would give them.
struct LookTables {
    std::array<std::array<float, 256>, 9> product;
    std::array<float, 3> offset;
    float contrast;

    explicit LookTables(const LookSpec& look) : offset{look.matrix[3], look.matrix[7], look.matrix[11]}, contrast(look.contrast) {
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                for (int b = 0; b < 256; ++b)
                    product[row * 3 + col][b] = look.matrix[row * 4 + col] * (static_cast<float>(b) / 255.0f);
    }
    std::uint8_t channel(int row, std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
        const float v = product[row * 3][r] + product[row * 3 + 1][g] + product[row * 3 + 2][b] + offset[row];
        return unit_to_byte((v - 0.5f) * contrast + 0.5f);
    }
};

void apply_look(Image& pane, const LookTables& look) {
    std::uint8_t* p = pane.pixels.data();
    const std::size_t n = std::size_t{pane.width} * pane.height;
    for (std::size_t i = 0; i < n; ++i, p += 3) {
        const std::uint8_t r = p[0], g = p[1], b = p[2];
        p[0] = look.channel(0, r, g, b);
        p[1] = look.channel(1, r, g, b);
        p[2] = look.channel(2, r, g, b);
    }
}

std::uint32_t effect_radius(std::uint32_t width, double share) {
    const auto r = to_u32(width * share);
    return r == 0 ? 1 : r;
}

void apply_effect(Image& pane, const std::string& kind) {
    const std::uint32_t w = pane.width;
    const std::uint32_t h = pane.height;
    if (w <= 2 || h <= 2) return;
    if (kind == "ghost") {
        const std::uint32_t r = effect_radius(w, 0.0175);
        auto b = box_blur_rows(box_blur_rows(pane.pixels, w, h, r), w, h, r);
        b = transpose_rgb(b, w, h);
        b = box_blur_rows(box_blur_rows(b, h, w, r), h, w, r);
        b = transpose_rgb(b, h, w);
        for (std::size_t i = 0; i < b.size(); ++i) pane.pixels[i] = std::min(pane.pixels[i], b[i]);
    } else if (kind == "motion") {
        const std::uint32_t r = effect_radius(w, 0.02);
        auto b = box_blur_rows(box_blur_rows(box_blur_rows(pane.pixels, w, h, r), w, h, r), w, h, r);
        for (std::size_t i = 0; i < b.size(); ++i)
            pane.pixels[i] = static_cast<std::uint8_t>((pane.pixels[i] * 64u + b[i] * 192u + 128u) >> 8);
    }
}

// The part of [start, start + length) inside [0, limit).
struct Span1 {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    bool empty() const { return from >= to; }
};
Span1 clip(Wide start, Wide length, std::uint32_t limit) {
    const Wide from = std::max<Wide>(start, 0);
    const Wide to = std::min<Wide>(start + length, limit);
    if (from >= to) return {};
    return {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)};
}

// Canvas rows [top, bottom), whole rows back to back: the canvas itself, or a band of it.
struct Rows {
    std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;

    std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return data + (std::size_t{y - top} * width + x) * 3;
    }
    // The canvas rows of [start, start + length) that are here.
    Span1 clip_rows(Wide start, Wide length) const {
        Span1 r = clip(start, length, bottom);
        r.from = std::max(r.from, top);
        return r;
    }
};

void fill(const Rows& canvas, Span1 cols, Span1 rows, const Rgb& color) {
    if (cols.empty() || rows.empty()) return;
    for (std::uint32_t y = rows.from; y < rows.to; ++y) {
        std::uint8_t* p = canvas.at(cols.from, y);
        for (std::uint32_t x = cols.from; x < cols.to; ++x, p += 3) std::copy(color.begin(), color.end(), p);
    }
}

// Copies the pane with its top-left corner at (x, y), dropping what falls outside.
void place(const Rows& canvas, const Image& pane, std::int64_t x, std::int64_t y) {
    const Span1 cols = clip(x, pane.width, canvas.width);
    const Span1 rows = canvas.clip_rows(y, pane.height);
    if (cols.empty() || rows.empty()) return;
    const std::size_t bytes = std::size_t{cols.to - cols.from} * 3;
    for (std::uint32_t cy = rows.from; cy < rows.to; ++cy) {
        const auto py = static_cast<std::size_t>(cy - y);
        const auto px = static_cast<std::size_t>(cols.from - x);
        std::copy_n(pane.pixels.data() + py * pane.row_bytes() + px * 3, bytes, canvas.at(cols.from, cy));
    }
}

// The crop in pixels of a source of sw x sh: at least one pixel, always inside.
struct CropBox {
    std::uint32_t x, y, w, h;
};
CropBox crop_box(const Quad& crop, std::uint32_t sw, std::uint32_t sh) {
    const auto cx = static_cast<std::uint32_t>(std::clamp<std::int64_t>(to_i64(crop[0] * sw), 0, sw - 1));
    const auto cy = static_cast<std::uint32_t>(std::clamp<std::int64_t>(to_i64(crop[1] * sh), 0, sh - 1));
    std::uint32_t cw = to_u32(crop[2] * sw);
    cw = cw == 0 ? 1 : std::min(cw, sw - cx);
    std::uint32_t ch = to_u32(crop[3] * sh);
    ch = ch == 0 ? 1 : std::min(ch, sh - cy);
    return {cx, cy, cw, ch};
}

// A decoded photo and the size of the photo as stored: a full render may decode a JPEG at a
// reduced DCT scale, and its crop is still worked out on the stored size.
struct Decoded {
    Source image;
    std::uint32_t stored_width;
    std::uint32_t stored_height;
};

// The crop box of the stored photo carried over to the decoded pixels: the same box when
// they are the stored size, else the decoded pixels that cover it.
CropBox decoded_box(const Decoded& src, const Quad& crop) {
    const CropBox b = crop_box(crop, src.stored_width, src.stored_height);
    const Image& img = *src.image;
    if (img.width == src.stored_width && img.height == src.stored_height) return b;
    auto axis = [](std::uint32_t from, std::uint32_t length, std::uint32_t stored, std::uint32_t decoded) {
        const double f = static_cast<double>(decoded) / stored;
        auto lo = static_cast<std::uint32_t>(std::floor(from * f));
        auto hi = static_cast<std::uint32_t>(std::ceil((static_cast<double>(from) + length) * f));
        lo = std::min(lo, decoded - 1);
        hi = std::clamp(hi, lo + 1, decoded);
        return std::pair{lo, hi - lo};
    };
    const auto [x, w] = axis(b.x, b.w, src.stored_width, img.width);
    const auto [y, h] = axis(b.y, b.h, src.stored_height, img.height);
    return {x, y, w, h};
}

struct Placement {
    std::int64_t x;
    std::int64_t y;
    std::uint32_t w;
    std::uint32_t h;
};
Placement placement(const Quad& rect, std::uint32_t canvas_w, std::uint32_t canvas_h) {
    return {to_i64(rect[0] * canvas_w), to_i64(rect[1] * canvas_h), core::pixel_size(rect[2] * canvas_w),
            core::pixel_size(rect[3] * canvas_h)};
}

bool turned(const PaneSpec& pane) { return pane.rotate == 90 || pane.rotate == 270; }

// A pane resampled, with its look and effect, waiting to be put on the canvas.
struct FittedPane {
    const PaneSpec* pane;
    Placement at;
    Image image;
};

std::int64_t keyline_width(std::uint32_t canvas_w, const KeylineSpec& keyline) {
    const std::int64_t k = to_i64(canvas_w * keyline.width);
    return k < 2 ? 1 : k;
}

// The canvas rows a pane draws on, its keyline's included.
Span1 pane_rows(const PaneSpec& pane, std::uint32_t canvas_w, std::uint32_t canvas_h) {
    const Placement at = placement(pane.rect, canvas_w, canvas_h);
    if (!pane.keyline) return clip(at.y, at.h, canvas_h);
    const std::int64_t k = keyline_width(canvas_w, *pane.keyline);
    return clip(Wide{at.y} - k, Wide{at.h} + 2 * Wide{k}, canvas_h);
}

std::expected<FittedPane, std::string> fit_pane(const PaneSpec& pane, const Decoded& src, const RenderSpec& spec,
                                                const LookTables& look, core::image::Filter filter,
                                                std::uint32_t canvas_w, std::uint32_t canvas_h) {
    const Image& image = *src.image;
    const CropBox box = decoded_box(src, pane.crop);
    // The whole photo unturned is resampled straight from the decoded pixels.
    const bool whole = box.w == image.width && box.h == image.height;
    Image region;
    if (!whole || turned(pane)) {
        auto cut = core::image::crop(image, box.x, box.y, box.w, box.h);
        if (!cut) return std::unexpected("Couldn't draw the pane: " + cut.error());
        region = std::move(*cut);
        if (pane.rotate == 90) region = core::image::orient(region, 6);
        if (pane.rotate == 270) region = core::image::orient(region, 8);
    }
    const Placement at = placement(pane.rect, canvas_w, canvas_h);
    auto fitted = frame_resize(region.pixels.empty() ? image : region, at.w, at.h, filter);
    if (!fitted) return std::unexpected("Couldn't draw the pane: " + fitted.error());
    region.pixels = {};
    apply_look(*fitted, look);
    if (spec.effect) apply_effect(*fitted, spec.effect->kind);
    return FittedPane{&pane, at, std::move(*fitted)};
}

// The keyline first, then the pane over it: a later pane's keyline may cover an earlier pane.
void put_pane(const Rows& canvas, const FittedPane& fitted) {
    const Placement& at = fitted.at;
    if (const auto& keyline = fitted.pane->keyline) {
        const std::int64_t k = keyline_width(canvas.width, *keyline);
        const Span1 cols = clip(Wide{at.x} - k, Wide{at.w} + 2 * Wide{k}, canvas.width);
        const Span1 rows = canvas.clip_rows(Wide{at.y} - k, Wide{at.h} + 2 * Wide{k});
        fill(canvas, cols, rows, keyline->color);
    }
    place(canvas, fitted.image, at.x, at.y);
}

// How large a full render needs a JPEG source decoded: twice the pixels each of its panes
// takes from it along either axis, so the Lanczos step always has room to work. The DCT
// scaling of the decoder then does the first, cheap part of the reduction. 1 is full size.
double needed_fraction(const RenderSpec& spec, const std::string& source, std::uint32_t sw, std::uint32_t sh,
                       std::uint32_t canvas_w, std::uint32_t canvas_h) {
    double f = 0;
    for (const auto& pane : spec.panes) {
        if (pane.source != source) continue;
        const CropBox b = crop_box(pane.crop, sw, sh);
        const Placement at = placement(pane.rect, canvas_w, canvas_h);
        const double along_x = turned(pane) ? at.h : at.w;
        const double along_y = turned(pane) ? at.w : at.h;
        f = std::max({f, 2.0 * along_x / b.w, 2.0 * along_y / b.h});
    }
    return std::min(f, 1.0);
}

std::expected<Decoded, std::string> decode_for_render(const RenderSpec& spec, const std::string& source,
                                                      std::uint32_t canvas_w, std::uint32_t canvas_h) {
    if (source.find('\0') == std::string::npos &&
        core::image::format_from_extension(fs::path(source)) == core::image::Format::jpeg) {
        // Only when the content agrees with the name; anything else takes the plain road and
        // its error.
        auto bytes = core::read_whole_file(fs::path(source));
        if (bytes && core::image::sniff_format(*bytes) == core::image::Format::jpeg) {
            if (auto info = core::image::probe(*bytes); info && info->width > 0 && info->height > 0) {
                const double f = needed_fraction(spec, source, info->width, info->height, canvas_w, canvas_h);
                core::image::DecodeOptions options;
                if (f < 1.0) {
                    options.fit_width = static_cast<std::uint32_t>(std::ceil(info->width * f));
                    options.fit_height = static_cast<std::uint32_t>(std::ceil(info->height * f));
                }
                auto img = core::image::decode(*bytes, options);
                if (!img) return std::unexpected("Couldn't open the photo: " + img.error());
                return Decoded{std::make_shared<const Image>(std::move(*img)), info->width, info->height};
            }
        }
    }
    auto img = decode_source(source);
    if (!img) return std::unexpected(std::move(img.error()));
    const std::uint32_t w = img->width, h = img->height;
    return Decoded{std::make_shared<const Image>(std::move(*img)), w, h};
}

// Film grain: each canvas byte blended with the tile byte over it, the tile stretched with
// the canvas width.
class Grain {
public:
    Grain(const Image& tile, float strength, std::uint32_t canvas_w) : tile_(tile), table_(256 * 256), tx_(canvas_w) {
        // Every (canvas byte, tile byte) pair gives one result for this strength.
        for (int cb = 0; cb < 256; ++cb) {
            const float c = static_cast<float>(cb) / 255.0f;
            for (int nb = 0; nb < 256; ++nb) {
                const float n = static_cast<float>(nb) / 255.0f;
                const float o = c < 0.5f ? 2.0f * c * n : 1.0f - 2.0f * (1.0f - c) * (1.0f - n);
                table_[static_cast<std::size_t>(cb) * 256 + static_cast<std::size_t>(nb)] =
                    unit_to_byte(c + (o - c) * strength);
            }
        }
        scale_ = std::max(static_cast<float>(canvas_w) / 1080.0f, 0.25f);
        for (std::uint32_t x = 0; x < canvas_w; ++x) tx_[x] = tile_index(x, tile.width);
    }

    void apply(const Rows& canvas) const {
        for (std::uint32_t y = canvas.top; y < canvas.bottom; ++y) {
            const std::uint8_t* tile_row = tile_.pixels.data() + std::size_t{tile_index(y, tile_.height)} * tile_.width;
            std::uint8_t* p = canvas.at(0, y);
            for (std::uint32_t x = 0; x < canvas.width; ++x, p += 3) {
                const std::uint8_t* row = table_.data() + std::size_t{tile_row[tx_[x]]};
                p[0] = row[std::size_t{p[0]} * 256];
                p[1] = row[std::size_t{p[1]} * 256];
                p[2] = row[std::size_t{p[2]} * 256];
            }
        }
    }

private:
    std::uint32_t tile_index(std::uint32_t i, std::uint32_t size) const {
        return core::saturate_cast<std::uint32_t>(static_cast<double>(static_cast<float>(i) / scale_)) % size;
    }

    const Image& tile_;
    std::vector<std::uint8_t> table_;
    std::vector<std::uint32_t> tx_;
    float scale_ = 1;
};

// An overlay decoded and sized to its place on the canvas.
struct Overlay {
    Placement at;
    Image image;  // RGBA
};

std::expected<Overlay, std::string> prepare_overlay(const OverlaySpec& overlay, std::uint32_t canvas_w,
                                                    std::uint32_t canvas_h) {
    std::string_view text = overlay.png;
    if (const auto comma = text.find(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
    auto bytes = core::decode_base64_strict(text);
    if (!bytes) return std::unexpected("Bad overlay: " + bytes.error());
    core::image::DecodeOptions options;
    options.keep_alpha = true;
    auto img = core::image::decode(*bytes, options);
    if (!img) return std::unexpected("Bad overlay: " + img.error());
    bytes->clear();
    const Placement at = placement(overlay.rect, canvas_w, canvas_h);
    if (img->width != at.w || img->height != at.h) {
        auto fitted = frame_resize(*img, at.w, at.h, core::image::Filter::triangle);
        if (!fitted) return std::unexpected("Bad overlay: " + fitted.error());
        *img = std::move(*fitted);
    }
    return Overlay{at, std::move(*img)};
}

// The canvas rows an overlay lies on.
Span1 overlay_rows(const OverlaySpec& overlay, std::uint32_t canvas_w, std::uint32_t canvas_h) {
    const Placement at = placement(overlay.rect, canvas_w, canvas_h);
    return clip(at.y, at.h, canvas_h);
}

void blend_overlay(const Rows& canvas, const Overlay& overlay) {
    const Placement& at = overlay.at;
    const Image& img = overlay.image;
    const Span1 cols = clip(at.x, img.width, canvas.width);
    const Span1 rows = canvas.clip_rows(at.y, img.height);
    if (cols.empty() || rows.empty()) return;
    for (std::uint32_t cy = rows.from; cy < rows.to; ++cy) {
        const auto oy = static_cast<std::size_t>(cy - at.y);
        const std::uint8_t* o = img.pixels.data() + oy * img.row_bytes() + static_cast<std::size_t>(cols.from - at.x) * 4;
        std::uint8_t* p = canvas.at(cols.from, cy);
        for (std::uint32_t cx = cols.from; cx < cols.to; ++cx, o += 4, p += 3) {
            if (o[3] == 0) continue;
            const float a = static_cast<float>(o[3]) / 255.0f;
            for (int c = 0; c < 3; ++c) {
                const float v = std::round(static_cast<float>(p[c]) * (1.0f - a) + static_cast<float>(o[c]) * a);
                p[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
}

// Takes the finished canvas rows, top to bottom, each row once.
using RowSink = std::function<std::expected<void, std::string>(const Rows&)>;

// Draws a composition top to bottom and hands its rows on a band at a time, as soon as nothing
// more will be drawn on them: a render then never holds the whole canvas, and each pane is let
// go once its rows are gone. Until its rows can go, a fitted pane waits at its own size; when
// the waiting panes would outgrow the rest of the canvas, the rest is made and they are put
// on it. Every pixel gets the same operations in the same order as drawing each pane straight
// onto a whole canvas would: background, each pane with its keyline in turn, grain, overlays.
class FrameDrawing {
public:
    FrameDrawing(const RenderSpec& spec, double scale, bool preview, const GrainTileSource& grain, const RowSink& sink)
        : spec_(spec), preview_(preview), grain_source_(grain), sink_(sink),
          width_(core::pixel_size(spec.width * scale)), height_(core::pixel_size(spec.height * scale)) {}

    std::expected<void, std::string> draw() {
        const bool allocatable = width_ > 0 && height_ > 0 && width_ <= core::image::kMaxSide &&
                                 height_ <= core::image::kMaxSide &&
                                 std::uint64_t{width_} * height_ <= core::image::kMaxPixels;
        // An impossible canvas is refused before any photo is read; the image layer words it.
        if (!allocatable)
            if (auto refused = core::image::make_image(width_, height_, 3); !refused)
                return std::unexpected("Couldn't make the canvas: " + refused.error());

        // A row is finished once every pane reaching it is drawn; no row under an overlay is
        // finished before the overlays are read, after the last pane.
        const std::size_t n = spec_.panes.size();
        std::vector<Span1> reach(n);
        std::vector<std::uint32_t> open_from(n + 1, height_);
        for (std::size_t i = n; i-- > 0;) {
            reach[i] = pane_rows(spec_.panes[i], width_, height_);
            open_from[i] = std::min(open_from[i + 1], reach[i].empty() ? height_ : reach[i].from);
        }
        std::uint32_t overlays_from = height_;
        for (const auto& overlay : spec_.overlays)
            if (const Span1 r = overlay_rows(overlay, width_, height_); !r.empty())
                overlays_from = std::min(overlays_from, r.from);

        const auto filter = preview_ ? core::image::Filter::triangle : core::image::Filter::lanczos3;
        const LookTables look(spec_.look);
        // Each photo is read once per render, however many panes show it, and let go after the
        // last pane that shows it.
        std::map<std::string, std::size_t, std::less<>> uses;
        for (const auto& pane : spec_.panes) ++uses[pane.source];
        std::map<std::string, Decoded, std::less<>> sources;
        for (std::size_t i = 0; i < n; ++i) {
            const PaneSpec& pane = spec_.panes[i];
            if (!canvas_ && !reach[i].empty()) {
                const Placement at = placement(pane.rect, width_, height_);
                if (waiting_bytes_ + std::uint64_t{at.w} * at.h * 3 > rest_bytes())
                    if (auto made = make_canvas(); !made) return made;
            }
            auto it = sources.find(pane.source);
            if (it == sources.end()) {
                std::expected<Decoded, std::string> src;
                if (preview_) {
                    auto cached = preview_source(pane.source);
                    if (!cached) return std::unexpected(std::move(cached.error()));
                    src = Decoded{*cached, (*cached)->width, (*cached)->height};
                } else {
                    src = decode_for_render(spec_, pane.source, width_, height_);
                }
                if (!src) return std::unexpected(std::move(src.error()));
                it = sources.emplace(pane.source, std::move(*src)).first;
            }
            auto fitted = fit_pane(pane, it->second, spec_, look, filter, width_, height_);
            if (!fitted) return std::unexpected(std::move(fitted.error()));
            if (--uses[pane.source] == 0) sources.erase(it);
            // A pane entirely off the canvas draws nothing.
            if (!reach[i].empty()) {
                if (canvas_) {
                    put_pane(canvas_rows(sent_), *fitted);
                } else {
                    waiting_bytes_ += fitted->image.pixels.size();
                    waiting_.push_back(Waiting{std::move(*fitted), reach[i].to});
                }
            }
            if (auto sent = send_until(std::min(open_from[i + 1], overlays_from)); !sent) return sent;
        }
        if (auto drawn = draw_overlays(); !drawn) return drawn;
        return send_until(height_);
    }

private:
    struct Waiting {
        FittedPane fitted;
        std::uint32_t last_row;  // one past the last canvas row it draws on
    };

    static constexpr std::uint32_t kBandRows = 64;

    std::uint64_t rest_bytes() const { return std::uint64_t{width_} * (height_ - sent_) * 3; }

    // The canvas from row `top` down.
    Rows canvas_rows(std::uint32_t top) {
        return Rows{canvas_->pixels.data() + std::size_t{top - canvas_top_} * width_ * 3, width_, top, height_};
    }

    // The canvas from the first row not yet handed on, with the waiting panes put on it.
    std::expected<void, std::string> make_canvas() {
        auto made = core::image::make_image(width_, height_ - sent_, 3);
        if (!made) return std::unexpected("Couldn't make the canvas: " + made.error());
        canvas_ = std::move(*made);
        canvas_top_ = sent_;
        const Rows rows = canvas_rows(sent_);
        fill(rows, {0, width_}, {rows.top, rows.bottom}, spec_.background);
        for (auto& w : waiting_) {
            put_pane(rows, w.fitted);
            w.fitted.image.pixels = {};
        }
        waiting_.clear();
        waiting_bytes_ = 0;
        return {};
    }

    // Overlays go on last. When they would take more room than the rest of the canvas, the
    // rest is made and each is drawn on it and let go in turn; else they are kept for the
    // bands.
    std::expected<void, std::string> draw_overlays() {
        if (spec_.overlays.empty()) return {};
        std::uint64_t bytes = 0;
        for (const auto& overlay : spec_.overlays) {
            if (overlay_rows(overlay, width_, height_).empty()) continue;
            const Placement at = placement(overlay.rect, width_, height_);
            bytes += std::uint64_t{at.w} * at.h * 4;
        }
        const bool on_canvas = sent_ < height_ && (canvas_ || bytes > rest_bytes());
        if (on_canvas) {
            if (!canvas_)
                if (auto made = make_canvas(); !made) return made;
            apply_grain(canvas_rows(sent_));
            grain_done_ = true;
        }
        for (const auto& spec : spec_.overlays) {
            auto overlay = prepare_overlay(spec, width_, height_);
            if (!overlay) return std::unexpected(std::move(overlay.error()));
            if (on_canvas)
                blend_overlay(canvas_rows(sent_), *overlay);
            else if (!overlay_rows(spec, width_, height_).empty())
                overlays_.push_back(std::move(*overlay));
        }
        return {};
    }

    void apply_grain(const Rows& rows) {
        if (!(spec_.look.grain > 0.0f) || grain_done_) return;
        if (!grain_) grain_.emplace(grain_source_(), spec_.look.grain, width_);
        grain_->apply(rows);
    }

    // Finishes rows up to `limit` and hands them on; then lets go the panes left with no rows.
    std::expected<void, std::string> send_until(std::uint32_t limit) {
        while (sent_ < limit) {
            const std::uint32_t count = std::min(kBandRows, limit - sent_);
            Rows rows;
            if (canvas_) {
                rows = canvas_rows(sent_);
                rows.bottom = sent_ + count;
            } else {
                band_.resize(std::size_t{width_} * kBandRows * 3);
                rows = Rows{band_.data(), width_, sent_, sent_ + count};
                fill(rows, {0, width_}, {rows.top, rows.bottom}, spec_.background);
                for (const auto& w : waiting_) put_pane(rows, w.fitted);
            }
            apply_grain(rows);
            for (const auto& overlay : overlays_) blend_overlay(rows, overlay);
            if (auto sent = sink_(rows); !sent) return sent;
            sent_ += count;
        }
        std::erase_if(waiting_, [&](Waiting& w) {
            if (w.last_row > sent_) return false;
            waiting_bytes_ -= w.fitted.image.pixels.size();
            return true;
        });
        return {};
    }

    const RenderSpec& spec_;
    bool preview_;
    const GrainTileSource& grain_source_;
    const RowSink& sink_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t sent_ = 0;  // rows handed on
    std::vector<Waiting> waiting_;
    std::uint64_t waiting_bytes_ = 0;
    std::optional<Image> canvas_;  // rows canvas_top_ .. height_
    std::uint32_t canvas_top_ = 0;
    std::vector<std::uint8_t> band_;
    std::optional<Grain> grain_;
    bool grain_done_ = false;
    std::vector<Overlay> overlays_;
};

// The drawing, with running out of memory anywhere in it an error answer.
std::expected<void, std::string> draw_frame(const RenderSpec& spec, double scale, bool preview,
                                            const GrainTileSource& grain, const RowSink& sink) {
    try {
        return FrameDrawing(spec, scale, preview, grain, sink).draw();
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("Couldn't draw the frame: not enough memory"));
    }
}

// ---- files -----------------------------------------------------------------------------

// Gives the bytes the name `path` only once they are all written and synced; EEXIST when
// something stands there.
int write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    auto file = core::NewFile::create(path);
    if (!file) return file.error();
    if (!core::write_all(file->fd(), bytes.data(), bytes.size()) || ::fdatasync(file->fd()) != 0) return errno;
    return file->publish();
}

std::expected<std::vector<std::uint8_t>, std::string> encode(const Image& image, int quality,
                                                             std::string_view failure) {
    auto jpeg = core::image::encode_jpeg(image, quality);
    if (!jpeg) return std::unexpected(std::string(failure) + jpeg.error());
    return jpeg;
}

// The size check the JPEG encoder would make at the end, made before anything is drawn.
std::expected<void, std::string> check_jpeg_size(const RenderSpec& spec, double scale, std::string_view failure) {
    const std::uint32_t w = core::pixel_size(spec.width * scale);
    const std::uint32_t h = core::pixel_size(spec.height * scale);
    if (w > kJpegMaxSide || h > kJpegMaxSide)
        return std::unexpected(std::string(failure) + "image size " + std::to_string(w) + "x" + std::to_string(h) +
                               " is too large for JPEG");
    return {};
}

std::expected<RenderedFrame, std::string> render_to_folder(const RenderSpec& spec, const std::string& stem,
                                                          const fs::path& folder, const GrainTileSource& grain) {
    constexpr std::string_view kEncodeFailure = "Couldn't encode the frame: ";
    if (auto ok = check_jpeg_size(spec, 1.0, kEncodeFailure); !ok) return std::unexpected(std::move(ok.error()));
    // Each band is encoded as it is finished: neither the whole canvas nor a copy of it is
    // ever held beside the file's bytes.
    auto encoder = core::image::JpegRowEncoder::start(core::pixel_size(spec.width), core::pixel_size(spec.height), 3,
                                                      kRenderQuality);
    if (!encoder) return std::unexpected(std::string(kEncodeFailure) + encoder.error());
    const RowSink sink = [&](const Rows& rows) -> std::expected<void, std::string> {
        if (auto written = encoder->write(rows.data, rows.bottom - rows.top); !written)
            return std::unexpected(std::string(kEncodeFailure) + written.error());
        return {};
    };
    if (auto drawn = draw_frame(spec, 1.0, false, grain, sink); !drawn) return std::unexpected(std::move(drawn.error()));
    auto jpeg = encoder->finish();
    if (!jpeg) return std::unexpected(std::string(kEncodeFailure) + jpeg.error());
    // The name is claimed only now, by the write itself: a file that appeared while we drew
    // is never replaced, and the next number is taken instead.
    for (std::uint64_t n = 1;; ++n) {
        const fs::path candidate = folder / frame_file_name(stem, n);
        if (core::entry_exists(candidate)) continue;
        const int err = write_new_file(candidate, *jpeg);
        if (err == EEXIST) continue;
        if (err != 0) return std::unexpected("Couldn't write the frame: " + core::system_error_text(err));
        std::error_code ec;
        const auto size = fs::file_size(candidate, ec);
        return RenderedFrame{core::path_to_text(candidate), ec ? 0 : static_cast<std::uint64_t>(size)};
    }
}

}  // namespace

Image load_grain_tile(const std::expected<fs::path, std::string>& resource_dir) {
    if (resource_dir) {
        const fs::path path = *resource_dir / "frames" / "grain.png";
        if (auto bytes = core::read_whole_file(path))
            if (auto plain = read_plain_grey_png(*bytes)) return std::move(*plain);
        auto img = core::image::decode_file(path);
        if (img && !img->empty()) {
            // The tile is grey; the first channel is the grey value itself.
            Image tile{img->width, img->height, 1, {}};
            tile.pixels.resize(std::size_t{img->width} * img->height);
            for (std::size_t i = 0; i < tile.pixels.size(); ++i) tile.pixels[i] = img->pixels[i * img->channels];
            return tile;
        }
    }
    return Image{1, 1, 1, {128}};
}

const Image& grain_tile(const std::expected<fs::path, std::string>& resource_dir) {
    static std::once_flag once;
    static Image tile;
    std::call_once(once, [&] { tile = load_grain_tile(resource_dir); });
    return tile;
}

std::expected<Image, std::string> render_frame(const RenderSpec& spec, double scale, bool preview,
                                               const GrainTileSource& grain) {
    Image canvas;
    const RowSink sink = [&](const Rows& rows) -> std::expected<void, std::string> {
        if (canvas.empty()) {
            auto made = core::image::make_image(rows.width, core::pixel_size(spec.height * scale), 3);
            if (!made) return std::unexpected("Couldn't make the canvas: " + made.error());
            canvas = std::move(*made);
        }
        std::copy_n(rows.data, std::size_t{rows.bottom - rows.top} * canvas.row_bytes(),
                    canvas.pixels.data() + std::size_t{rows.top} * canvas.row_bytes());
        return {};
    };
    if (auto drawn = draw_frame(spec, scale, preview, grain, sink); !drawn) return std::unexpected(std::move(drawn.error()));
    return canvas;
}

double preview_scale(const RenderSpec& spec, std::uint32_t max_px) {
    const double q = static_cast<double>(max_px) / std::max(spec.width, spec.height);
    if (std::isnan(q)) return 1.0;
    return std::min(q, 1.0);
}

std::vector<std::uint8_t> box_blur_rows(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t radius) {
    std::vector<std::uint8_t> out(rgb.size());
    if (width == 0 || radius == 0) return rgb;
    const std::int64_t n = width;
    const std::int64_t r = radius;
    const std::uint64_t span = 2 * std::uint64_t{radius} + 1;
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = rgb.data() + y * n * 3;
        std::uint8_t* dst = out.data() + y * n * 3;
        for (int c = 0; c < 3; ++c) {
            auto at = [&](std::int64_t x) -> std::uint64_t { return in[std::clamp<std::int64_t>(x, 0, n - 1) * 3 + c]; };
            // The window around column 0: r + 1 copies of the first pixel, then columns 1..r,
            // those past the end being copies of the last.
            std::uint64_t sum = static_cast<std::uint64_t>(r + 1) * at(0);
            const std::int64_t inside = std::min(r, n - 1);
            for (std::int64_t j = 1; j <= inside; ++j) sum += at(j);
            sum += static_cast<std::uint64_t>(r - inside) * at(n - 1);
            for (std::int64_t x = 0; x < n; ++x) {
                dst[x * 3 + c] = static_cast<std::uint8_t>((sum + static_cast<std::uint64_t>(r)) / span);
                sum += at(x + r + 1);
                sum -= at(x - r);
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> transpose_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                        std::uint32_t height) {
    std::vector<std::uint8_t> out(rgb.size());
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            std::copy_n(rgb.data() + (y * width + x) * 3, 3, out.data() + (x * height + y) * 3);
    return out;
}

std::expected<void, FrameWriteError> write_frame_jpeg(const Image& image, const fs::path& path, int quality) {
    auto jpeg = encode(image, quality, "Couldn't encode the frame: ");
    if (!jpeg) return std::unexpected(FrameWriteError{std::move(jpeg.error()), 0});
    if (const int err = write_new_file(path, *jpeg); err != 0)
        return std::unexpected(FrameWriteError{"Couldn't write the frame: " + core::system_error_text(err), err});
    return {};
}

std::string frame_file_stem(std::string_view name) {
    while (name.ends_with(".jpg")) name.remove_suffix(4);
    std::string out;
    out.reserve(name.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(name.size(), INT32_MAX));
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        const bool keep = c >= 0 && (c == ' ' || c == '-' || c == '_' || c == '.' ||
                                     u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                                     u_charType(c) == U_DECIMAL_DIGIT_NUMBER ||
                                     u_charType(c) == U_LETTER_NUMBER || u_charType(c) == U_OTHER_NUMBER);
        if (keep)
            out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            out += '-';
    }
    return out;
}

std::string frame_file_name(std::string_view stem, std::uint64_t n) {
    std::string name(stem);
    if (n > 1) name += " " + std::to_string(n);
    return name + ".jpg";
}

core::rt::Task<std::expected<RenderedFrame, std::string>> frames_render(RenderSpec spec, std::string file_name,
                                                                        fs::path out_dir, GrainTileSource grain) {
    if (out_dir.native().find('\0') != std::string::npos)
        co_return std::unexpected("Failed to create the folder: " + core::system_error_text(EINVAL));
    {
        std::error_code ec;
        fs::create_directories(out_dir, ec);
        if (ec) co_return std::unexpected("Failed to create the folder: " + core::system_error_text(ec));
    }
    auto job = [spec = std::move(spec), stem = frame_file_stem(file_name), out_dir = std::move(out_dir),
                grain = std::move(grain)] { return render_to_folder(spec, stem, out_dir, grain); };
    auto joined = co_await core::rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected("Frames task failed: " + joined.error());
    co_return std::move(*joined);
}

core::rt::Task<std::expected<std::string, std::string>> frames_preview(RenderSpec spec, std::uint32_t max_px,
                                                                       GrainTileSource grain) {
    auto job = [spec = std::move(spec), max_px, grain = std::move(grain)]() -> std::expected<std::string, std::string> {
        constexpr std::string_view kEncodeFailure = "Couldn't encode the preview: ";
        const double scale = preview_scale(spec, max_px);
        if (auto ok = check_jpeg_size(spec, scale, kEncodeFailure); !ok) return std::unexpected(std::move(ok.error()));
        auto canvas = render_frame(spec, scale, true, grain);
        if (!canvas) return std::unexpected(std::move(canvas.error()));
        auto jpeg = encode(*canvas, kPreviewQuality, kEncodeFailure);
        if (!jpeg) return std::unexpected(std::move(jpeg.error()));
        std::string url = "data:image/jpeg;base64,";
        core::append_base64(url, *jpeg);
        return url;
    };
    auto joined = co_await core::rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected("Frames task failed: " + joined.error());
    co_return std::move(*joined);
}

std::size_t preview_source_cache_size() {
    auto& cache = preview_cache();
    std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

void clear_preview_source_cache() {
    auto& cache = preview_cache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
}
}  // namespace lumra::media
