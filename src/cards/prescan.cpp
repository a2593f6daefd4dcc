/*
 * Turns the items of a card scan into finished records in the background and stores them in the
 * scan cache. The starting call enters the root in a mutex-guarded list and detaches a thread.
 * That thread takes the items batch by batch: records are built on several short-lived threads,
 * merged into the shared cache under its lock, then moved into an update for the sink. The root
 * leaves the list when the thread ends, and until then another start for the same root does
 * nothing.
 */
#include "cards/prescan.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "cards/scan_cache.h"
#include "core/files.h"
#include "core/runtime.h"

namespace lumra::cards {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBatch = 48;
constexpr std::size_t kThreadsPerBatch = 4;

struct Running {
    std::mutex mutex;
    std::vector<fs::path> roots;
};

Running& running() {
    static Running r;
    return r;
}

// The record a file keeps when it cannot be worked out: what the walk knew, no longer pending.
CardFile fallback_record(const fs::path& root, const ScannedItem& item) {
    // An empty local cache is passed in place of the shared one, so the lookup in it can't find a
    // stored entry.
    ScanCache scratch;
    auto resolved = resolve_scan_entries(scratch, root, {item});
    CardFile f = resolved.files.empty() ? CardFile{} : std::move(resolved.files.front());
    f.pending = false;
    return f;
}

}  // namespace

std::vector<fs::path> running_prescans() {
    auto& r = running();
    std::lock_guard lock(r.mutex);
    return r.roots;
}

std::vector<PrescanResult> build_card_files_parallel(const std::vector<ScannedItem>& batch, std::size_t chunk_size,
                                                     const fs::path& root) {
    std::vector<PrescanResult> results(batch.size());
    // Each thread writes only the slots of its own index range, and the vector is sized
    // beforehand, so the results need no lock and keep batch order.
    auto work = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const ScannedItem& item = batch[i];
            CardFile file;
            // One unreadable or hostile file gets its fallback record; the pre-scan goes on.
            try {
                file = build_card_file(root, item);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[card_import_scan] %s: %s\n", core::path_to_text(item.path).c_str(), e.what());
                file = fallback_record(root, item);
            }
            results[i] = PrescanResult{std::move(file), item.size, item.modified};
        }
    };
    // A chunk of 0 would never advance the loop below, which would go on starting threads.
    chunk_size = std::max<std::size_t>(chunk_size, 1);
    std::vector<std::jthread> threads;
    for (std::size_t begin = 0; begin < batch.size(); begin += chunk_size)
        threads.emplace_back(work, begin, std::min(batch.size(), begin + chunk_size));
    threads.clear();  // joins
    return results;
}

void merge_prescan_results(const fs::path& root, const std::vector<PrescanResult>& results) {
    auto& cache = card_scan_cache();
    // Held until the last insert, because the table is a reference obtained from the shared cache.
    std::lock_guard lock(cache.mutex);
    ScanTable& entries = load_scan_cache(cache, root);
    for (const auto& r : results)
        entries.insert_or_assign(r.file.path, ScanEntryView{r.size, r.modified, view_of(r.file)});
}

void run_prescan(const ScanUpdateSink& sink, const fs::path& root, const std::vector<ScannedItem>& items) {
    const std::uint64_t total = items.size();
    std::uint64_t done = 0;
    std::size_t next = 0;
    // The folder is checked again before each batch: when a card is pulled out, the remaining
    // items are left alone and what was merged so far still goes to the save below.
    while (next < items.size() && core::is_folder(root)) {
        const std::size_t n = std::min(kBatch, items.size() - next);
        const std::vector<ScannedItem> batch(items.begin() + static_cast<std::ptrdiff_t>(next),
                                             items.begin() + static_cast<std::ptrdiff_t>(next + n));
        // Rounded up, so a batch never needs more than four threads: 48 items give chunks of 12,
        // and 5 items give chunks of 2 on three threads.
        const std::size_t chunk = (n + kThreadsPerBatch - 1) / kThreadsPerBatch;
        auto results = build_card_files_parallel(batch, chunk, root);
        merge_prescan_results(root, results);
        done += results.size();
        ScanUpdate update{core::path_to_text(root), {}, done, total};
        update.files.reserve(results.size());
        // The files are moved out here, so the merge into the cache has to come first.
        for (auto& r : results) update.files.push_back(std::move(r.file));
        if (sink) sink(update);
        next += n;
    }
    save_scan_cache(root);
}

void start_prescan(ScanUpdateSink sink, const fs::path& root, std::vector<ScannedItem> items) {
    if (items.empty()) return;
    const auto release = [](const fs::path& done) {
        auto& r = running();
        std::lock_guard lock(r.mutex);
        std::erase_if(r.roots, [&](const fs::path& p) { return core::same_path(p, done); });
    };
    {
        auto& r = running();
        std::lock_guard lock(r.mutex);
        // Check and entry share one lock; otherwise two callers could both find the root free and
        // start two threads for it.
        if (std::ranges::any_of(r.roots, [&](const fs::path& p) { return core::same_path(p, root); })) return;
        r.roots.push_back(root);
    }
    try {
        std::thread([sink = std::move(sink), root, items = std::move(items), release,
                     guard = core::rt::BackgroundGuard()]() {
            // The cache is saved and the root released on every way out.
            try {
                run_prescan(sink, root, items);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[card_import_scan] pre-scan of %s stopped: %s\n",
                             core::path_to_text(root).c_str(), e.what());
                save_scan_cache(root);
            }
            release(root);
        }).detach();
    } catch (...) {
        release(root); // no thread to release it: the next pass may try again
        throw;
    }
}

}  // namespace lumra::cards
