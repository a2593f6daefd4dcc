/*
 * Draws a preview watermark into a photo: six rows of repeated, faint studio text and, on request,
 * a logo at the top right. draw_watermark takes the process's shared font and passes it to
 * draw_watermark_with, which rasterises the text once, stamps that mask many times on a
 * transparent RGBA canvas and finally blends the canvas over the photo. FreeType and fontconfig
 * are reached through function tables, so open_freetype or open_fontconfig must have succeeded
 * before any call into them. The font, the logo and both tables are set up on first use and kept,
 * failures included, for the life of the process.
 */
#include "cards/watermark.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

#include "core/files.h"
#include "core/numeric.h"
#include "core/system_library.h"
#include "core/text.h"

namespace lumra::cards {
namespace img = core::image;
namespace {

// FreeType and fontconfig are opened at the first watermark, not at start: linked, they and
// the PNG, Brotli and Expat libraries behind them cost every process time before main, for a
// text only preview renditions draw. The calls below keep their library spelling.
#define LUMRA_FREETYPE_FUNCTIONS(X) \
    X(FT_Error_String)               \
    X(FT_Init_FreeType)              \
    X(FT_Done_FreeType)              \
    X(FT_New_Memory_Face)            \
    X(FT_Done_Face)                  \
    X(FT_Set_Char_Size)              \
    X(FT_Get_Char_Index)             \
    X(FT_Get_Kerning)                \
    X(FT_Load_Glyph)
#define LUMRA_FONTCONFIG_FUNCTIONS(X) \
    X(FcInitLoadConfigAndFonts)        \
    X(FcConfigDestroy)                 \
    X(FcNameParse)                     \
    X(FcConfigSubstitute)              \
    X(FcDefaultSubstitute)             \
    X(FcFontMatch)                     \
    X(FcPatternGetString)              \
    X(FcPatternDestroy)

// Members bear the library functions' own names, which the redirect macros further down rely on.
struct FreeTypeApi {
    LUMRA_LIBRARY_FUNCTIONS(LUMRA_FREETYPE_FUNCTIONS)
};
struct FontconfigApi {
    LUMRA_LIBRARY_FUNCTIONS(LUMRA_FONTCONFIG_FUNCTIONS)
};

// Filled once by open_library; read only after it succeeded.
FreeTypeApi g_freetype;
FontconfigApi g_fontconfig;

// Opens `soname` and fills `api`; empty on success, else what failed.
template <class Api>
std::string open_library(const char* soname, Api& api) {
    auto found = core::open_system_library<Api>(soname);
    if (!found) return found.error().message("font library");
    api = *found;
    return {};
}

// The static is initialised once even when threads race here, so the table is filled a single
// time; an error is kept and not tried again.
const std::string& open_freetype() {
    static const std::string error = open_library("libfreetype.so.6", g_freetype);
    return error;
}

const std::string& open_fontconfig() {
    static const std::string error = open_library("libfontconfig.so.1", g_fontconfig);
    return error;
}

// Turns each listed FT_ call below into a call through g_freetype. The macros must come after the
// tables are declared, and a function newly called needs both an entry in the list and a redirect
// here, or the call would refer to the library at link time.
#define LUMRA_FREETYPE_REDIRECT(name) ::lumra::cards::g_freetype.name
#define FT_Error_String LUMRA_FREETYPE_REDIRECT(FT_Error_String)
#define FT_Init_FreeType LUMRA_FREETYPE_REDIRECT(FT_Init_FreeType)
#define FT_Done_FreeType LUMRA_FREETYPE_REDIRECT(FT_Done_FreeType)
#define FT_New_Memory_Face LUMRA_FREETYPE_REDIRECT(FT_New_Memory_Face)
#define FT_Done_Face LUMRA_FREETYPE_REDIRECT(FT_Done_Face)
#define FT_Set_Char_Size LUMRA_FREETYPE_REDIRECT(FT_Set_Char_Size)
#define FT_Get_Char_Index LUMRA_FREETYPE_REDIRECT(FT_Get_Char_Index)
#define FT_Get_Kerning LUMRA_FREETYPE_REDIRECT(FT_Get_Kerning)
#define FT_Load_Glyph LUMRA_FREETYPE_REDIRECT(FT_Load_Glyph)
#define LUMRA_FONTCONFIG_REDIRECT(name) ::lumra::cards::g_fontconfig.name
#define FcInitLoadConfigAndFonts LUMRA_FONTCONFIG_REDIRECT(FcInitLoadConfigAndFonts)
#define FcConfigDestroy LUMRA_FONTCONFIG_REDIRECT(FcConfigDestroy)
#define FcNameParse LUMRA_FONTCONFIG_REDIRECT(FcNameParse)
#define FcConfigSubstitute LUMRA_FONTCONFIG_REDIRECT(FcConfigSubstitute)
#define FcDefaultSubstitute LUMRA_FONTCONFIG_REDIRECT(FcDefaultSubstitute)
#define FcFontMatch LUMRA_FONTCONFIG_REDIRECT(FcFontMatch)
#define FcPatternGetString LUMRA_FONTCONFIG_REDIRECT(FcPatternGetString)
#define FcPatternDestroy LUMRA_FONTCONFIG_REDIRECT(FcPatternDestroy)

constexpr std::uint8_t kLogoPng[] = {
#include "cards/logo_png.inc"
};

constexpr std::uint8_t kTextColour[4] = {255, 255, 255, 70};
constexpr std::int64_t kGap = 60;
constexpr int kRows = 6;
constexpr std::int64_t kRowShift = 90;

std::string freetype_message(FT_Error err) {
    // FreeType can be built without its error texts and then returns null here.
    if (const char* s = FT_Error_String(err)) return s;
    return "FreeType error " + std::to_string(err);
}

// The code points of a UTF-8 text; a broken sequence stands for U+FFFD.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length; 0 marks a stray continuation byte or an
        // invalid lead.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte. For C2 B7, len is 2 and the mask 0x1F leaves 2;
        // shifted by 6 and joined with 0x37 it gives U+00B7.
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(ok ? cp : 0xFFFD);
        // After a broken sequence only one byte is skipped, so C3 41 gives U+FFFD and then the
        // letter A.
        i += ok ? static_cast<std::size_t>(len) : 1;
    }
    return out;
}

