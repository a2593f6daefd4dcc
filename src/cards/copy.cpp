#include "cards/copy.h"

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "cards/import_state.h"
#include "core/errors.h"
#include "core/files.h"

namespace lumra::cards {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kParallelCopies = 4;

std::string shown(const fs::path& p) { return core::path_to_text(p); }

// "{stem}{suffix}{.ext}" in the folder of p.
fs::path with_suffix(const fs::path& p, const std::string& suffix) {
    const fs::path ext = p.extension();
    fs::path name = p.stem();
    name += suffix;
    name += ext;
    return p.parent_path() / name;
}

// The copy blocks of one call, one per permit, handed from item to item. Memory that each item
// allocated and freed anew stayed with the allocator (an aligned 1 MiB block does not fit the
// hole a freed one leaves), so the process grew by a block per file over a card.
class BlockBuffers {
public:
    class Lease {
    public:
        Lease(BlockBuffers& owner, core::Bytes buffer) : owner_(&owner), buffer_(std::move(buffer)) {}
        Lease(Lease&&) = default;
        ~Lease() {
            if (owner_ && !buffer_.empty()) owner_->give_back(std::move(buffer_));
        }
        std::span<std::uint8_t> span() { return buffer_; }

    private:
        BlockBuffers* owner_;
        core::Bytes buffer_;
    };

    // A free block, or a new one while fewer than one per permit exist. Empty when the memory
    // cannot be had.
    Lease take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                core::Bytes b = std::move(free_.back());
                free_.pop_back();
                return Lease(*this, std::move(b));
            }
        }
        core::Bytes fresh;
        try {
            fresh.resize(kBlock);
        } catch (const std::bad_alloc&) {
            fresh = {};
        }
        return Lease(*this, std::move(fresh));
    }

private:
    void give_back(core::Bytes buffer) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(buffer));
    }

    std::mutex mutex_;
    std::vector<core::Bytes> free_;
};

struct Shared {
    std::atomic<std::uint64_t> files_done{0};
    std::atomic<std::uint64_t> bytes_done{0};
    std::uint64_t bytes_total = 0;
    std::uint64_t total = 0;
    std::atomic<bool> finished{false};
    std::mutex reserved_mutex;
    std::set<fs::path> reserved;
    BlockBuffers buffers;

    CopyProgress progress() const {
        return {files_done.load(), total, bytes_done.load(), bytes_total};
    }
};

using ItemOutcome = std::variant<CopiedFile, Cancelled, std::string>;

// Steps of one item that touch the file system, run on the blocking pool.
ItemOutcome copy_item(Shared& shared, const CopyItem& item) {
    fs::path candidate;
    {
        std::lock_guard lock(shared.reserved_mutex);
        candidate = reserve_free_destination(shared.reserved, item.dest);
    }
    if (candidate.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(candidate.parent_path(), ec);
        if (ec)
            return "Couldn't create " + shown(candidate.parent_path()) + ": " + core::system_error_text(ec);
    }
    auto buffer = shared.buffers.take();
    if (buffer.span().empty())
        return "Couldn't read " + shown(item.source) + ": " + core::system_error_text(ENOMEM);
    const CopyOutcome outcome =
        copy_card_file(item.source, candidate, shared.bytes_done, card_import_cancel_flag(), buffer.span());
    if (std::holds_alternative<Cancelled>(outcome)) return Cancelled{};
    if (const auto* err = std::get_if<std::string>(&outcome)) return *err;
    const std::uint64_t size = std::get<std::uint64_t>(outcome);
    shared.files_done.fetch_add(1);
    return CopiedFile{shown(item.source), shown(candidate), shown(candidate.filename()), size};
}

// The items of one call and their outcomes, by item.
struct Batch {
    std::vector<CopyItem> items;
    std::vector<ItemOutcome> outcomes;
    std::atomic<std::size_t> next{0};
};

// Each of the four runners is one permit: it takes the next item not yet taken until none is
// left. A card of thousands of files then costs four waiting tasks, not one per file.
core::rt::Task<void> runner(std::shared_ptr<Shared> shared, std::shared_ptr<Batch> batch) {
    for (;;) {
        const std::size_t i = batch->next.fetch_add(1);
        if (i >= batch->items.size()) co_return;
        if (card_import_cancel_flag().load()) {
            batch->outcomes[i] = Cancelled{};
            continue;
        }
        try {
            auto job = [shared, batch, i] { return copy_item(*shared, batch->items[i]); };
            auto joined = co_await core::rt::blocking(std::move(job));
            if (joined)
                batch->outcomes[i] = std::move(*joined);
            else
                batch->outcomes[i] = std::move(joined.error());
        } catch (...) {
            batch->outcomes[i] = core::rt::join_failure_text(std::current_exception());
        }
    }
}

core::rt::Task<void> ticker(std::shared_ptr<Shared> shared, CopyProgressSink progress) {
    while (!shared->finished.load()) {
        progress(shared->progress());
        co_await core::rt::sleep_for(std::chrono::milliseconds(250));
    }
}

}  // namespace

