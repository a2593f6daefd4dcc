/*
 * Builds the upload list from a mix of file and folder paths. A file goes through add_media_file
 * and a folder through the walker, with is_upload_name as the name filter on both routes. The
 * collected entries are sorted by path text at the end.
 */
#include "transfers/upload_paths.h"

#include <sys/stat.h>

#include <algorithm>

#include "cards/media_kinds.h"
#include "core/files.h"
#include "core/utf8.h"
#include "core/walk.h"

namespace lumra::transfers {
namespace fs = std::filesystem;

bool is_upload_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    const auto ext = cards::lower_extension(fs::path(name));
    return ext && cards::is_media_extension(*ext);
}

void add_media_file(const fs::path& path, std::vector<FileEntry>& out) {
    const std::string name = path.filename().string();
    if (!is_upload_name(name)) return;
    // stat runs on the original path, not on its text form, in which invalid bytes have been
    // replaced and which might name no file.
    struct stat st {};
    const std::uint64_t size =
        ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    out.push_back(FileEntry{core::path_to_text(name), core::path_to_text(path), size});
}

std::vector<FileEntry> collect_upload_paths_job(const std::vector<std::string>& paths) {
    std::vector<FileEntry> out;
    // Hidden folders are walked; only hidden files are left out.
    core::WalkOptions options;
    options.skip_dot_entries = false;
    // The walker applies this filter, so the callback below appends what it receives without
    // testing the name again.
    options.want = [](std::string_view name) { return is_upload_name(name); };
    for (const std::string& text : paths) {
        const fs::path path(text);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            add_media_file(path, out);
        } else if (S_ISDIR(st.st_mode)) {
            core::walk_files(path, options, [&out](const core::WalkFile& f) {
                out.push_back(FileEntry{core::path_to_text(std::string(f.name)), core::path_to_text(f.path),
                                        f.stat_ok ? f.size : 0});
            });
        }
    }
    // Duplicates are kept: giving both "/a/x.jpg" and "/a" lists x.jpg twice, side by side after
    // the sort.
    std::stable_sort(out.begin(), out.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    return out;
}

}  // namespace lumra::transfers
