// make_renditions on a 24-megapixel JPEG, in process, and as a whole process:
// `bench_renditions --make FILE OUTDIR` writes the four renditions and exits, for
// bench/renditions.sh to time against four chained `vips thumbnail` calls.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "cards/upload.h"

namespace {

void BM_make_renditions(benchmark::State& state) {
    const char* file = std::getenv("LUMRA_RENDITIONS_JPEG");
    if (!file) {
        state.SkipWithError("set LUMRA_RENDITIONS_JPEG to a large JPEG");
        return;
    }
    for (auto _ : state) {
        auto r = lumra::cards::make_renditions(file);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->data());
    }
}
BENCHMARK(BM_make_renditions)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0) {
        auto r = lumra::cards::make_renditions(argv[2]);
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
        for (const auto& [name, bytes] : *r)
            std::ofstream(std::filesystem::path(argv[3]) / (name + ".jpg"), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
