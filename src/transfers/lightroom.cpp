/*
 * Installs the plug-in folder under the Lightroom modules folder and reports whether it is there.
 * The install copies the resources into a work folder named after this process, then puts that
 * folder at the final name with one rename, so a half-made copy never stands there. Work folders
 * are cleared before the copy, and the work folder is removed again when the copy or the rename
 * fails.
 */
#include "transfers/lightroom.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <system_error>

#include "core/errors.h"
#include "core/files.h"

namespace lumra::transfers {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPluginFolder = "lumra.lrplugin";
// Siblings that hold a copy being made or an old copy being removed: ".lumra.lrplugin-PID".
constexpr std::string_view kWorkPrefix = ".lumra.lrplugin-";

// Copies depth first and stops at the first error, leaving what was already copied for the caller
// to remove. A link is never descended into: it goes to copy_file, which copies the file it points
// to.
std::error_code copy_dir_recursive(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return ec;
    fs::directory_iterator it(source, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path to = target / it->path().filename();
        const bool folder = it->is_directory(ec) && !it->is_symlink(ec);
        if (ec) return ec;
        if (folder) {
            if (auto sub = copy_dir_recursive(it->path(), to)) return sub;
        } else if (!fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, ec)) {
            return ec ? ec : std::make_error_code(std::errc::io_error);
        }
    }
    return ec;
}

// Work folders left by an install that was killed part-way.
void remove_stale_work(const fs::path& modules) {
    std::error_code ec;
    for (fs::directory_iterator it(modules, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kWorkPrefix)) continue;
        const std::string pid_text = name.substr(kWorkPrefix.size());
        const long pid = std::strtol(pid_text.c_str(), nullptr, 10);
        // Signal 0 delivers nothing and only asks whether the process exists. For
        // ".lumra.lrplugin-4242" the folder is kept while a process 4242 answers, as its copy may
        // still be under way. A suffix without a leading number parses as 0 and the folder is
        // removed.
        if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) == 0) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

std::string error_text(const std::error_code& ec) { return core::system_error_text(ec); }

}  // namespace

std::expected<fs::path, std::string> lightroom_modules_dir(const std::optional<std::string>& appdata) {
    if (!appdata || appdata->empty()) return std::unexpected("Could not find your AppData folder");
    return fs::path(*appdata) / "Adobe" / "Lightroom" / "Modules";
}

std::expected<std::string, std::string> install_lightroom_plugin(const fs::path& resource_dir,
                                                                 const std::optional<std::string>& appdata) {
    const fs::path source = resource_dir / "lightroom" / kPluginFolder;
    std::error_code ec;
    if (!fs::exists(source / "Info.lua", ec))
        return std::unexpected("The Lightroom plug-in is missing from this copy of Lumra. Reinstall Lumra and try again.");
    auto modules = lightroom_modules_dir(appdata);
    if (!modules) return std::unexpected(modules.error());
    const fs::path installed = *modules / kPluginFolder;

    // create_directories answers false for a folder that already exists, so the error code is
    // tested and not the result.
    if (fs::create_directories(*modules, ec); ec) return std::unexpected("Could not install the plug-in: " + error_text(ec));
    remove_stale_work(*modules);
    // The work folder shares its parent with the final name, because a rename cannot cross file
    // systems.
    const fs::path work = *modules / (std::string(kWorkPrefix) + std::to_string(::getpid()));
    fs::remove_all(work, ec);
    if (auto copy_ec = copy_dir_recursive(source, work)) {
        fs::remove_all(work, ec);
        return std::unexpected("Could not install the plug-in: " + error_text(copy_ec));
    }
    // Swap the complete new copy with whatever stands at the plug-in's name (an old copy, or a
    // file in its way), then remove what was swapped out.
    const bool replacing = core::entry_exists(installed);
    // RENAME_EXCHANGE needs both names to exist and leaves the old copy under the work name.
    // RENAME_NOREPLACE fails if something has taken the name since the check, so nothing is
    // overwritten unseen.
    const int rc = replacing ? ::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE)
                             : ::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, installed.c_str(), RENAME_NOREPLACE);
    if (rc != 0) {
        // Saved first, as remove_all makes system calls that can change errno.
        const int err = errno;
        fs::remove_all(work, ec);
        return std::unexpected("Could not replace the old plug-in: " + core::system_error_text(err));
    }
    if (replacing) fs::remove_all(work, ec);
    return core::path_to_text(installed);
}

std::optional<std::string> lightroom_plugin_installed(const std::optional<std::string>& appdata) {
    auto modules = lightroom_modules_dir(appdata);
    if (!modules) return std::nullopt;
    const fs::path installed = *modules / kPluginFolder;
    std::error_code ec;
    if (!fs::exists(installed / "Info.lua", ec)) return std::nullopt;
    return core::path_to_text(installed);
}

}  // namespace lumra::transfers
