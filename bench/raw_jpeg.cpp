// raw_to_jpeg on the real RAW files, in process (Google Benchmark), and as a whole process:
// `bench_raw_jpeg --convert FILE OUT` writes one JPEG and exits, for bench/raw_jpeg.sh to time
// against exiftool and LibRaw's own tools.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "cards/raw_jpeg.h"

namespace {

const char* const kFiles[] = {"nikon_d70s_jpeg_named.nef", "canon_eos_d30.crw",
                              "canon_550d_magiclantern.dng", "kodak_c330.raw"};

std::filesystem::path raw_dir() {
    if (const char* d = std::getenv("LUMRA_RAW_DIR")) return d;
    return "/work/shared/testdata/raw";
}

void BM_raw_to_jpeg(benchmark::State& state) {
    const auto path = raw_dir() / kFiles[state.range(0)];
    state.SetLabel(kFiles[state.range(0)]);
    std::string source;
    for (auto _ : state) {
        auto r = lumra::cards::raw_to_jpeg(path);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        source = r->source;
        benchmark::DoNotOptimize(r->jpeg.data());
    }
    state.SetLabel(std::string(kFiles[state.range(0)]) + " " + source);
}
BENCHMARK(BM_raw_to_jpeg)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) {
        auto r = lumra::cards::raw_to_jpeg(argv[2]);
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
        std::ofstream(argv[3], std::ios::binary)
            .write(reinterpret_cast<const char*>(r->jpeg.data()),
                   static_cast<std::streamsize>(r->jpeg.size()));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
