// The plain answers of the file and upload-preparation commands. Their JSON form lives with
// the dispatcher's records (shell/transfer_records.h).
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace lumra::transfers
