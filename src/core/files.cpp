#include "core/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/utf8.h"

namespace lumra::core {

namespace fs = std::filesystem;

namespace {

// The escapes stand for the bytes 0x80..0xFF, the only ones that can be ill-formed UTF-8.
constexpr char32_t kEscapeBase = 0x10FF00;
constexpr char32_t kEscapeFirst = kEscapeBase + 0x80;

void append_escape(std::string& out, unsigned char byte) {
    // U+10FF80..U+10FFFF in UTF-8: F4 8F BE|BF 80..BF.
    out.push_back('\xF4');
    out.push_back('\x8F');
    out.push_back(static_cast<char>(byte >= 0xC0 ? 0xBF : 0xBE));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
}

// The code point a valid 4-byte sequence at s[i] encodes.
char32_t four_byte_code_point(std::string_view s, std::size_t i) {
    return (static_cast<char32_t>(s[i] & 0x07) << 18) |
           (static_cast<char32_t>(s[i + 1] & 0x3F) << 12) |
           (static_cast<char32_t>(s[i + 2] & 0x3F) << 6) | static_cast<char32_t>(s[i + 3] & 0x3F);
}

}  // namespace

std::string path_to_text(const fs::path& p) {
    const std::string_view s = p.native();
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // Paths are mostly ASCII: copy each run of it at once.
        std::size_t run = i;
        while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
        out.append(s.substr(i, run - i));
        i = run;
        if (i == s.size()) break;
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t bad = 0;
        const std::size_t n = utf8::sequence_length(s, i, bad);
        if (n == 4 && four_byte_code_point(s, i) >= kEscapeFirst) {
            for (std::size_t k = 0; k < 4; ++k)
                append_escape(out, static_cast<unsigned char>(s[i + k]));
            i += 4;
        } else if (n == 0) {
            append_escape(out, b);
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::expected<fs::path, std::string> path_from_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("path holds a NUL byte"));
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t bad = 0;
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t n = b < 0x80 ? 1 : utf8::sequence_length(text, i, bad);
        if (n == 4 && four_byte_code_point(text, i) >= kEscapeFirst) {
            out.push_back(static_cast<char>(four_byte_code_point(text, i) - kEscapeBase));
            i += 4;
        } else {
            // Bytes that are not UTF-8 (a header holds any bytes) are taken as they are.
            const std::size_t take = n == 0 ? 1 : n;
            out.append(text.substr(i, take));
            i += take;
        }
    }
    return fs::path(std::move(out));
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Makes `dir` (mode 0700) or accepts it when it already is a real folder owned by us; a
// folder of ours with looser permissions is tightened.
std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("Couldn't create " + path_to_text(dir) + ": " + system_error_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return std::unexpected("Couldn't inspect " + path_to_text(dir) + ": " + system_error_text(errno));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(path_to_text(dir) + " is not a folder");
    if (st.st_uid != ::geteuid())
        return std::unexpected(path_to_text(dir) + " belongs to another user");
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected("Couldn't protect " + path_to_text(dir) + ": " + system_error_text(errno));
    return {};
}

// Large buffers fault in 2 MiB pages instead of 4 KiB ones: reading a 200 MB file then costs
// a hundred page faults, not fifty thousand. Must run before the memory is first touched.
void advise_huge_pages(void* data, std::size_t size) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    if (size < 4 * kHuge) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

std::expected<fs::path, std::string> private_temp_base() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
    base /= "lumra-" + std::to_string(::geteuid());
    if (auto r = ensure_private_dir(base); !r) return std::unexpected(r.error());
    return base;
}

