// frames_preview of a four-pane composition on 24-megapixel sources, stage by stage: the first
// call (sources decoded and reduced to 2048 pixels) and a call with the sources cached.
// Sources: LUMRA_BENCH_FRAMES = four JPEG paths separated by ":" (bench/frames_vs_vips.sh
// makes them in /tmp). Prints milliseconds per stage; medians over the runs.
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/allocator.h"
#include "core/image.h"
#include "core/numeric.h"
#include "media/frames.h"
#include "media/frames_resample.h"

namespace {

using namespace lumra;
using Clock = std::chrono::steady_clock;

// Times a four-pane preview twice over: as separate stages (decode, reduce, compose, encode) and
// as whole frames_preview calls, first with an empty source cache and then with a filled one. Each
// of the five runs clears the cache, makes the first call, and only then composes and repeats the
// call, so the later figures depend on the first call having filled the cache. ms_of takes wall
// time from a steady clock, and main keeps one sample per stage and run and prints the medians.
double ms_of(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sorts its own copy, so the caller's samples keep their run order. Five samples give index 2, the
// true middle; an even count would give the upper of the two middle values. The list must not be
// empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    // As the program does at start: large buffers come from and go back to the system.
    core::keep_large_blocks_out_of_the_heap();
    const char* env = std::getenv("LUMRA_BENCH_FRAMES");
    std::vector<std::string> sources;
    std::stringstream in(env != nullptr ? env : "/tmp/lumra-bench-frames-0.jpg:/tmp/lumra-bench-frames-1.jpg:"
                                                "/tmp/lumra-bench-frames-2.jpg:/tmp/lumra-bench-frames-3.jpg");
    // An empty variable gives no sources, and so a composition without panes.
    for (std::string s; std::getline(in, s, ':');) sources.push_back(s);

    media::RenderSpec spec;
    spec.width = 3000;
    spec.height = 2000;
    // Three rows of four: the identity with zero offsets.
    spec.look.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    spec.look.contrast = 1.05f;
    spec.look.grain = 0.15f;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        media::PaneSpec p;
        p.source = sources[i];
        p.crop = {0.05, 0.05, 0.9, 0.9};
        // Even indexes go left, the first two go on top: source 1 lands at (0.51, 0.02), source 2
        // at (0.02, 0.51). A fifth source would cover the same rectangle as source 2.
        p.rect = {i % 2 == 0 ? 0.02 : 0.51, i < 2 ? 0.02 : 0.51, 0.47, 0.47};
        p.keyline = media::KeylineSpec{0.002, {255, 255, 255}};
        spec.panes.push_back(p);
    }
    const std::uint32_t max_px = 1200;
    // The build places resources/ beside the programs, one folder up from bench/.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const core::image::Image tile = media::load_grain_tile(exe.parent_path().parent_path() / "resources");
    if (tile.width == 1) std::fprintf(stderr, "no grain tile found; timing with the one-pixel stand-in\n");
    // The written return type hands out tile itself; without it the lambda would return a copy.
    // tile must outlive every call that uses grain.
    media::GrainTileSource grain = [&]() -> const core::image::Image& { return tile; };

    constexpr int kRuns = 5;
    std::vector<double> decode, reduce, compose_cached, encode, first_total, cached_total;
    for (int run = 0; run < kRuns; ++run) {
        // The stages of a first call, one at a time.
        std::vector<core::image::Image> decoded;
        core::image::DecodeOptions by_name;
        by_name.pick = core::image::Pick::extension;
        by_name.fit_width = by_name.fit_height = 2048;
        decode.push_back(ms_of([&] {
            for (const auto& s : sources) decoded.push_back(core::image::decode_file(s, by_name).value());
        }));
        reduce.push_back(ms_of([&] {
            for (auto& d : decoded) {
                // The longer side becomes 2048: a 3000x2000 decode gives f = 0.683 and a height of
                // about 1365.
                const double f = 2048.0 / std::max(d.width, d.height);
                d = media::frame_resize(d, core::pixel_size(d.width * f), core::pixel_size(d.height * f),
                                        core::image::Filter::triangle)
                        .value();
            }
        }));
        // The previous run left its sources in the cache; without this, only run 0 would time a
        // first call.
        media::clear_preview_source_cache();
        const double scale = media::preview_scale(spec, max_px);
        first_total.push_back(ms_of([&] {
            auto url = asio::co_spawn(core::rt::io(), media::frames_preview(spec, max_px, grain), asio::use_future).get();
            if (!url) std::fprintf(stderr, "%s\n", url.error().c_str());
        }));
        core::image::Image canvas;
        // Must follow the first call, which fills the cache. The canvas is kept for the encode
        // stage below.
        compose_cached.push_back(ms_of([&] { canvas = media::render_frame(spec, scale, true, grain).value(); }));
        encode.push_back(ms_of([&] { (void)core::base64(core::image::encode_jpeg(canvas, 86).value()); }));
        cached_total.push_back(ms_of([&] {
            auto url = asio::co_spawn(core::rt::io(), media::frames_preview(spec, max_px, grain), asio::use_future).get();
            if (!url) std::fprintf(stderr, "%s\n", url.error().c_str());
        }));
    }
    // The source and canvas sizes here are fixed text; change them together with spec.
    std::printf("frames_preview, 4 panes of 6000x4000 JPEG, maxPx %u, canvas 3000x2000 (median of %d)\n", max_px, kRuns);
    std::printf("  decode 4 sources (DCT 1/2) %7.1f ms\n", median(decode));
    std::printf("  reduce to 2048 (triangle) %8.1f ms\n", median(reduce));
    std::printf("  compose from cache        %8.1f ms  (crop, resample, look, keylines, grain)\n", median(compose_cached));
    std::printf("  encode q86 + Base64       %8.1f ms\n", median(encode));
    std::printf("  first call, in all        %8.1f ms\n", median(first_total));
    std::printf("  cached call, in all       %8.1f ms\n", median(cached_total));
}
