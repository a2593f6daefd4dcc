// The tray icon (an AppIndicator, shown by the desktop's StatusNotifier host) with the menu
// "Open", "Sign Out", "Quit".
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::platform {

class GtkShell;

// The icon's PNG bytes, carried in the program.
std::span<const std::uint8_t> tray_icon_png();

// Where the program's tray icons go: the cache folder, then the private temporary base for
// when that is unusable.
std::vector<std::filesystem::path> tray_icon_dirs(GtkShell& shell);

// Writes `png` as `name` into the first of `dirs` that takes it and gives its path; nothing
// when no folder takes it (`passed_over` then says why).
std::optional<std::filesystem::path> write_icon_file(const std::vector<std::filesystem::path>& dirs,
                                                     std::string_view name,
                                                     std::span<const std::uint8_t> png,
                                                     std::string& passed_over);

// Checks that the icon decodes and writes it into the first of `icon_dirs` that takes it;
// gives the file's path, or nothing when no folder takes it (`passed_over` then says why).
// Fails only when the icon does not decode.
std::expected<std::optional<std::filesystem::path>, std::string>
write_tray_icon(const std::vector<std::filesystem::path>& icon_dirs, std::string& passed_over);

class Tray {
public:
    // Builds the indicator with its menu over the icon file that write_tray_icon made. Main
    // thread.
    static std::expected<std::unique_ptr<Tray>, std::string> build(GtkShell& shell,
                                                                    const std::filesystem::path& icon_file);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // What choosing an item and clicking the icon do; the indicator calls these, and so can a
    // host that drives the tray without an indicator service.
    void choose(std::string_view id);
    void click();
    // A menu item activated: by the menu, or ("open") by the host's middle click.
    void activated(std::string_view id);

private:
    explicit Tray(GtkShell& shell) : shell_(shell) {}
    GtkShell& shell_;
    GtkWidget* menu_ = nullptr;
    void* indicator_ = nullptr;  // AppIndicator*
    GDBusConnection* bus_ = nullptr;
    guint filter_ = 0;
    // When a middle click arrived (monotonic microseconds, set on the bus's thread), taken by
    // the activation that follows it.
    std::shared_ptr<std::atomic<std::int64_t>> secondary_at_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace lumra::platform