std::expected<fs::path, std::string> private_temp_dir(std::string_view name) {
    auto base = private_temp_base();
    if (!base) return base;
    fs::path dir = *base / fs::path(name);
    if (auto r = ensure_private_dir(dir); !r) return std::unexpected(r.error());
    return dir;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_cache_file(const fs::path& final_path, std::span<const std::uint8_t> bytes) {
    // Unsynced: a cache lost to a power cut is made again, and every thumbnail must not wait
    // for the disk.
    auto file = ReplacementFile::create(final_path, 0600);
    return file && write_all(file->fd(), bytes.data(), bytes.size()) && file->commit(false) == 0;
}

bool is_folder(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool entry_exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return a.lexically_normal().lexically_relative(b.lexically_normal()) == ".";
}

std::expected<Bytes, std::string> read_whole_file(const fs::path& p) {
    auto opened = open_regular_file(p);
    if (!opened) return std::unexpected(file_error_text(opened.error()));
    const UniqueFd fd = std::move(opened->fd);
    const struct stat& st = opened->st;
    Bytes out;
    try {
        // The size is a hint: a file that grows or shrinks while being read is read to its end.
        const std::size_t expected = static_cast<std::size_t>(st.st_size) + 1;
        out.reserve(expected);
        advise_huge_pages(out.data(), out.capacity());
        out.resize(expected);
        std::size_t have = 0;
        for (;;) {
            if (have == out.size()) out.resize(out.size() * 2);
            const ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(system_error_text(errno));
            }
            if (n == 0) break;
            have += static_cast<std::size_t>(n);
        }
        out.resize(have);
    } catch (const std::bad_alloc&) {
        return std::unexpected(system_error_text(ENOMEM));
    }
    return out;
}

std::expected<OpenedFile, int> open_regular_file(const fs::path& p) {
    OpenedFile f{UniqueFd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), {}};
    if (!f.fd) return std::unexpected(errno);
    if (::fstat(f.fd.get(), &f.st) != 0) return std::unexpected(errno);
    if (S_ISDIR(f.st.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(f.st.st_mode)) return std::unexpected(EINVAL);
    // Reads of a regular file never wait anyway; the flag goes so that callers see plain
    // blocking semantics.
    const int flags = ::fcntl(f.fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(f.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return f;
}

std::string file_error_text(int err) {
    return err == EINVAL ? std::string("Not a regular file") : system_error_text(err);
}

int check_write_target(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

namespace {

constexpr std::string_view kPartTag = ".lumra-";
constexpr std::string_view kPartEnd = ".part";

bool all_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in a temporary name of ours: "*.lumra-PID-N.part" or "*.tmpPID-N".
std::optional<long> temporary_owner(std::string_view name, bool cache_names) {
    std::string_view rest;
    if (name.ends_with(kPartEnd)) {
        const auto at = name.rfind(kPartTag);
        if (at == std::string_view::npos) return std::nullopt;
        rest =
            name.substr(at + kPartTag.size(), name.size() - at - kPartTag.size() - kPartEnd.size());
    } else if (cache_names) {
        const auto at = name.rfind(".tmp");
        if (at == std::string_view::npos) return std::nullopt;
        rest = name.substr(at + 4);
    } else {
        return std::nullopt;
    }
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || !all_digits(rest.substr(0, dash)) ||
        !all_digits(rest.substr(dash + 1)) || dash > 9)
        return std::nullopt;
    return std::stol(std::string(rest.substr(0, dash)));
}

// A hidden part name beside dest that holds our process id, so a later writer can tell
// whether its writer still runs. The name is cut so that a destination name near the
// 255-byte limit still has a part name.
fs::path part_name_beside(const fs::path& dest) {
    static std::atomic<std::uint64_t> serial{0};
    const fs::path dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    return dir / ("." + dest.filename().native().substr(0, 200) + std::string(kPartTag) +
                  std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)) +
                  std::string(kPartEnd));
}

void sync_folder_of(const fs::path& p);

// Folders this process has already cleaned: a copy of thousands of files into one folder
// looks at the folder once, not once per file.
void remove_stale_temporaries_once(const fs::path& dir) {
    static std::mutex lock;
    static std::set<std::string> done;
    {
        std::lock_guard g(lock);
        if (done.size() > 4096) done.clear();
        if (!done.insert(dir.lexically_normal().native()).second) return;
    }
    remove_stale_temporaries(dir);
}

}  // namespace

