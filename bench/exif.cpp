// EXIF from the first 128 KiB of each file of a 2,000-file card made from the sample camera
// files: our reader against Exiv2 on the same heads in memory. `bench_exif --scan DIR` reads
// and parses the heads of every file under DIR as one process, for the whole-process
// comparison with exiftool (bench/exif_vs_exiftool.sh).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cards/photo_metadata.h"
#include "core/exif.h"

#ifdef LUMRA_HAVE_EXIV2
#include <exiv2/exiv2.hpp>
#endif

namespace {

namespace fs = std::filesystem;
namespace exif = lumra::core::exif;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHead = 128 * 1024;
constexpr std::size_t kCardFiles = 2000;

Bytes read_head(const fs::path& p) {
    Bytes b(kHead);
    std::ifstream in(p, std::ios::binary);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    b.resize(static_cast<std::size_t>(in.gcount()));
    return b;
}

// The card: the sample photos, RAW files and stills repeated to 2,000 files, held in memory.
const std::vector<Bytes>& card() {
    static const std::vector<Bytes> heads = [] {
        std::vector<fs::path> files;
        for (const char* sub : {"raw", "jpeg"}) {
            for (const auto& e : fs::recursive_directory_iterator(fs::path(LUMRA_TESTDATA) / sub))
                if (e.is_regular_file()) files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
        std::vector<Bytes> unique;
        for (const auto& f : files) unique.push_back(read_head(f));
        std::vector<Bytes> out;
        for (std::size_t i = 0; i < kCardFiles && !unique.empty(); ++i)
            out.push_back(unique[i % unique.size()]);
        return out;
    }();
    return heads;
}

// What the card scan takes from each head.
std::size_t ours(const Bytes& head) {
    const auto e = exif::parse(head);
    if (!e) return 0;
    std::size_t n = 0;
    n += lumra::cards::exif_text(*e, exif::tag::kDateTimeOriginal, exif::Ifd::Exif).has_value();
    n += lumra::cards::camera_id_from_exif(*e).has_value();
    n += e->unsigned_value(exif::Ifd::Ifd0, exif::tag::kOrientation).value_or(0);
    n += e->thumbnail().has_value();
    return n;
}

void BM_OursCardHeads(benchmark::State& state) {
    const auto& heads = card();
    for (auto _ : state) {
        std::size_t n = 0;
        for (const auto& h : heads) n += ours(h);
        benchmark::DoNotOptimize(n);
    }
    state.counters["files/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * heads.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OursCardHeads)->Unit(benchmark::kMillisecond);

#ifdef LUMRA_HAVE_EXIV2
std::size_t exiv2(const Bytes& head) {
    try {
        auto image = Exiv2::ImageFactory::open(head.data(), static_cast<long>(head.size()));
        if (image.get() == nullptr) return 0;
        image->readMetadata();
        const Exiv2::ExifData& d = image->exifData();
        std::size_t n = 0;
        for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Image.Make",
                                "Exif.Image.Model", "Exif.Photo.BodySerialNumber",
                                "Exif.Image.Orientation", "Exif.Thumbnail.JPEGInterchangeFormat"}) {
            const auto it = d.findKey(Exiv2::ExifKey(key));
            if (it != d.end()) n += it->toString().size();
        }
        return n;
    } catch (const std::exception&) {
        return 0;
    }
}

void BM_Exiv2CardHeads(benchmark::State& state) {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    const auto& heads = card();
    for (auto _ : state) {
        std::size_t n = 0;
        for (const auto& h : heads) n += exiv2(h);
        benchmark::DoNotOptimize(n);
    }
    state.counters["files/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * heads.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Exiv2CardHeads)->Unit(benchmark::kMillisecond);
#endif

// One process reading the head of every file under a folder, as the card scan does.
int scan(const char* dir) {
    std::size_t files = 0, with_date = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        ++files;
        const Bytes head = read_head(e.path());
        if (const auto x = exif::parse(head))
            with_date += lumra::cards::exif_text(*x, exif::tag::kDateTimeOriginal,
                                                 exif::Ifd::Exif).has_value();
    }
    std::printf("%zu files, %zu with DateTimeOriginal\n", files, with_date);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--scan") == 0) return scan(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
