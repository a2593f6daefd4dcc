/*
 * Turns the map of window label to state into one JSON object and back, and picks the geometry
 * worth saving for a window. File access goes through the private file functions, so a save
 * replaces the whole file; the caller must pass every window it wants kept.
 */
#include "platform/services/window_state.h"

#include "core/json.h"
#include "platform/services/private_file.h"

namespace lumra::platform::services {

std::filesystem::path window_state_file(const std::filesystem::path& config_dir) {
    return config_dir / std::string(kWindowStateFile);
}

std::expected<WindowStates, std::string> read_window_states(const std::filesystem::path& file) {
    auto text = read_private_file(file);
    if (!text) return std::unexpected(text.error());
    WindowStates out;
    // Only a missing file counts as empty; a file of zero length fails to parse and is reported as
    // damaged.
    if (!*text) return out;
    auto v = core::json::Value::parse(**text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::unexpected(std::string("The saved window state is damaged"));
    for (const auto& [label, entry] : v.items()) {
        auto state = core::json::read_as<WindowState>(entry);
        // One bad entry rejects the whole file, so the caller never gets a partial map.
        if (!state) return std::unexpected("The saved window state is damaged: " + state.error());
        out.emplace(label, *state);
    }
    return out;
}

std::expected<void, std::string> write_window_states(const std::filesystem::path& file,
                                                     const WindowStates& states) {
    std::string text;
    core::json::Writer w(text);
    w.begin_object();
    for (const auto& [label, state] : states) {
        w.key(label);
        core::json::write(w, state);
    }
    w.end_object();
    return write_private_file(file, text);
}

WindowState state_to_save(WindowState current, const NormalGeometry& normal) {
    // A normal size of zero was never seen (a window that opened maximized and never left
    // it before its first size was known): the current size is all there is.
    if ((!current.maximized && !current.fullscreen) || normal.width == 0 || normal.height == 0) return current;
    // Only the geometry is swapped: a window maximized at 1920x1080 with a normal 1200x800 is
    // saved as 1200x800, still marked maximized.
    current.width = normal.width;
    current.height = normal.height;
    current.x = normal.x;
    current.y = normal.y;
    return current;
}

}  // namespace lumra::platform::services
