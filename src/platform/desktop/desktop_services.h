// The desktop shell's side of the plug-in services: window state applied and read through
// GTK, and the process started again in place of this one.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/window_state.h"

namespace lumra::platform {

// The saved state of `label`, or nothing (no folder, no file, a damaged file, no entry).
std::optional<services::WindowState> saved_window_state(
    const std::expected<std::filesystem::path, std::string>& config_dir, std::string_view label);

// Applies a saved state to a window that is not shown yet; returns whether to show it.
bool apply_window_state(GtkWindow* window, const services::WindowState& state);

// The state of a window as it stands.
services::WindowState read_window_state(GtkWindow* window);

// Replaces this process with a fresh start of the same program and arguments; returns only
// when that fails.
void restart_program(const std::vector<std::string>& args);

}  // namespace lumra::platform