void remove_stale_temporaries(const fs::path& dir, bool cache_names) {
    const fs::path folder = dir.empty() ? fs::path(".") : dir;
    UniqueFd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd) return;
    DIR* d = ::fdopendir(dfd.get());
    if (d == nullptr) return;
    (void)dfd.release();
    const long self = ::getpid();
    while (const dirent* e = ::readdir(d)) {
        const auto owner = temporary_owner(e->d_name, cache_names);
        if (!owner || *owner == self || *owner <= 0) continue;
        if (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        (void)::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

namespace {

// The file that will become dest: an unnamed O_TMPFILE inode where the file system has them
// (no name), otherwise a new hidden part name beside dest. Leftovers of dead writers in the
// folder are removed first when `clean_first`, else only before a part name is made.
struct StagedFile {
    UniqueFd fd;
    fs::path temp_name;
};
std::expected<StagedFile, int> stage_file(const fs::path& dest, mode_t mode, bool clean_first) {
    const fs::path dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    if (clean_first) remove_stale_temporaries_once(dir);
    StagedFile f{UniqueFd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)), {}};
    if (f.fd) return f;
    // FAT and exFAT cards, network shares and older kernels have no O_TMPFILE.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(errno);
    if (!clean_first) remove_stale_temporaries_once(dir);
    for (int tries = 0;; ++tries) {
        const fs::path part = part_name_beside(dest);
        f.fd = UniqueFd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (f.fd) {
            f.temp_name = part;
            return f;
        }
        if (errno != EEXIST || tries == 100) return std::unexpected(errno);
    }
}

}  // namespace

std::expected<ReplacementFile, int> ReplacementFile::create(const fs::path& dest, unsigned mode) {
    // A replacement names even an unnamed file for its rename, so a writer killed then leaves
    // a part file: the folder is cleaned every time.
    auto staged = stage_file(dest, static_cast<mode_t>(mode), true);
    if (!staged) return std::unexpected(staged.error());
    ReplacementFile f;
    f.dest_ = dest;
    f.fd_ = std::move(staged->fd);
    f.temp_name_ = std::move(staged->temp_name);
    return f;
}

int ReplacementFile::commit(bool sync_data) {
    if (sync_data && ::fsync(fd_.get()) != 0) return errno;
    if (temp_name_.empty()) {
        // An unnamed file cannot be renamed: it gets a part name for the moment of the rename.
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
        // A name can be taken by a leftover of an earlier process that had our id.
        for (int tries = 0; temp_name_.empty(); ++tries) {
            const fs::path part = part_name_beside(dest_);
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, part.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temp_name_ = part;
            else if (errno != EEXIST || tries == 100)
                return errno;
        }
    }
    if (::rename(temp_name_.c_str(), dest_.c_str()) != 0) return errno;
    temp_name_.clear();
    fd_ = UniqueFd();
    if (sync_data) sync_folder_of(dest_);
    return 0;
}

void ReplacementFile::discard() {
    if (!temp_name_.empty()) ::unlink(temp_name_.c_str());
    temp_name_.clear();
    fd_ = UniqueFd();
}

std::expected<NewFile, int> NewFile::create(const fs::path& dest) {
    // An unnamed new file is linked straight to its name and never leaves a part file.
    auto staged = stage_file(dest, 0644, false);
    if (!staged) return std::unexpected(staged.error());
    NewFile f;
    f.dest_ = dest;
    f.fd_ = std::move(staged->fd);
    f.temp_name_ = std::move(staged->temp_name);
    return f;
}

namespace {

// Gives the hidden file its final name without ever replacing a file standing there. link()
// refuses an existing name; FAT and exFAT have no links, but their rename keeps the name
// when asked to; a file system that can do neither has the name claimed first by an empty
// file of ours, which only we then replace. 0 or an errno value.
int move_without_replacing(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    UniqueFd claim(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!claim) return errno;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return err;
    }
    return 0;
}

// A new name is on disk only once its folder is: without this a crash soon after could
// leave the data in an orphaned inode that the next file system check throws away.
void sync_folder_of(const fs::path& p) {
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Some file systems (network shares, FUSE) cannot sync a folder; the name stands anyway.
    if (fd) (void)::fsync(fd.get());
}

}  // namespace

int NewFile::publish() {
    int err = 0;
    if (temp_name_.empty()) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, dest_.c_str(), AT_SYMLINK_FOLLOW) != 0) err = errno;
    } else if ((err = move_without_replacing(temp_name_, dest_)) == 0) {
        temp_name_.clear();
    }
    if (err != 0) return err;
    published_ = true;
    sync_folder_of(dest_);
    return 0;
}

void NewFile::discard() {
    if (!published_ && !temp_name_.empty()) ::unlink(temp_name_.c_str());
    temp_name_.clear();
    fd_ = UniqueFd();
}

}  // namespace lumra::core
