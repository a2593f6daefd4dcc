// The saved state of each window (".window-state.json" in the config folder): size,
// position, maximized, visible, decorations and fullscreen, saved when the program exits and
// applied by the desktop shell when the window opens.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "core/json.h"

namespace lumra::platform::services {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowState {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    friend bool operator==(const WindowState&, const WindowState&) = default;
};

constexpr auto json_fields(std::type_identity<WindowState>) {
    using core::json::field;
    return std::tuple{field("width", &WindowState::width), field("height", &WindowState::height),
                      field("x", &WindowState::x), field("y", &WindowState::y),
                      field("maximized", &WindowState::maximized), field("visible", &WindowState::visible),
                      field("decorated", &WindowState::decorated),
                      field("fullscreen", &WindowState::fullscreen)};
}

// Where a window stood the last time it was neither maximized nor fullscreen.
struct NormalGeometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The state to save for a window as it stands: a maximized or fullscreen window keeps its
// normal size and position, so that leaving that mode after a restart gives the window back
// its own size rather than the screen's.
WindowState state_to_save(WindowState current, const NormalGeometry& normal);

using WindowStates = std::map<std::string, WindowState, std::less<>>;

std::filesystem::path window_state_file(const std::filesystem::path& config_dir);

// No file: an empty map. A damaged file is an error; the shell then opens its windows as the
// configuration says, and the next save replaces the file.
std::expected<WindowStates, std::string> read_window_states(const std::filesystem::path& file);
std::expected<void, std::string> write_window_states(const std::filesystem::path& file,
                                                     const WindowStates& states);

}  // namespace lumra::platform::services
