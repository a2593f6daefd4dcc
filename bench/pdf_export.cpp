// Binding camera-size JPEG pages into a PDF, against copying the same page files into one
// file (the floor: the export is meant to be a byte copy plus a few hundred bytes per page).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "core/files.h"
#include "media/pdf_export.h"

namespace {

namespace fs = std::filesystem;

// The sample files sit beside the repository; LUMRA_BENCH_PAGE picks another page.
const fs::path kPage = std::getenv("LUMRA_BENCH_PAGE") != nullptr
                           ? fs::path(std::getenv("LUMRA_BENCH_PAGE"))
                           : fs::path(__FILE__).parent_path() /
                                 "../../shared/testdata/jpeg/canon_eos_5d_mark_iii_22mp.jpg";
constexpr int kPages = 24;

fs::path out_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("lumra-bench-pdf-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void BM_write_jpeg_pdf(benchmark::State& state) {
    std::vector<lumra::media::PdfPage> pages(kPages, {kPage.string(), 8.5, 11.0});
    const auto out = (out_dir() / "book.pdf").string();
    for (auto _ : state) {
        auto r = lumra::media::write_jpeg_pdf(pages, out);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages *
                            static_cast<std::int64_t>(fs::file_size(kPage)));
}
BENCHMARK(BM_write_jpeg_pdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_copy_pages_floor(benchmark::State& state) {
    const auto out = out_dir() / "pages.bin";
    for (auto _ : state) {
        lumra::core::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        for (int i = 0; i < kPages; ++i) {
            auto bytes = lumra::core::read_whole_file(kPage);
            lumra::core::write_all(fd.get(), bytes->data(), bytes->size());
        }
        ::fsync(fd.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages *
                            static_cast<std::int64_t>(fs::file_size(kPage)));
}
BENCHMARK(BM_copy_pages_floor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fs::remove_all(out_dir());
    return 0;
}
