// Our Lightroom Classic plug-in: copied from the program's resources into the user's
// Lightroom modules folder, and looked for there.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace lumra::transfers {

// APPDATA joined with Adobe/Lightroom/Modules; "Could not find your AppData folder" without it.
std::expected<std::filesystem::path, std::string> lightroom_modules_dir(const std::optional<std::string>& appdata);

// Installs resources/lightroom/lumra.lrplugin and answers the installed folder as text. The
// new copy is made beside the old one and swapped in whole, so a failed copy leaves the old
// plug-in as it was.
std::expected<std::string, std::string> install_lightroom_plugin(const std::filesystem::path& resource_dir,
                                                                 const std::optional<std::string>& appdata);

// The installed folder as text when it holds Info.lua.
std::optional<std::string> lightroom_plugin_installed(const std::optional<std::string>& appdata);

}  // namespace lumra::transfers
