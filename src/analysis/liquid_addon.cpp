/*
 * Works out where an add-on's folder lies under a base folder and deletes it on request. The
 * coroutine hands the blocking removal to a pool thread and passes its result back. After a first
 * look by path, the removal goes down by directory descriptors, so a step acts on the folder
 * already opened even if the path changes meanwhile.
 */
#include "analysis/liquid_addon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"
#include "core/files.h"
#include "core/folder_tree.h"

namespace lumra::analysis {

namespace {

namespace fs = std::filesystem;

// O_NOFOLLOW makes the open fail when the last name is a link instead of entering its target.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<std::string> failed(int err) { return std::unexpected(core::system_error_text(err)); }

}  // namespace

std::optional<fs::path> liquid_addon_dir(const std::optional<fs::path>& base) {
    if (!base) return std::nullopt;
    return *base / "addons" / "liquid";
}

std::expected<void, std::string> remove_liquid_addon_dir(const fs::path& base) {
    const fs::path folder = *liquid_addon_dir(base);
    // Nothing there, or nothing that can be examined: nothing to remove.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return {};

    // The local data folder itself may be a link (a home moved to another disk); below it,
    // nothing is followed.
    core::UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base_fd) return failed(errno);
    core::UniqueFd addons_fd(::openat(base_fd.get(), "addons", kDirFlags));
    if (!addons_fd) return failed(errno);
    // Overwrites the earlier stat, which followed links, so the type tests below see the entry
    // itself.
    if (::fstatat(addons_fd.get(), "liquid", &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
    if (S_ISLNK(st.st_mode)) {
        if (::unlinkat(addons_fd.get(), "liquid", 0) != 0) return failed(errno);
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return failed(ENOTDIR);
    if (const int err = core::remove_folder_at(addons_fd.get(), "liquid"); err != 0) return failed(err);
    return {};
}

core::rt::Task<std::expected<void, std::string>> remove_liquid_addon(std::optional<fs::path> base) {
    if (!base) co_return std::expected<void, std::string>{};
    // Capturing by reference holds because base lives in the coroutine frame, which stays
    // suspended until the job ends.
    auto job = [&base] { return remove_liquid_addon_dir(*base); };
    auto joined = co_await core::rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected(std::string("background task failed"));
    co_return std::move(*joined);
}

}  // namespace lumra::analysis
