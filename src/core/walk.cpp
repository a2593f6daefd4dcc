#include "core/walk.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumra::core {

namespace fs = std::filesystem;

namespace {

struct DirCloser {
    DIR* dir;
    ~DirCloser() {
        if (dir != nullptr) ::closedir(dir);
    }
};

class Walker {
public:
    Walker(const WalkOptions& options, const std::function<void(const WalkFileText&)>& visit)
        : options_(options), visit_(visit) {}

    // Takes ownership of `fd`. `prefix` holds the folder's path followed by a separator.
    void walk(int fd, std::string& prefix) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return;
        }
        DirCloser closer{dir};
        const std::size_t keep = prefix.size();
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(dir);
            if (e == nullptr) break;  // the end, or an unreadable folder: either way, done here
            const std::string_view name(e->d_name);
            if (name == "." || name == "..") continue;
            if (options_.skip_dot_entries && name.front() == '.') continue;

            unsigned char type = e->d_type;
            struct stat st {};
            bool have_stat = false;
            if (type == DT_UNKNOWN) {
                // Some file systems (and some FUSE drivers) do not fill in the type.
                if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                have_stat = true;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                // O_NOFOLLOW: a folder swapped for a link after the listing is not entered.
                const int child = ::openat(::dirfd(dir), e->d_name,
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0) continue;
                prefix.append(name).push_back('/');
                walk(child, prefix);
                prefix.resize(keep);
                continue;
            }
            if (type != DT_REG) continue;
            if (options_.want && !options_.want(name)) continue;

            bool stat_ok = have_stat;
            if (!have_stat) {
                stat_ok = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                // Replaced by something else since the listing: no longer a file of ours.
                if (stat_ok && !S_ISREG(st.st_mode)) continue;
            }
            prefix.append(name);
            const std::string_view path(prefix);
            WalkFileText file{path, path.substr(keep)};
            if (stat_ok) {
                file.stat_ok = true;
                file.size = static_cast<std::uint64_t>(st.st_size);
                file.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
                file.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
            }
            visit_(file);
            prefix.resize(keep);
        }
    }

private:
    const WalkOptions& options_;
    const std::function<void(const WalkFileText&)>& visit_;
};

}  // namespace

bool walk_file_texts(const fs::path& root, const WalkOptions& options,
                     const std::function<void(const WalkFileText&)>& visit) {
    // The root may itself be reached through a link (a mount point alias); only what lies
    // below it is held to the no-links rule.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string prefix = root.native();
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    Walker(options, visit).walk(fd, prefix);
    return true;
}

bool walk_files(const fs::path& root, const WalkOptions& options,
                const std::function<void(const WalkFile&)>& visit) {
    return walk_file_texts(root, options, [&visit](const WalkFileText& t) {
        const fs::path path(t.path);
        WalkFile file{path, std::string_view(path.native()).substr(t.path.size() - t.name.size())};
        file.stat_ok = t.stat_ok;
        file.size = t.size;
        file.mtime_sec = t.mtime_sec;
        file.mtime_nsec = t.mtime_nsec;
        visit(file);
    });
}

}  // namespace lumra::core