// The text rasterised once: coverage relative to the top-left position it is drawn at.
struct TextMask {
    std::int64_t left = 0, top = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> coverage;
    // Advance width and tallest glyph, used for layout; the coverage box can be wider or narrower.
    TextExtent extent;
};

void stamp(img::Image& canvas, const TextMask& mask, std::int64_t x, std::int64_t y,
           const std::uint8_t (&rgba)[4]) {
    const std::int64_t x0 = x + mask.left, y0 = y + mask.top;
    // The stamp is clipped to the canvas, so callers may pass positions partly or wholly outside
    // it.
    const std::int64_t cx0 = std::max<std::int64_t>(0, x0);
    const std::int64_t cy0 = std::max<std::int64_t>(0, y0);
    const std::int64_t cx1 = std::min<std::int64_t>(canvas.width, x0 + mask.width);
    const std::int64_t cy1 = std::min<std::int64_t>(canvas.height, y0 + mask.height);
    for (std::int64_t py = cy0; py < cy1; ++py) {
        const std::uint8_t* cov = mask.coverage.data() + (py - y0) * mask.width;
        std::uint8_t* row = canvas.pixels.data() + static_cast<std::size_t>(py) * canvas.row_bytes();
        for (std::int64_t px = cx0; px < cx1; ++px) {
            const unsigned c = cov[px - x0];
            if (c == 0) continue;
            std::uint8_t* p = row + px * 4;
            // Moves all four channels towards rgba by the coverage instead of stacking layers:
            // full coverage gives exactly rgba, and stamping alpha 70 over alpha 70 stays 70.
            // Adding 127 rounds the division to nearest.
            for (int k = 0; k < 4; ++k)
                p[k] = static_cast<std::uint8_t>((p[k] * (255 - c) + rgba[k] * c + 127) / 255);
        }
    }
}

}  // namespace

struct WatermarkFont::Impl {
    core::Bytes bytes;  // FreeType reads the face from these for as long as it lives
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    mutable std::mutex mutex;  // a face's glyph slot is not safe to share between threads

