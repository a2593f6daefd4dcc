// Download jobs: a batch of remote files saved into one folder, four at a time, each written
// under a hidden temporary and named only when complete, with progress after every file.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "transfers/download_names.h"
#include "transfers/file_records.h"

namespace lumra::transfers {

inline constexpr std::size_t kDownloadsAtOnce = 4;

// Called once per finished file, in finishing order; never concurrently.
using DownloadProgressSink = std::function<void(const DownloadProgress&)>;

// Creates `dest_dir` (the only failure: "Couldn't open that folder: " and the system's text),
// names every file up front, then downloads them. A file that fails or is cancelled leaves
// nothing behind; nothing in the folder is ever replaced. The job's id leaves the cancelled
// set when the job ends.
core::rt::Task<std::expected<DownloadSummary, std::string>> download_files(
    std::string job_id, std::filesystem::path dest_dir, std::vector<DownloadRequest> items,
    DownloadProgressSink on_progress);

}  // namespace lumra::transfers
