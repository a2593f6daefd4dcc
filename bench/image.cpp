// Decode and fit a large JPEG into 1600 pixels: our codec against libvips's own thumbnailer in
// the same process; and a full PNG decode against libvips's own load to memory. `bench_image --once IN OUT` runs our path once (decode, fit, encode, write)
// for the whole-process comparison with vipsthumbnail in bench/image.sh.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/files.h"
#include "core/image.h"

namespace img = lumra::core::image;

namespace {

std::string bench_jpeg() {
    const char* env = std::getenv("LUMRA_BENCH_JPEG");
    return env != nullptr ? env : "/tmp/lumra-bench-24mp.jpg";
}

constexpr std::uint32_t kEdge = 1600;

std::expected<img::Image, std::string> decode_and_fit(const std::string& path) {
    auto d = img::decode_file(path, {.apply_orientation = true, .fit_width = kEdge,
                                     .fit_height = kEdge});
    if (!d) return d;
    const img::Size s = img::fit_within(d->width, d->height, kEdge, kEdge, false);
    return img::resize(*d, s.width, s.height, img::Filter::lanczos3);
}

void BM_LumraDecodeFit(benchmark::State& state) {
    const std::string path = bench_jpeg();
    for (auto _ : state) {
        auto r = decode_and_fit(path);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->pixels.data());
    }
}

void BM_LumraDecodeFitEncode(benchmark::State& state) {
    const std::string path = bench_jpeg();
    for (auto _ : state) {
        auto r = decode_and_fit(path);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        auto j = img::encode_jpeg(*r, 75);
        benchmark::DoNotOptimize(j->data());
    }
}

// libvips's thumbnailer on the same file, one thread as our codec runs it, pixels to memory.
void BM_VipsThumbnail(benchmark::State& state) {
    const std::string path = bench_jpeg();
    (void)img::probe(std::span<const std::uint8_t>{});  // starts libvips with our settings
    for (auto _ : state) {
        VipsImage* out = nullptr;
        if (vips_thumbnail(path.c_str(), &out, static_cast<int>(kEdge), nullptr) != 0) {
            state.SkipWithError(vips_error_buffer());
            return;
        }
        std::size_t len = 0;
        void* mem = vips_image_write_to_memory(out, &len);
        benchmark::DoNotOptimize(mem);
        g_free(mem);
        g_object_unref(out);
    }
}

// A 24-megapixel PNG made once from the JPEG: the libvips road of our decoder, whose rows we
// pull on the calling thread, against libvips writing the same load to memory itself.
std::string bench_png() {
    static const std::string path = [] {
        const std::string out = "/tmp/lumra-bench-24mp.png";
        std::ifstream exists(out);
        if (!exists) {
            (void)img::probe(std::span<const std::uint8_t>{});
            VipsImage* in = vips_image_new_from_file(bench_jpeg().c_str(), nullptr);
            if (in == nullptr || vips_pngsave(in, out.c_str(), "compression", 1, nullptr) != 0)
                std::fprintf(stderr, "can't make %s: %s\n", out.c_str(), vips_error_buffer());
            if (in != nullptr) g_object_unref(in);
        }
        return out;
    }();
    return path;
}

void BM_LumraDecodePng(benchmark::State& state) {
    const std::string path = bench_png();
    for (auto _ : state) {
        auto d = img::decode_file(path);
        if (!d) {
            state.SkipWithError(d.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(d->pixels.data());
    }
}

void BM_VipsPngToMemory(benchmark::State& state) {
    const std::string path = bench_png();
    (void)img::probe(std::span<const std::uint8_t>{});
    for (auto _ : state) {
        VipsImage* in = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
        if (in == nullptr) {
            state.SkipWithError(vips_error_buffer());
            return;
        }
        std::size_t len = 0;
        void* mem = vips_image_write_to_memory(in, &len);
        benchmark::DoNotOptimize(mem);
        g_free(mem);
        g_object_unref(in);
    }
}

BENCHMARK(BM_LumraDecodeFit)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_LumraDecodeFitEncode)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_VipsThumbnail)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_LumraDecodePng)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_VipsPngToMemory)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

int run_once(const char* in, const char* out) {
    auto r = decode_and_fit(in);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    auto j = img::encode_jpeg(*r, 75);
    if (!j) {
        std::fprintf(stderr, "%s\n", j.error().c_str());
        return 1;
    }
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(j->data()), static_cast<std::streamsize>(j->size()));
    return f ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) return run_once(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
