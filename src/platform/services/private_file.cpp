/*
 * Reads a small file whole into memory, and replaces one by writing a temporary sibling and
 * renaming it over the target. A reader of the target therefore meets the old content or the new,
 * not a half-written mix. Failed system calls come back as text with the path and the system's
 * reason.
 */
#include "platform/services/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/errors.h"
#include "core/files.h"

namespace lumra::platform::services {

namespace {

std::string failed(std::string_view what, const std::filesystem::path& p, int err) {
    return std::string(what) + " " + core::path_to_text(p) + ": " + core::system_error_text(err);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_private_file(const std::filesystem::path& file) {
    core::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // Only ENOENT counts as "no file"; a symbolic link at this name fails with ELOOP and is
        // reported as an error.
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected(failed("Could not read", file, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(failed("Could not read", file, errno));
    // Checked on the open descriptor, so what is checked is also what is read, even if the path is
    // replaced meanwhile.
    if (!S_ISREG(st.st_mode)) return std::unexpected("Could not read " + core::path_to_text(file) + ": not a regular file");
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(failed("Could not read", file, errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(text));
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& file, std::string_view text) {
    static std::atomic<unsigned> counter{0};
    const auto dir = file.parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return std::unexpected(failed("Could not create", dir, ec.value()));
        ::chmod(dir.c_str(), 0700);
    }
    // A rename is atomic only within one file system, hence the same folder. Process id and
    // counter keep concurrent writers apart: `a.json` in process 812 gives `.a.json.tmp-812-0`,
    // then `.a.json.tmp-812-1`.
    const auto temp = dir / ("." + file.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)));
    core::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(failed("Could not write", temp, errno));
    // The fsync comes before the rename, so the final name is not given to data still waiting to
    // reach the disk.
    const bool ok = core::write_all(fd.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) &&
                    ::fsync(fd.get()) == 0;
    // Kept now because the close below may overwrite errno.
    const int err = errno;
    const bool closed = ::close(fd.release()) == 0;
    if (!ok || !closed) {
        ::unlink(temp.c_str());
        return std::unexpected(failed("Could not write", file, ok ? errno : err));
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return std::unexpected(failed("Could not write", file, e));
    }
    return {};
}

}  // namespace lumra::platform::services
