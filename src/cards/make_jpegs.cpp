/*
 * Turns RAW files into JPEGs with one coroutine per item, of which three at a time hold a permit
 * and run the blocking conversion. The tasks have one Shared between them, kept alive by
 * shared_ptr, for the progress count and the names already given out. Each hands its result back
 * through a promise, and the results are collected in item order once every task has ended.
 */
#include "cards/make_jpegs.h"

#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <set>

#include "cards/import_state.h"
#include "cards/raw_decoder.h"
#include "cards/raw_jpeg.h"
#include "core/errors.h"
#include "core/files.h"

namespace lumra::cards {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kParallelConversions = 3;

struct Shared {
    std::atomic<std::uint64_t> done{0};
    std::uint64_t total = 0;
    std::mutex reserved_mutex;
    // Names given out in this run. An item whose write fails leaves its name here, so no later
    // item receives it.
    std::set<fs::path> reserved;
    core::rt::Semaphore limiter{kParallelConversions};
    JpegProgressSink progress;
};

std::expected<CopiedFile, std::string> make_jpeg_job(Shared& shared, const CopyItem& item) {
    const CancelDecodingWhen cancel(card_import_cancel_flag());
    // Converting comes before choosing a name, so a RAW file that fails takes none.
    auto jpeg = raw_to_jpeg(item.source);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    fs::path candidate;
    {
        // Lookup and insertion share one lock: two items that both want a.jpg get a.jpg and
        // a-2.jpg even before either file exists. The slow write runs outside it.
        std::lock_guard lock(shared.reserved_mutex);
        candidate = reserve_free_destination(shared.reserved, item.dest);
    }
    const std::string shown = core::path_to_text(candidate);
    // The JPEG appears under its name whole or not at all, and never replaces a file that
    // someone else put there after the name was chosen.
    auto file = core::NewFile::create(candidate);
    if (!file) return std::unexpected("Couldn't save " + shown + ": " + core::system_error_text(file.error()));
    // Synced before publish, so the name never appears ahead of the data.
    if (!core::write_all(file->fd(), jpeg->jpeg.data(), jpeg->jpeg.size()) || ::fdatasync(file->fd()) != 0)
        return std::unexpected("Couldn't save " + shown + ": " + core::system_error_text(errno));
    if (const int err = file->publish(); err != 0)
        return std::unexpected("Couldn't save " + shown + ": " + core::system_error_text(err));
    std::fprintf(stderr, "[card_import_make_jpegs] %s -> %s (%ux%u, %s)\n", item.source.c_str(), shown.c_str(),
                 jpeg->width, jpeg->height, jpeg->source.c_str());
    return CopiedFile{core::path_to_text(item.source), shown, core::path_to_text(candidate.filename()), jpeg->jpeg.size()};
}

core::rt::Task<std::optional<CopiedFile>> item_task(std::shared_ptr<Shared> shared, CopyItem item) {
    auto permit = co_await shared->limiter.acquire();
    // Tested after the wait, so items queued at the limiter drop out on a cancel without a
    // progress event.
    if (card_import_cancel_flag().load()) co_return std::nullopt;
    auto job = [shared, item] { return make_jpeg_job(*shared, item); };
    auto joined = co_await core::rt::blocking(std::move(job));
    // A cancel that stopped the decoder mid-file leaves the item out as if it had not started.
    if (joined && !*joined && joined->error() == kDecodingCancelled && card_import_cancel_flag().load())
        co_return std::nullopt;
    // Failures count too: with five items and one failure, done still reaches 5. Items left out by
    // a cancel don't count.
    const std::uint64_t done = shared->done.fetch_add(1) + 1;
    JpegProgress event{done, shared->total, item.source, std::nullopt};
    // The outer error means the blocking call itself failed, the inner one that the conversion
    // did.
    if (!joined) {
        std::fprintf(stderr, "[card_import_make_jpegs] task failed: %s\n", joined.error().c_str());
        event.error = joined.error();
    } else if (!*joined) {
        std::fprintf(stderr, "[card_import_make_jpegs] skipped: %s\n", joined->error().c_str());
        event.error = joined->error();
    }
    shared->progress(event);
    if (event.error) co_return std::nullopt;
    co_return std::move(**joined);
}

}  // namespace

core::rt::Task<std::vector<CopiedFile>> make_jpegs(std::vector<CopyItem> items, JpegProgressSink progress) {
    auto shared = std::make_shared<Shared>();
    shared->total = items.size();
    shared->progress = std::move(progress);
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::future<std::optional<CopiedFile>>> results;
    auto ended = std::make_shared<core::rt::Semaphore>(0);
    for (auto& item : items) {
        auto slot = std::make_shared<std::promise<std::optional<CopiedFile>>>();
        results.push_back(slot->get_future());
        asio::co_spawn(executor, item_task(shared, std::move(item)),
                       [slot, ended](std::exception_ptr e, std::optional<CopiedFile> file) {
                           // An exception becomes an empty result, so get() has nothing to
                           // rethrow. The value must be set before the release, since the
                           // collecting loop relies on that order.
                           slot->set_value(e ? std::nullopt : std::move(file));
                           ended->release();
                       });
    }
    // One release is awaited per item, so the get() calls after this find their values ready and
    // don't block the executor's thread.
    for (std::size_t i = 0; i < results.size(); ++i) (co_await ended->acquire()).forget();
    std::vector<CopiedFile> written;
    for (auto& r : results)
        if (auto file = r.get()) written.push_back(std::move(*file));
    co_return written;
}

}  // namespace lumra::cards
