// Showing a folder in the desktop's file manager, and handing photos to an outside editor
// found on the spot in its usual installation folders.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "core/runtime.h"

namespace lumra::transfers {

struct ExternalApp {
    std::string display_name;
    std::vector<std::filesystem::path> roots;  // folders whose subfolders are searched, in order
    std::string folder_prefix;                 // lower case
    std::string exe_prefix;                    // lower case, no spaces
};

// The three editors. They have no Linux builds: their roots are the Program Files folders of
// the user's Wine prefix ($WINEPREFIX, else ~/.wine), taken from `env`.
ExternalApp lightroom_app(const core::process::Environment& env);
ExternalApp photoshop_app(const core::process::Environment& env);
ExternalApp capture_one_app(const core::process::Environment& env);

// The editor's program: in the newest matching installation folder, the first entry whose
// name, lower-cased with its spaces removed, starts with exe_prefix and ends in ".exe".
std::optional<std::filesystem::path> find_app_executable(const ExternalApp& app);

// Starts the editor, detached, with `args` in order, and answers "\tspawned \"PROGRAM\" with
// [ARGS]"; or "No files to open", "NAME not found. Make sure it's installed." or "Failed to
// launch NAME: REASON". A Windows program runs through `wine` from the PATH of `env`, its
// arguments given as the Windows paths Wine maps them to.
core::rt::Task<std::expected<std::string, std::string>> launch_external_app(ExternalApp app,
                                                                          std::vector<std::string> args,
                                                                          core::process::Environment env);

// Opens the catalog first when one is given, waits `catalog_wait` for Lightroom to take it,
// then the photos.
core::rt::Task<std::expected<std::string, std::string>> open_paths_in_lightroom(
    std::vector<std::string> paths, std::optional<std::string> catalog, core::process::Environment env,
    std::chrono::milliseconds catalog_wait = std::chrono::seconds(3));

// The bracket notation of the success text: ["a", "b\"c"].
std::string quoted_list(const std::vector<std::string>& args);

// Asks a running file manager to show a folder (by file:// URI): true when one did, false
// when none offers the call, an error when the call failed. The desktop shell installs one;
// without it the opener is used.
using FileManagerCall = std::function<std::expected<bool, std::string>(const std::string& uri)>;
void set_file_manager_call(FileManagerCall call);

// A file:// URI with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& folder);

// Shows the folder through the file manager, else the desktop's opener (`xdg-open`) with its
// URI; "That folder isn't there any more" or "Couldn't open the folder: REASON".
std::expected<void, std::string> reveal_folder(const std::filesystem::path& folder,
                                               const core::process::Environment& env);

}  // namespace lumra::transfers
