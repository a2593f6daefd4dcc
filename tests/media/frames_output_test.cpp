// The bytes a composition with every feature on comes out as, file and preview, held against
// values recorded from the renderer as it stood before its drawing was reorganised: any change
// to a single pixel or to the JPEG stream shows here, whatever the layout of the work.
#include <gtest/gtest.h>

#include <cmath>

#include "core/base64.h"
#include "core/files.h"
#include "frame_fixtures.h"
#include "media/frames.h"

namespace lumra::media {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Smooth tones with a little texture in them, as a photo has.
Image photo_like(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Image img{w, h, 3, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    std::uint32_t r = seed;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            r = r * 1664525u + 1013904223u;
            auto* p = img.pixels.data() + (std::size_t{y} * w + x) * 3;
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            p[0] = static_cast<std::uint8_t>(std::lround(40 + 180 * fx) + (r >> 29));
            p[1] = static_cast<std::uint8_t>(std::lround(60 + 120 * std::sin(6 * fy + seed)) + (r >> 30));
            p[2] = static_cast<std::uint8_t>((x / 7 + y / 5) % 2 == 0 ? 30 + (r >> 28) : 200);
        }
    return img;
}

// An overlay whose alpha runs from clear to solid, with a hole.
Image overlay_image(std::uint32_t w, std::uint32_t h) {
    Image img{w, h, 4, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = img.pixels.data() + (std::size_t{y} * w + x) * 4;
            p[0] = 250;
            p[1] = static_cast<std::uint8_t>(x * 255 / w);
            p[2] = 20;
            p[3] = (x > w / 3 && x < w / 2) ? 0 : static_cast<std::uint8_t>(y * 255 / h);
        }
    return img;
}

class FramesOutputTest : public ::testing::Test {
protected:
    ScratchDir dir{"frames-output"};
    Image tile{5, 3, 1, {0, 64, 128, 192, 255, 30, 90, 150, 210, 240, 10, 250, 70, 180, 128}};

    GrainTileSource grain() {
        return [this]() -> const Image& { return tile; };
    }

    // Every feature at once: a large JPEG read at a reduced scale, PNG photos, crops inside
    // and past the photo, both turns, a pane hanging off the canvas, overlapping panes and
    // keylines, a colour look, an effect, grain and an overlay partly outside.
    RenderSpec spec_of(std::uint32_t w, std::uint32_t h, const std::string& effect) {
        const fs::path jpeg = dir.path() / "big.jpg";
        if (!fs::exists(jpeg)) {
            write_bytes(jpeg, core::image::encode_jpeg(photo_like(1600, 1000, 3), 90).value());
            write_png(dir.path() / "small.png", photo_like(300, 200, 5));
            write_png(dir.path() / "tiny.png", numbered(4, 3));
        }
        RenderSpec spec = canvas_spec(w, h, {20, 30, 40});
        spec.look.matrix = {0.9f, 0.1f, 0.0f, 0.02f, 0.05f, 0.85f, 0.1f, 0.0f, 0.0f, 0.2f, 0.8f, -0.01f};
        spec.look.contrast = 1.15f;
        spec.look.grain = 0.35f;
        PaneSpec a = pane_of(jpeg.string(), {0.03, 0.04, 0.45, 0.5});
        a.keyline = KeylineSpec{0.01, {250, 250, 240}};
        PaneSpec b = pane_of(jpeg.string(), {0.5, 0.05, 0.3, 0.6}, {0.1, 0.2, 0.5, 0.6});
        b.rotate = 90;
        b.keyline = KeylineSpec{0.004, {200, 0, 0}};
        PaneSpec c = pane_of((dir.path() / "small.png").string(), {-0.1, 0.55, 0.5, 0.5}, {0.5, 0.5, 0.9, 0.9});
        c.rotate = 270;
        PaneSpec d = pane_of((dir.path() / "tiny.png").string(), {0.4, 0.4, 0.35, 0.45});
        d.keyline = KeylineSpec{0.02, {0, 90, 180}};
        spec.panes = {a, b, c, d};
        spec.overlays.push_back(OverlaySpec{"data:image/png;base64," + core::base64(encode_png(overlay_image(60, 40))),
                                            {0.6, 0.7, 0.5, 0.4}});
        if (!effect.empty()) spec.effect = EffectSpec{effect};
        return spec;
    }

