// The background pre-scan: completes a scan's placeholder records in batches of 48, streams
// them to the interface and saves the volume's scan cache when done. One per volume root.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "cards/records.h"
#include "cards/scan.h"

namespace lumra::cards {

using ScanUpdateSink = std::function<void(const ScanUpdate&)>;

// Starts the pre-scan thread for root unless items is empty or one runs for root already.
// Returns at once.
void start_prescan(ScanUpdateSink sink, const std::filesystem::path& root, std::vector<ScannedItem> items);

// Roots whose pre-scan is running.
std::vector<std::filesystem::path> running_prescans();

struct PrescanResult {
    CardFile file;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
};

// build_card_file for every item, the batch spread over threads of chunk_size items each;
// results in batch order. A file whose record cannot be built gets its placeholder.
std::vector<PrescanResult> build_card_files_parallel(const std::vector<ScannedItem>& batch,
                                                     std::size_t chunk_size,
                                                     const std::filesystem::path& root);

// Stores the results in the scan cache (loading the root's cache file first if needed).
void merge_prescan_results(const std::filesystem::path& root, const std::vector<PrescanResult>& results);

// The pre-scan body, run on its own thread by start_prescan; public for tests.
void run_prescan(const ScanUpdateSink& sink, const std::filesystem::path& root,
                 const std::vector<ScannedItem>& items);

}  // namespace lumra::cards
