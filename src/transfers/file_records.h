// The plain answers of the file and upload-preparation commands. Their JSON form lives with
// the dispatcher's records (shell/transfer_records.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumra::transfers {

// A file chosen for upload, or the facts of one path: the last component, the path as text
// (invalid bytes replaced) and its length in bytes.
struct FileEntry {
    std::string name;
    std::string path;
    std::uint64_t size = 0;
};

// A prepared JPEG in the upload scratch folder and the photo it was made from.
struct CompressedImage {
    std::string temp_path;
    std::uint64_t size = 0;
    std::string original_path;
};

// One gallery rendition written to the upload scratch folder.
struct RenditionFile {
    std::string name;
    std::string temp_path;
    std::uint64_t size = 0;
};

// Sent after each file of a download job ends, whatever its outcome.
struct DownloadProgress {
    std::string job_id;
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
};

// The answer of a download job: files saved, the proposed names of the files that failed
// (not counting cancelled ones) in the order they failed, and whether the job was cancelled.
struct DownloadSummary {
    std::uint64_t saved = 0;
    std::vector<std::string> failed;
    bool cancelled = false;
};

}  // namespace lumra::transfers