    // Panes laid over each other down most of the canvas, one off it entirely, below a strip
    // at the top: the lower panes outgrow what is left of the canvas while they wait.
    RenderSpec layered_spec(const Quad& overlay_rect) {
        RenderSpec spec = spec_of(500, 400, "motion");
        const fs::path jpeg = dir.path() / "big.jpg";
        const std::string small = (dir.path() / "small.png").string();
        PaneSpec top = pane_of(small, {0.05, 0.02, 0.9, 0.1});
        top.keyline = KeylineSpec{0.01, {255, 255, 0}};
        PaneSpec lower = pane_of(jpeg.string(), {0, 0.2, 1, 0.8});
        PaneSpec turned = pane_of(small, {0.1, 0.25, 0.9, 0.75}, {0.2, 0.1, 0.5, 0.8});
        turned.rotate = 90;
        PaneSpec wide = pane_of(jpeg.string(), {-0.2, 0.3, 1.4, 0.7}, {0.3, 0.3, 0.6, 0.6});
        wide.keyline = KeylineSpec{0.015, {0, 0, 0}};
        PaneSpec gone = pane_of((dir.path() / "tiny.png").string(), {2, 2, 0.1, 0.1});
        spec.panes = {top, lower, turned, wide, gone};
        spec.overlays = {OverlaySpec{core::base64(encode_png(overlay_image(50, 30))), overlay_rect}};
        return spec;
    }

    // Four panes side by side in two rows, as most frames are: no pane waits for another row's.
    RenderSpec grid_spec(const Quad& overlay_rect) {
        RenderSpec spec = spec_of(640, 480, "ghost");
        const std::string jpeg = (dir.path() / "big.jpg").string();
        const std::string small = (dir.path() / "small.png").string();
        spec.panes.clear();
        for (int i = 0; i < 4; ++i) {
            PaneSpec p = pane_of(i % 2 == 0 ? jpeg : small, {i % 2 == 0 ? 0.02 : 0.51, i < 2 ? 0.02 : 0.51, 0.47, 0.47},
                                 {0.05 * i, 0.05, 0.9 - 0.05 * i, 0.9});
            p.keyline = KeylineSpec{0.004, {255, 255, 255}};
            spec.panes.push_back(p);
        }
        spec.overlays = {OverlaySpec{core::base64(encode_png(overlay_image(50, 30))), overlay_rect}};
        return spec;
    }

    std::uint64_t file_hash(const RenderSpec& spec, const std::string& name) {
        auto r = run(frames_render(spec, name, dir.path() / "out", grain()));
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
        if (!r) return 0;
        return fnv1a(core::read_whole_file(r->path).value());
    }

    std::uint64_t preview_hash(const RenderSpec& spec, std::uint32_t max_px) {
        clear_preview_source_cache();
        auto url = run(frames_preview(spec, max_px, grain()));
        EXPECT_TRUE(url.has_value()) << (url ? "" : url.error());
        if (!url) return 0;
        return fnv1a(std::span(reinterpret_cast<const std::uint8_t*>(url->data()), url->size()));
    }
};

TEST_F(FramesOutputTest, EveryFeatureGivesTheRecordedBytes) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        const char* effect;
        std::uint64_t file, preview;
    } cases[] = {
        {"tiny", 9, 7, "ghost", 0xde6bb11e1c19d226ull, 0x6983ffa95dd90014ull},
        {"medium ghost", 900, 600, "ghost", 0xb3c9ee11839a6bb0ull, 0x4942add7f93a3757ull},
        {"medium motion", 900, 600, "motion", 0xbdab4e4b75445268ull, 0x67f2ea1897129ddaull},
        {"tall, no effect", 333, 1001, "", 0x7161372091e4396bull, 0x44f0b455bff81b51ull},
    };
    for (const auto& c : cases) {
        const RenderSpec spec = spec_of(c.w, c.h, c.effect);
        const auto file = file_hash(spec, c.name);
        const auto preview = preview_hash(spec, 240);
        EXPECT_EQ(file, c.file) << c.name;
        EXPECT_EQ(preview, c.preview) << c.name;
    }
}

TEST_F(FramesOutputTest, GridsLayeredPanesAndEveryOverlayPlaceGiveTheRecordedBytes) {
    struct Case {
        const char* name;
        Quad overlay;
        std::uint64_t file, preview;
        bool grid = false;
    } cases[] = {
        {"grid, overlay across the lower panes", {0.3, 0.7, 0.4, 0.2}, 0xcaf53f2c6af0fd33ull, 0x4b6e3b262417d0f1ull, true},
        {"grid, overlay across the middle", {0.1, 0.45, 0.8, 0.1}, 0x139430f3478448afull, 0x0d53eaf821602d36ull, true},
        {"overlay over the whole canvas", {0, 0, 1, 1}, 0x970382f0e1415453ull, 0x52626f0d77d563a0ull},
        {"small overlay at the bottom", {0.7, 0.85, 0.2, 0.1}, 0xb145f065595573b2ull, 0x31e9c48adbbf1545ull},
        {"overlay off the canvas", {1.5, 1.5, 0.2, 0.2}, 0xbf17c5d063dbe957ull, 0xed64e994a292ec32ull},
    };
    for (const auto& c : cases) {
        const RenderSpec spec = c.grid ? grid_spec(c.overlay) : layered_spec(c.overlay);
        const auto file = file_hash(spec, "layered");
        const auto preview = preview_hash(spec, 300);
        EXPECT_EQ(file, c.file) << c.name;
        EXPECT_EQ(preview, c.preview) << c.name;
    }
}

}  // namespace
}  // namespace lumra::media
