// One-pass directory walks: depth first, in the file system's own listing order, never
// following a symbolic link. Folders are opened relative to their parent's descriptor, the
// entry type comes from the listing where the file system gives it, and only the files a
// caller wants are looked at with one fstatat each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace lumra::core {

// A regular file found by the walk.
struct WalkFile {
    const std::filesystem::path& path;  // root joined with the entry's relative path
    std::string_view name;               // the last component
    bool stat_ok = false;                // false: the entry vanished or its metadata failed
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0;  // seconds since 1970 (negative before)
    std::uint32_t mtime_nsec = 0;
};

// The same file with its path as the bytes the walk built, for callers that keep the path in a
// form of their own: no path object is made for them.
struct WalkFileText {
    std::string_view path;  // root joined with the entry's relative path
    std::string_view name;  // the last component, a suffix of path
    bool stat_ok = false;
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::uint32_t mtime_nsec = 0;
};

struct WalkOptions {
    // Leave out every entry below the root whose name starts with a dot, and do not enter
    // such folders (the root itself is exempt).
    bool skip_dot_entries = true;
    // Asked with the name of each regular file before its metadata is read; false skips the
    // file without a stat. Empty: every regular file is wanted.
    std::function<bool(std::string_view name)> want;
};

// Calls `visit` for every wanted regular file under `root`. Entries that cannot be read
// (access denied, gone, a link where a folder was) are skipped and the walk goes on. False
// only when the root itself cannot be opened as a folder.
bool walk_files(const std::filesystem::path& root, const WalkOptions& options,
                const std::function<void(const WalkFile&)>& visit);
bool walk_file_texts(const std::filesystem::path& root, const WalkOptions& options,
                     const std::function<void(const WalkFileText&)>& visit);

}  // namespace lumra::core