fs::path reserve_free_destination(std::set<fs::path>& reserved, const fs::path& dest) {
    fs::path candidate = free_destination_path(dest);
    while (reserved.contains(candidate)) candidate = free_destination_path(with_suffix(candidate, "-2"));
    reserved.insert(candidate);
    return candidate;
}

fs::path free_destination_path(const fs::path& path) {
    if (!core::entry_exists(path)) return path;
    for (std::uint64_t n = 2;; ++n) {
        fs::path candidate = with_suffix(path, "-" + std::to_string(n));
        if (!core::entry_exists(candidate)) return candidate;
    }
}

CopyOutcome copy_card_file(const fs::path& source, const fs::path& dest, std::atomic<std::uint64_t>& counter,
                           const std::atomic<bool>& cancel, std::span<std::uint8_t> buffer) {
    // A FIFO would block the copy for ever and /dev/zero never ends: regular files only.
    auto opened = core::open_regular_file(source);
    if (!opened) return "Couldn't read " + shown(source) + ": " + core::file_error_text(opened.error());
    core::UniqueFd in = std::move(opened->fd);
    const struct stat st = opened->st;
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // A name that is already taken is never written to, not even for a moment.
    if (core::entry_exists(dest)) return "Couldn't create " + shown(dest) + ": " + core::system_error_text(EEXIST);
    auto pending = core::NewFile::create(dest);
    if (!pending) return "Couldn't create " + shown(dest) + ": " + core::system_error_text(pending.error());

    std::uint64_t copied = 0;
    auto fail = [&](std::string message) -> CopyOutcome {
        pending->discard();
        counter.fetch_sub(copied);
        return message;
    };
    for (;;) {
        if (cancel.load()) {
            pending->discard();
            counter.fetch_sub(copied);
            return Cancelled{};
        }
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Couldn't read " + shown(source) + ": " + core::system_error_text(errno));
        }
        if (n == 0) break;
        if (!core::write_all(pending->fd(), buffer.data(), static_cast<std::size_t>(n)))
            return fail("Couldn't write " + shown(dest) + ": " + core::system_error_text(errno));
        copied += static_cast<std::uint64_t>(n);
        counter.fetch_add(static_cast<std::uint64_t>(n));
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(pending->fd(), times);
    // Only data that reached the disk counts as copied: the card may be the only other copy.
    if (::fdatasync(pending->fd()) != 0)
        return fail("Couldn't write " + shown(dest) + ": " + core::system_error_text(errno));
    // A source that shrank or grew while it was read (a file still being written, a card going
    // bad) gave neither its old nor its new content.
    if (static_cast<std::uint64_t>(st.st_size) != copied)
        return fail(shown(source) + " didn't copy completely");
    struct stat written {};
    if (::fstat(pending->fd(), &written) == 0 && static_cast<std::uint64_t>(written.st_size) != copied)
        return fail(shown(source) + " didn't copy completely");
    if (const int err = pending->publish(); err != 0)
        return fail("Couldn't create " + shown(dest) + ": " + core::system_error_text(err));
    return copied;
}

core::rt::Task<std::expected<std::vector<CopiedFile>, std::string>> copy_items(std::vector<CopyItem> items,
                                                                                CopyProgressSink progress) {
    card_import_cancel_flag().store(false);
    auto shared = std::make_shared<Shared>();
    shared->total = items.size();
    {
        std::vector<std::string> sources;
        for (const auto& i : items) sources.push_back(i.source);
        auto job = [sources = std::move(sources)] {
            std::uint64_t sum = 0;
            for (const auto& s : sources) {
                struct stat st {};
                if (::stat(s.c_str(), &st) == 0) sum += static_cast<std::uint64_t>(st.st_size);
            }
            return sum;
        };
        auto sum = co_await core::rt::blocking(std::move(job));
        shared->bytes_total = sum.value_or(0);
    }

    auto executor = co_await asio::this_coro::executor;
    auto ticker_done = std::make_shared<core::rt::Semaphore>(0);
    asio::co_spawn(executor, ticker(shared, progress), [ticker_done](std::exception_ptr) { ticker_done->release(); });
    auto batch = std::make_shared<Batch>();
    batch->outcomes.resize(items.size(), Cancelled{});
    batch->items = std::move(items);
    const std::size_t runners = std::min(kParallelCopies, batch->items.size());
    auto all_done = std::make_shared<core::rt::Semaphore>(0);
    for (std::size_t r = 0; r < runners; ++r)
        asio::co_spawn(executor, runner(shared, batch),
                       [all_done](std::exception_ptr) { all_done->release(); });
    for (std::size_t r = 0; r < runners; ++r) (co_await all_done->acquire()).forget();
    std::vector<CopiedFile> copied;
    std::optional<std::string> first_error;
    for (auto& outcome : batch->outcomes) {
        if (auto* file = std::get_if<CopiedFile>(&outcome)) {
            copied.push_back(std::move(*file));
        } else if (auto* err = std::get_if<std::string>(&outcome)) {
            if (!first_error) first_error = std::move(*err);
        }
    }
    shared->finished.store(true);
    (co_await ticker_done->acquire()).forget();
    progress(shared->progress());
    if (first_error) co_return std::unexpected(std::move(*first_error));
    co_return copied;
}

}  // namespace lumra::cards
