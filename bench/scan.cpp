// Card scan figures: the answer of a warm scan over 10,000 files, build_card_file over 2,000
// real camera heads against bare 128 KiB reads of the same files, and a 240-pixel thumbnail of
// a 24-megapixel JPEG without an EXIF thumbnail. bench/scan_vs_reference.sh runs the
// reference tools (find, vipsthumbnail) beside it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "cards/scan.h"
#include "cards/thumbnails.h"
#include "core/files.h"
#include "core/image.h"

namespace {

namespace fs = std::filesystem;
namespace cards = lumra::cards;

// Measures the parts of a card scan separately: the directory walk, loading the cache file,
// answering from a filled cache, reading and parsing file heads, and shrinking one large JPEG. The
// fixtures are built under /tmp on first use and kept for later runs: a tree of 10,000 tiny files
// for the walk and cache figures, 2,000 hard links to real camera files for the head figures, and
// one 24-megapixel JPEG. fill_cache stands in for a finished scan, so the warm benchmarks need no
// readable photos. The build must define LUMRA_TESTDATA as the sample folder.
const fs::path kTestdata = LUMRA_TESTDATA;
// The paths below are built from this one, and initialisation runs from top to bottom, so it has
// to stay above them.
const fs::path kBase = "/tmp/lumra-bench-scan";
const fs::path kTree = kBase / "tree";
const fs::path kHeads = kBase / "heads";
const fs::path kBig = kBase / "24mp.jpg";

void make_tree() {
    // The marker is written last, so an interrupted build is done again. After a change to the
    // layout, delete the folder by hand, or the old tree stays in use.
    if (fs::exists(kTree / "done")) return;
    for (int d = 0; d < 100; ++d) {
        const fs::path dir = kTree / "DCIM" / (std::to_string(100 + d) + "CANON");
        fs::create_directories(dir);
        for (int f = 0; f < 100; ++f) {
            // Numbers run on across folders: d = 12, f = 34 gives 112CANON/IMG_1234.JPG. Every
            // third file from f = 0 is a CR3, 34 in each folder, and no number occurs twice. The
            // content is one byte, since only names, sizes and times matter here.
            std::ofstream(dir / ("IMG_" + std::to_string(d * 100 + f) + (f % 3 ? ".JPG" : ".CR3")))
                << "x";
        }
    }
    // The marker lies inside the scanned tree. The count of 10000 in BM_LoadCacheFile holds only
    // while the walk leaves it out.
    std::ofstream(kTree / "done") << "";
}

void make_heads() {
    if (fs::exists(kHeads / "done")) return;
    const fs::path data = kTestdata;
    std::vector<fs::path> sources;
    fs::create_directories(kHeads / "src");
    for (const auto* sub : {"jpeg", "raw"}) {
        for (const auto& e : fs::recursive_directory_iterator(data / sub)) {
            if (!e.is_regular_file() || !cards::classify_media_path(e.path())) continue;
            // Copied first because a hard link can't cross file systems and the samples may be on
            // another one. Files of the same name share one copy.
            const fs::path copy = kHeads / "src" / e.path().filename();
            fs::copy_file(e.path(), copy, fs::copy_options::overwrite_existing);
            sources.push_back(copy);
        }
    }
    // 2,000 names over the copies: the same camera heads, each under its own path.
    for (int i = 0; i < 2000; ++i) {
        // Goes round the sources: with 30 of them, i = 31 takes sources[1]. At least one sample
        // file is needed.
        const fs::path& src = sources[static_cast<std::size_t>(i) % sources.size()];
        // The running number keeps the names apart. Links to one copy share its data, so the set
        // takes little disk space and repeated reads mostly come from the page cache.
        fs::create_hard_link(src, kHeads / (std::to_string(i) + "_" + src.filename().string()));
    }
    std::ofstream(kHeads / "done") << "";
}

std::vector<cards::ScannedItem> head_items() {
    make_heads();
    std::vector<cards::ScannedItem> items;
    // Not recursive, so the copies in src are left out. The three head benchmarks all take their
    // list from here and so cover the same files.
    for (const auto& e : fs::directory_iterator(kHeads)) {
        if (!e.is_regular_file()) continue;
        if (auto k = cards::classify_media_path(e.path())) items.push_back({e.path(), e.file_size(), 0, *k});
    }
    return items;
}

// What a finished pre-scan leaves behind: every file of the tree answered from the cache.
void fill_cache(cards::ScanCache& cache) {
    const auto items = cards::list_card_files(kTree);
    // Held to the end because entries refers into the cache.
    std::lock_guard lock(cache.mutex);
    auto& entries = cards::load_scan_cache(cache, kTree);
    for (const auto& it : items) {
        cards::CardFile f;
        f.path = lumra::core::path_to_text(it.path);
        f.name = it.path.filename().string();
        f.size = it.size;
        f.capturedAt = "2024-05-17T14:03:22";
        f.capturedAtEstimated = false;
        f.cameraId = "Canon EOS R5";
        f.kind = it.kind;
        // Derived from f.name, which must be set before this.
        f.pairKey = cards::pair_key(f.name);
        f.folder = cards::card_folder(kTree, it.path);
        // Size and time come from the walk itself, so a later walk over the untouched tree brings
        // the same values and the entry still matches.
        entries[f.path] = {it.size, it.modified, f};
    }
}

void BM_ScanWarmCache(benchmark::State& state) {
    make_tree();
    cards::ScanCache cache;
    fill_cache(cache);
    for (auto _ : state) {
        // The walk is part of the timed work here; BM_ScanAnswerWarm does it beforehand and times
        // the answer alone.
        auto items = cards::list_card_files(kTree);
        auto resolved = cards::resolve_scan_entries(cache, kTree, items);
        // A pending item would mean a file the cache couldn't answer, and the figure would no
        // longer be that of a warm scan.
        if (!resolved.pending.empty()) state.SkipWithError("cache did not answer");
        benchmark::DoNotOptimize(resolved);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ScanWarmCache)->Unit(benchmark::kMillisecond);

// The first scan's three steps apart: the walk, the cache file read into memory, and the
// answer text from a loaded cache.
void BM_ListCardFiles(benchmark::State& state) {
    make_tree();
    for (auto _ : state) benchmark::DoNotOptimize(cards::list_card_files(kTree));
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ListCardFiles)->Unit(benchmark::kMillisecond);

// The same walk kept as path texts, as the scan command takes it.
void BM_ListCardPaths(benchmark::State& state) {
    make_tree();
    for (auto _ : state) benchmark::DoNotOptimize(cards::list_card_paths(kTree));
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ListCardPaths)->Unit(benchmark::kMillisecond);

void BM_LoadCacheFile(benchmark::State& state) {
    make_tree();
    ::setenv("TMPDIR", kBase.c_str(), 1);
    {
        // This cache lives only long enough to write the file; the loop has to get its entries
        // from disk.
        cards::ScanCache cache;
        fill_cache(cache);
        cards::save_scan_cache(cache, kTree);
    }
    for (auto _ : state) {
        // A new cache for each pass, since one already loaded could answer from memory. The lock
        // is declared after it and so is released before the mutex is destroyed.
        cards::ScanCache cache;
        std::lock_guard lock(cache.mutex);
        if (cards::load_scan_cache(cache, kTree).size() != 10000) state.SkipWithError("not loaded");
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_LoadCacheFile)->Unit(benchmark::kMillisecond);

void BM_ScanAnswerWarm(benchmark::State& state) {
    make_tree();
    cards::ScanCache cache;
    fill_cache(cache);
    const auto files = cards::list_card_paths(kTree);
    for (auto _ : state) {
        auto answer = cards::resolve_listing_answer(cache, kTree, files);
        if (!answer.pending.empty()) state.SkipWithError("cache did not answer");
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ScanAnswerWarm)->Unit(benchmark::kMillisecond);

void BM_BuildCardFile(benchmark::State& state) {
    const auto items = head_items();
    ::setenv("TMPDIR", kBase.c_str(), 1);
    for (auto _ : state) {
        // One iteration covers the whole list, so the reported time is for about 2,000 files; the
        // items rate gives the cost per file.
        for (const auto& item : items) benchmark::DoNotOptimize(cards::build_card_file(kHeads, item));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(items.size()));
}
BENCHMARK(BM_BuildCardFile)->Unit(benchmark::kMillisecond);

// The head alone (128 KiB, 512 KiB where EXIF is missing or reaches further), no thumbnail.
void BM_ReadFileHead(benchmark::State& state) {
    const auto items = head_items();
    for (auto _ : state) {
        for (const auto& item : items) benchmark::DoNotOptimize(cards::read_file_head(item.path));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(items.size()));
}
BENCHMARK(BM_ReadFileHead)->Unit(benchmark::kMillisecond);

void BM_BareHeadReads(benchmark::State& state) {
    const auto items = head_items();
    // One buffer for all files, so the loop times open, read and close without allocation. It is
    // the floor for BM_ReadFileHead and BM_BuildCardFile.
    std::vector<std::uint8_t> buf(128 * 1024);
    for (auto _ : state) {
        for (const auto& item : items) {
            const int fd = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
            benchmark::DoNotOptimize(::read(fd, buf.data(), buf.size()));
            ::close(fd);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(items.size()));
}
BENCHMARK(BM_BareHeadReads)->Unit(benchmark::kMillisecond);

void BM_Thumbnail24Mp(benchmark::State& state) {
    if (!fs::exists(kBig)) {
        namespace img = lumra::core::image;
        auto src = img::decode_file(kTestdata / "jpeg/no_exif_20mp.jpg");
        // 4000 x 6000 is 24 million pixels, in portrait format.
        auto big = img::resize(*src, 4000, 6000, img::Filter::triangle);
        auto jpeg = img::encode_jpeg(*big, 90);
        fs::create_directories(kBase);
        std::ofstream(kBig, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<long>(jpeg->size()));
    }
    for (auto _ : state) {
        auto t = cards::decode_and_shrink(kBig, cards::MediaKind::Photo, cards::kThumbBox);
        if (!t) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(t);
    }
}
// Fifteen repetitions, of which only the aggregates such as mean and median are printed.
BENCHMARK(BM_Thumbnail24Mp)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
