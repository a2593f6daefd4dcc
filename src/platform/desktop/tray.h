// The tray icon (an AppIndicator, shown by the desktop's StatusNotifier host) with the menu
// "Open", "Sign Out", "Quit".
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace lumra::platform {

class GtkShell;

// The icon's PNG bytes, carried in the program.
std::span<const std::uint8_t> tray_icon_png();

class Tray {
public:
    // Decodes the icon, writes it where the indicator service can read it (`icon_dir`), and
    // builds the indicator with its menu. Main thread.
    static std::expected<std::unique_ptr<Tray>, std::string> build(GtkShell& shell,
                                                                    const std::filesystem::path& icon_dir);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // What choosing an item and clicking the icon do; the indicator calls these, and so can a
    // host that drives the tray without an indicator service.
    void choose(std::string_view id);
    void click();

private:
    explicit Tray(GtkShell& shell) : shell_(shell) {}
    GtkShell& shell_;
    GtkWidget* menu_ = nullptr;
    void* indicator_ = nullptr;  // AppIndicator*
};

}  // namespace lumra::platform
