// Names for downloaded files: the name the interface proposes becomes a safe name inside the
// destination folder that neither an existing entry nor an earlier file of the batch holds.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::transfers {

// One file of a download batch: where it comes from and the name proposed for it.
struct DownloadRequest {
    std::string url;
    std::string file_name;
};

// A request together with the path its file will be written to.
struct NamedDownload {
    DownloadRequest request;
    std::filesystem::path dest;
};

using UsedPaths = std::set<std::filesystem::path>;

// Replaces control characters (U+0000-U+001F, U+007F-U+009F) and " % * / : < > ? \ | with "-".
std::string sanitize_file_name(std::string_view name);

// The first free path for `file_name` in `folder`: "photo.jpg", then "photo (1).jpg" and so
// on, skipping paths in `used` and entries on disk. Adds the result to `used`; creates nothing.
std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           std::string_view file_name, UsedPaths& used);

// Names every request in order, so an earlier request keeps a name a later one also asks for.
std::vector<NamedDownload> assign_download_paths(std::vector<DownloadRequest> requests,
                                                 const std::filesystem::path& folder,
                                                 UsedPaths& used);

}  // namespace lumra::transfers