    // The face must go before its library, which would otherwise free it first. The bytes are a
    // member and so outlive both calls. Null checks cover a load that stopped halfway.
    ~Impl() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    // Works in two steps: render each glyph and copy its bitmap with a pixel position, then merge
    // the copies into one mask sized to their joint bounds. The lock is held throughout, since
    // size and glyph slot belong to the shared face.
    TextMask rasterise(std::string_view text, float size) const {
        std::lock_guard lock(mutex);
        TextMask mask;
        // Sizes are 26.6 fixed point, and at 72 dpi a point is a pixel: 16.0 becomes 1024. On
        // failure the empty mask reaches draw_watermark_with, which reports it.
        if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64.0f)), 72, 72))
            return mask;
        // The baseline sits this many whole pixels below the drawing position; the 26.6 ascender
        // is rounded up, so 925 gives 15.
        const std::int64_t ascent = (face->size->metrics.ascender + 63) / 64;
        struct Placed {
            std::int64_t x, y;
            std::uint32_t w, h;
            std::vector<std::uint8_t> pixels;
        };
        std::vector<Placed> glyphs;
        FT_Pos pen = 0;  // 26.6
        FT_UInt previous = 0;
        const bool kerning = FT_HAS_KERNING(face);
        std::uint32_t tallest = 0;
        for (const char32_t cp : code_points(text)) {
            const FT_UInt index = FT_Get_Char_Index(face, cp);
            if (kerning && previous && index) {
                FT_Vector delta{};
                if (!FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta))
                    pen += delta.x;
            }
            previous = index;
            if (FT_Load_Glyph(face, index, FT_LOAD_RENDER)) continue;
            const FT_GlyphSlot g = face->glyph;
            const FT_Bitmap& bm = g->bitmap;
            // A space has no bitmap but still moves the pen below.
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.rows > 0 && bm.width > 0) {
                // The pen is rounded to whole pixels, so 1000 gives 16. bitmap_top counts upwards
                // from the baseline, hence the subtraction.
                Placed p{(pen + 32) / 64 + g->bitmap_left, ascent - g->bitmap_top, bm.width,
                         bm.rows, std::vector<std::uint8_t>(std::size_t{bm.width} * bm.rows)};
                // Rows are copied one by one because pitch may exceed the width, and copied at all
                // because the next FT_Load_Glyph reuses the slot.
                for (unsigned r = 0; r < bm.rows; ++r)
                    std::copy_n(bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch, bm.width,
                                p.pixels.data() + std::size_t{r} * bm.width);
                tallest = std::max(tallest, bm.rows);
                glyphs.push_back(std::move(p));
            }
            pen += g->advance.x;
        }
        mask.extent = {static_cast<std::uint32_t>(std::max<FT_Pos>(0, (pen + 32) / 64)), tallest};
        // Leaves coverage empty, though a text of spaces can still have an advance width.
        if (glyphs.empty()) return mask;
        std::int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
        for (const auto& g : glyphs) {
            l = std::min(l, g.x);
            t = std::min(t, g.y);
            r = std::max(r, g.x + g.w);
            b = std::max(b, g.y + g.h);
        }
        mask.left = l;
        mask.top = t;
        mask.width = static_cast<std::uint32_t>(r - l);
        mask.height = static_cast<std::uint32_t>(b - t);
        mask.coverage.assign(std::size_t{mask.width} * mask.height, 0);
        for (const auto& g : glyphs)
            for (std::uint32_t y = 0; y < g.h; ++y)
                for (std::uint32_t x = 0; x < g.w; ++x) {
                    auto& c = mask.coverage[static_cast<std::size_t>(g.y - t + y) * mask.width +
                                            static_cast<std::size_t>(g.x - l + x)];
                    // Glyph boxes can overlap; keeping the larger value stops a later glyph's
                    // blank edge from erasing an earlier one.
                    c = std::max(c, g.pixels[std::size_t{y} * g.w + x]);
                }
        return mask;
    }
};

