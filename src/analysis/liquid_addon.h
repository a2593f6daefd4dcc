// The moment model add-on. The program offers no way to install it; what remains is the
// add-on's folder in the local data folder, which removal deletes.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime.h"

namespace lumra::analysis {

inline constexpr std::string_view kAddonInstallRefused = "The moment model runs on a Mac";

// base / "addons" / "liquid"; none without a base (the local data folder is unknown).
std::optional<std::filesystem::path> liquid_addon_dir(const std::optional<std::filesystem::path>& base);

// Deletes the add-on folder and everything in it; nothing when there is no such folder.
// Links are never followed: a link inside is removed as a link, a link standing for the
// folder itself is removed alone, and a link in place of "addons" is refused. Fails with the
// system's error text; what was deleted before a failure stays deleted. Blocking.
std::expected<void, std::string> remove_liquid_addon_dir(const std::filesystem::path& base);

// The same on the blocking pool, for `liquid_addon_remove`.
core::rt::Task<std::expected<void, std::string>> remove_liquid_addon(std::optional<std::filesystem::path> base);

}  // namespace lumra::analysis
