#include "transfers/downloads.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "core/errors.h"
#include "core/files.h"
#include "core/http.h"
#include "transfers/job_state.h"

namespace lumra::transfers {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kCancelledText = "cancelled";
constexpr auto kConnectTimeout = std::chrono::seconds(20);
// The longest wait for the response or for the next piece of the body; a slow but moving
// transfer may take as long as it needs.
constexpr auto kIdleTimeout = std::chrono::seconds(60);

using Outcome = std::expected<void, std::string>;

// Runs on the blocking pool. The body goes straight into an unnamed new file that gets its
// name only after the last byte, so an error or a cancellation leaves nothing in the folder.
Outcome download_one(const std::string& job_id, const NamedDownload& item) {
    if (is_download_cancelled(job_id)) return std::unexpected(std::string(kCancelledText));
    auto file = core::NewFile::create(item.dest);
    if (!file) return std::unexpected(core::system_error_text(file.error()));

    bool cancelled = false;
    bool idle = false;
    int write_error = 0;
    Clock::time_point last_activity = Clock::now();

    core::http::Request request;
    request.url = item.request.url;
    request.connect_timeout = kConnectTimeout;
    request.body_sink = [&](const char* data, std::size_t size) {
        last_activity = Clock::now();
        if (is_download_cancelled(job_id)) {
            cancelled = true;
            return false;
        }
        if (!core::write_all(file->fd(), reinterpret_cast<const std::uint8_t*>(data), size)) {
            write_error = errno != 0 ? errno : EIO;
            return false;
        }
        return true;
    };
    // curl calls this about once a second whatever arrives, which makes it the idle watch.
    request.on_upload_progress = [&](std::uint64_t, std::uint64_t) {
        if (Clock::now() - last_activity <= kIdleTimeout) return true;
        idle = true;
        return false;
    };

    auto response = core::http::perform(request);
    if (cancelled) return std::unexpected(std::string(kCancelledText));
    if (write_error != 0) return std::unexpected(core::system_error_text(write_error));
    if (idle) return std::unexpected(std::string("operation timed out"));
    if (!response) {
        if (response.error().stage == core::http::Stage::body && is_download_cancelled(job_id))
            return std::unexpected(std::string(kCancelledText));
        return std::unexpected(std::move(response.error().message));
    }
    if (response->status < 200 || response->status > 299)
        return std::unexpected("HTTP " + core::http::status_text(response->status));
    if (::fsync(file->fd()) != 0) return std::unexpected(core::system_error_text(errno));
    // Planning avoided every name on disk; a name that appeared since is left alone.
    if (const int err = file->publish(); err != 0)
        return std::unexpected(core::system_error_text(err));
    return {};
}

struct Job {
    std::string job_id;
    DownloadProgressSink on_progress;
    std::mutex mutex;  // the counters, the failed list and the order of progress calls
    DownloadProgress progress;
    DownloadSummary summary;
    core::rt::Semaphore slots{kDownloadsAtOnce};
    core::rt::Semaphore done{0};
};

void finish_item(Job& job, const NamedDownload& item, const Outcome& outcome) {
    std::lock_guard lock(job.mutex);
    if (outcome) {
        ++job.summary.saved;
    } else if (outcome.error() != kCancelledText) {
        std::fprintf(stderr, "[download] %s: %s\n", item.request.file_name.c_str(),
                     outcome.error().c_str());
        job.summary.failed.push_back(item.request.file_name);
    }
    ++job.progress.completed;
    if (job.on_progress) {
        try {
            job.on_progress(job.progress);
        } catch (...) {
            // A progress report that cannot be delivered does not change the download.
        }
    }
}

core::rt::Task<void> run_item(std::shared_ptr<Job> job, core::rt::Semaphore::Permit permit,
                              NamedDownload item) {
    auto work = [job_id = job->job_id, &item] { return download_one(job_id, item); };
    auto joined = co_await core::rt::blocking(std::move(work));
    const Outcome outcome = joined ? std::move(*joined) : Outcome(std::unexpected(joined.error()));
    finish_item(*job, item, outcome);
    permit.reset();
    job->done.release();
}

}  // namespace

core::rt::Task<std::expected<DownloadSummary, std::string>> download_files(
    std::string job_id, fs::path dest_dir, std::vector<DownloadRequest> items,
    DownloadProgressSink on_progress) {
    {
        std::error_code ec;
        fs::create_directories(dest_dir, ec);
        if (!ec && !core::is_folder(dest_dir)) ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) co_return std::unexpected("Couldn't open that folder: " + core::system_error_text(ec));
    }
    UsedPaths used;
    std::vector<NamedDownload> named = assign_download_paths(std::move(items), dest_dir, used);

    auto job = std::make_shared<Job>();
    job->job_id = job_id;
    job->on_progress = std::move(on_progress);
    job->progress.job_id = job_id;
    job->progress.total = named.size();

    auto ex = co_await asio::this_coro::executor;
    // Permits are taken in list order, so the fifth file starts only when one of the first
    // four has finished.
    for (auto& item : named) {
        auto permit = co_await job->slots.acquire();
        asio::co_spawn(ex, run_item(job, std::move(permit), std::move(item)), asio::detached);
    }
    for (std::size_t i = 0; i < named.size(); ++i) (co_await job->done.acquire()).forget();

    DownloadSummary summary;
    {
        std::lock_guard lock(job->mutex);
        summary = std::move(job->summary);
    }
    summary.cancelled = take_download_cancellation(job_id);
    co_return summary;
}

}  // namespace lumra::transfers