WatermarkFont::WatermarkFont(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WatermarkFont::~WatermarkFont() = default;

std::expected<std::shared_ptr<WatermarkFont>, std::string> WatermarkFont::load(
    const std::filesystem::path& path) {
    auto bytes = core::read_whole_file(path);
    if (!bytes)
        return std::unexpected("System font not found at '" + path.string() + "': " +
                               bytes.error());
    if (const auto& failed = open_freetype(); !failed.empty())
        return std::unexpected("Failed to parse system font: " + failed);
    auto impl = std::make_unique<Impl>();
    // Moved in before the face is opened: FT_New_Memory_Face does not copy the data.
    impl->bytes = std::move(*bytes);
    if (const FT_Error err = FT_Init_FreeType(&impl->library))
        return std::unexpected("Failed to parse system font: " + freetype_message(err));
    if (const FT_Error err =
            FT_New_Memory_Face(impl->library, impl->bytes.data(),
                               static_cast<FT_Long>(impl->bytes.size()), 0, &impl->face)) {
        impl->face = nullptr;
        return std::unexpected("Failed to parse system font: " + freetype_message(err));
    }
    return std::shared_ptr<WatermarkFont>(new WatermarkFont(std::move(impl)));
}

TextExtent WatermarkFont::measure(std::string_view text, float size) const {
    return impl_->rasterise(text, size).extent;
}

void WatermarkFont::draw(img::Image& canvas, std::string_view text, float size, std::int64_t x,
                         std::int64_t y, const std::uint8_t (&rgba)[4]) const {
    if (canvas.channels != 4) return;
    stamp(canvas, impl_->rasterise(text, size), x, y, rgba);
}

std::string watermark_text(std::string_view studio_name) {
    const std::string_view trimmed = core::text::trim_white_space(studio_name);
    if (trimmed.empty()) return "PREVIEW";
    return "PREVIEW \u00B7 " + core::text::to_upper(trimmed);
}

float watermark_text_size(std::uint32_t photo_width) {
    // One per cent of the width, held between 12 and 24: 800 gives 12, 1600 gives 16, 4000 gives
    // 24.
    return std::min(std::max(static_cast<float>(photo_width) * 0.01f, 12.0f), 24.0f);
}

std::expected<img::Image, std::string> decode_watermark_logo() {
    img::DecodeOptions options;
    options.keep_alpha = true;
    auto logo = img::decode(kLogoPng, options);
    if (!logo) return std::unexpected(logo.error());
    return img::to_rgba(*logo);
}

namespace {

// A logo that cannot be decoded is logged once and then null for good; the text is still drawn.
const img::Image* shared_logo() {
    static const std::optional<img::Image> logo = [] () -> std::optional<img::Image> {
        auto decoded = decode_watermark_logo();
        if (!decoded) {
            std::fprintf(stderr, "[watermark] Failed to decode embedded logo: %s\n",
                         decoded.error().c_str());
            return std::nullopt;
        }
        return std::move(*decoded);
    }();
    return logo ? &*logo : nullptr;
}

// Where fontconfig finds "Arial:bold" (a metric-compatible face where Arial itself is absent).
std::optional<std::filesystem::path> fontconfig_arial_bold() {
    if (!open_fontconfig().empty()) return std::nullopt;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return std::nullopt;
    std::optional<std::filesystem::path> found;
    if (FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Arial:bold"))) {
        // Both substitutions are required before FcFontMatch, which expects a completed pattern.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcChar8* file = nullptr;
            // The string belongs to match, so it is copied into the path before match is
            // destroyed.
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
                found = std::filesystem::path(reinterpret_cast<const char*>(file));
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return found;
}

struct FontSlot {
    std::shared_ptr<WatermarkFont> font;
    std::string error;
};

// Tries the fixed path, then on Linux the one fontconfig finds. Exactly one of font and error is
// set; if both files fail to load, error holds both messages joined by a semicolon.
const FontSlot& shared_font() {
    static const FontSlot slot = [] {
        FontSlot s;
        auto font = WatermarkFont::load(std::filesystem::path(kWatermarkFontPath));
        if (font) {
            s.font = *font;
            return s;
        }
        std::string problem = font.error();
#ifdef __linux__
        if (const auto path = fontconfig_arial_bold()) {
            auto fallback = WatermarkFont::load(*path);
            if (fallback) {
                s.font = *fallback;
                return s;
            }
            problem += "; " + fallback.error();
        }
#endif
        std::fprintf(stderr, "[watermark] %s\n", problem.c_str());
        s.error = std::move(problem);
        return s;
    }();
    return slot;
}

// Source-over for colours not premultiplied, with alphas from 0 to 1. For s = 255 at 0.5 over d =
// 0 at 0.5, oa is 0.75 and the result 170. The early return avoids dividing by zero.
std::uint8_t blend_channel(double s, double sa, double d, double da, double oa) {
    if (oa <= 0) return 0;
    return core::round_saturate<std::uint8_t>((s * sa + d * da * (1 - sa)) / oa);
}

// Source-over of an RGBA image onto an RGBA canvas at (x, y), clipped.
void lay_over(img::Image& canvas, const img::Image& top, std::int64_t x, std::int64_t y) {
    for (std::uint32_t ty = 0; ty < top.height; ++ty) {
        // Signed 64-bit, so a negative x or y is clipped instead of wrapping round.
        const std::int64_t cy = y + ty;
        if (cy < 0 || cy >= canvas.height) continue;
        for (std::uint32_t tx = 0; tx < top.width; ++tx) {
            const std::int64_t cx = x + tx;
            if (cx < 0 || cx >= canvas.width) continue;
            const std::uint8_t* s = top.pixels.data() + (std::size_t{ty} * top.width + tx) * 4;
            std::uint8_t* d = canvas.pixels.data() +
                              (static_cast<std::size_t>(cy) * canvas.width + static_cast<std::size_t>(cx)) * 4;
            const double sa = s[3] / 255.0, da = d[3] / 255.0;
            const double oa = sa + da * (1 - sa);
            for (int k = 0; k < 3; ++k) d[k] = blend_channel(s[k], sa, d[k], da, oa);
            d[3] = core::round_saturate<std::uint8_t>(oa * 255.0);
        }
    }
}

}  // namespace

// Changes image in place, and both errors return before it is touched, so a failed call leaves the
// photo as it was.
std::expected<void, std::string> draw_watermark_with(img::Image& image,
                                                     std::string_view studio_name, bool show_logo,
                                                     const WatermarkFont& font) {
    if (image.empty()) return {};
    const std::string text = watermark_text(studio_name);
    const float size = watermark_text_size(image.width);
    const TextMask mask = font.impl_->rasterise(text, size);
    const std::int64_t tw = mask.extent.width, th = mask.extent.height;
    // A font that gives no pixels at this size (a bitmap font without the size, no glyphs for
    // the text) would leave the photo unmarked.
    if (tw <= 0 || mask.coverage.empty())
        return std::unexpected("Couldn't draw the preview watermark: the font gives no text at " +
                               std::to_string(std::lround(size)) + " pixels");
    const std::int64_t step = tw + kGap;

    auto canvas = img::make_image(image.width, image.height, 4);
    if (!canvas) return std::unexpected("Couldn't draw the preview watermark: " + canvas.error());
    // Drops any alpha; the final blend relies on an opaque photo.
    if (image.channels != 3) image = img::to_rgb(image);
    // Six equal bands with the text centred in each: height 600 and text height 14 give band 100
    // and offset 43. Below 12 pixels the band is 1, so rows do not all fall on one line; offset
    // may be negative and stamp clips.
    std::int64_t band = image.height / kRows;
    if (band < 2) band = 1;
    const std::int64_t offset = (band - th) / 2;
    const std::int64_t width = image.width;
    for (int r = 0; r < kRows; ++r) {
        const std::int64_t y = r * band + offset;
        // Each row is moved 90 pixels further left, modulo the step, and starts far enough out to
        // cover the left edge. With tw = 140 the step is 200, and row 3 starts at -60 - 70 - 140 =
        // -270, then -70, 130 and on.
        for (std::int64_t x = -kGap - ((kRowShift * r) % step) - tw; x < width + step; x += step)
            stamp(*canvas, mask, x, y, kTextColour);
    }

    if (show_logo) {
        if (const img::Image* logo = shared_logo(); logo && !logo->empty()) {
            // The logo is 8 per cent of the photo's width with its own proportions, half its width
            // from the top and right edges: a width of 1000 gives 80, margin 40 and x = 880.
            const auto lw = core::round_saturate<std::uint32_t>(
                static_cast<float>(image.width) * 0.08f);
            const auto lh = core::round_saturate<std::uint32_t>(
                static_cast<float>(logo->height) / static_cast<float>(logo->width) *
                static_cast<float>(lw));
            if (lw != 0 && lh != 0) {
                if (auto small = img::resize(*logo, lw, lh, img::Filter::triangle)) {
                    for (std::size_t i = 3; i < small->pixels.size(); i += 4)
                        small->pixels[i] = static_cast<std::uint8_t>(small->pixels[i] * 240 / 255);
                    const auto m = core::round_saturate<std::uint32_t>(static_cast<float>(lw) * 0.5f);
                    lay_over(*canvas, *small, width - lw - m, m);
                }
            }
        }
    }

    // The canvas over the opaque photo: the alpha of the result is always 255, so the RGB
    // form is the source-over result itself.
    for (std::size_t i = 0, n = std::size_t{image.width} * image.height; i < n; ++i) {
        const std::uint8_t* s = canvas->pixels.data() + i * 4;
        if (s[3] == 0) continue;
        std::uint8_t* d = image.pixels.data() + i * image.channels;
        const double sa = s[3] / 255.0;
        for (int k = 0; k < 3 && k < static_cast<int>(image.channels); ++k)
            d[k] = core::round_saturate<std::uint8_t>(s[k] * sa + d[k] * (1 - sa));
    }
    return {};
}

std::expected<void, std::string> draw_watermark(img::Image& image, std::string_view studio_name,
                                                bool show_logo) {
    const FontSlot& slot = shared_font();
    if (!slot.font)
        return std::unexpected("Couldn't draw the preview watermark: " + slot.error);
    return draw_watermark_with(image, studio_name, show_logo, *slot.font);
}

}  // namespace lumra::cards
