// File helpers shared by every subsystem: paths as record text, the private per-user
// temporary base, atomic cache writes, and whole-file reads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace lumra::core {

// Memory for file contents. Blocks start on a cache line, because the kernel copies between
// the page cache and memory several times faster when both share their offset within a
// cache line (malloc's large blocks start 16 bytes into a page), and bytes are left
// uninitialised until written, so that reading a file into a buffer is not preceded by
// zeroing it.
template <class T> struct FileAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    FileAllocator() = default;
    template <class U> FileAllocator(const FileAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), kAlignment));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlignment); }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U> bool operator==(const FileAllocator<U>&) const noexcept { return true; }
};

using Bytes = std::vector<std::uint8_t, FileAllocator<std::uint8_t>>;

// A path as it goes to the interface, and back. File names are bytes, not text: each byte
// that is not part of valid UTF-8 becomes the code point U+10FF00 + byte (plane 16, private
// use), so a name on a card that is not UTF-8 still lists, opens and copies byte for byte.
// A name that already holds one of those 128 code points has the bytes of that character
// escaped the same way, so every text has one reading.
std::string path_to_text(const std::filesystem::path& p);

// The filesystem path that a text from the interface names (the reverse of path_to_text).
// A NUL byte is refused: the system would use the path only up to it.
std::expected<std::filesystem::path, std::string> path_from_text(std::string_view text);

// $TMPDIR (or /tmp) / "lumra-<uid>", created 0700 and checked to be a folder of ours and not
// a link. Every named temporary folder ("lumra-card-thumbs", "lumra-cull") lives inside it.
std::expected<std::filesystem::path, std::string> private_temp_base();

// A named folder inside the private base, created 0700 when missing.
std::expected<std::filesystem::path, std::string> private_temp_dir(std::string_view name);

// Writes a cache file (mode 0600) whole through a ReplacementFile, unsynced, so no reader sees
// half a file. Returns false on failure and leaves no temporary file behind; callers ignore
// cache write failures.
bool write_cache_file(const std::filesystem::path& final_path, std::span<const std::uint8_t> bytes);
inline bool write_cache_file(const std::filesystem::path& final_path, std::string_view text) {
    return write_cache_file(final_path,
                            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Whether the path leads (following links) to a folder.
bool is_folder(const std::filesystem::path& p);
// Whether anything stands at the path itself (a dangling link counts).
bool entry_exists(const std::filesystem::path& p);
// Paths compared component by component: "/media/card/" and "/media/card" are the same.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Reads a whole regular file; the error is file_error_text's.
std::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& p);

// Writes all of `bytes` to fd, retrying short writes; false with errno set on failure.
bool write_all(int fd, const std::uint8_t* data, std::size_t size);

// A file descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_ = -1;
};

// A file read from outside, open and checked to be a regular file, with its status at open.
struct OpenedFile {
    UniqueFd fd;
    struct ::stat st;
};

// Opens a file to read from outside: without waiting (a FIFO has no writer) and only when it
// is a regular file, since a FIFO can block a reader for ever and a device like /dev/zero
// never ends. The error is an errno value: EISDIR for a folder, EINVAL for a FIFO, device or
// socket. Links are followed.
std::expected<OpenedFile, int> open_regular_file(const std::filesystem::path& p);

// The description of an errno from the two helpers above: EINVAL, which they give for a FIFO,
// device or socket, reads "Not a regular file"; anything else is the system's description.
std::string file_error_text(int err);

// Whether a file may be written at p: nothing there yet, or a regular file (links followed).
// A folder gives EISDIR, anything else (a FIFO, a device node) EINVAL: such a node is never
// replaced by a file. 0 or an errno value.
int check_write_target(const std::filesystem::path& p);

// Removes the temporary files that a writer of ours left in `dir` when its process ended
// mid-write (".NAME.lumra-PID-N.part"; with `cache_names` also "NAME.tmpPID-N", which
// cache writes of earlier versions left and only our cache folders can claim), once that process no longer runs. Files
// of running processes and every other file are left alone.
void remove_stale_temporaries(const std::filesystem::path& dir, bool cache_names = false);

// The whole content of a file, replaced at once: the data goes to an unnamed O_TMPFILE
// inode where the file system has them, otherwise to a hidden ".NAME.lumra-PID-N.part"
// beside it; commit() then renames it onto the name, so a reader sees the old file or the
// new one, and a killed process leaves nothing (or a part file the next writer of the folder
// removes). Dropping it uncommitted removes the data.
class ReplacementFile {
public:
    // The error is an errno value.
    static std::expected<ReplacementFile, int> create(const std::filesystem::path& dest,
                                                      unsigned mode = 0644);

    ReplacementFile() = default;
    ReplacementFile(ReplacementFile&&) = default;
    ReplacementFile& operator=(ReplacementFile&&) = default;
    ~ReplacementFile() { discard(); }

    int fd() const { return fd_.get(); }
    // Syncs the data when asked, then gives it the name. 0 or an errno value.
    int commit(bool sync_data = true);
    void discard();

private:
    std::filesystem::path dest_;
    std::filesystem::path temp_name_;
    UniqueFd fd_;
};

// A new file for the user that appears under its name only when complete. The data goes to
// an unnamed O_TMPFILE inode where the file system has them (a killed process then leaves
// nothing), otherwise to a hidden name beside it; publish() gives it the name, with its
// folder synced, and fails with EEXIST rather than replace anything. Dropping it unpublished
// removes the data.
class NewFile {
public:
    // The error is an errno value.
    static std::expected<NewFile, int> create(const std::filesystem::path& dest);

    NewFile() = default;
    NewFile(NewFile&&) = default;
    NewFile& operator=(NewFile&&) = default;
    ~NewFile() { discard(); }

    int fd() const { return fd_.get(); }
    // 0, or the errno of the failed link (EEXIST when the name was taken meanwhile).
    int publish();
    void discard();

private:
    std::filesystem::path dest_;
    std::filesystem::path temp_name_;
    UniqueFd fd_;
    bool published_ = false;
};

}  // namespace lumra::core
