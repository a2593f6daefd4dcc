// The application's static configuration: identity, the main window, security, build,
// bundle and plug-in settings, and the package identity with its semantic version.
// Every value is fixed when the program is built; the context builder makes one AppConfig at
// start-up and nothing writes to it afterwards.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context/content_policy.h"
#include "context/plugin_settings.h"

namespace lumra::context {

// ---- windows ----

enum class TitleBarStyle : std::uint8_t { Visible = 0, Transparent = 1, Overlay = 2 };
enum class Theme : std::uint8_t { Light, Dark };
enum class BackgroundThrottling : std::uint8_t { Disabled, Suspend, Throttle };
enum class ScrollBarStyle : std::uint8_t { Default, FluentOverlay };

// Where a window's page comes from: a path inside the embedded interface ("index.html") or an
// absolute URL.
struct WindowUrl {
    enum class Kind : std::uint8_t { App, External };
    Kind kind = Kind::App;
    std::string text = "index.html";
    friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
    friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Rgba> color;
    friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

// true/false, or a margin kept free at the screen's edge.
using PreventOverflow = std::variant<bool, LogicalSize>;

inline constexpr std::string_view kDefaultWindowTitle = "Untitled";

// One window the shell creates. Sizes and positions are logical pixels. The member defaults
// are the defaults a definition read from JSON starts from.
struct WindowDefinition {
    std::string label = "main";
    bool create = true;
    WindowUrl url;
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x, y;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<PreventOverflow> prevent_overflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title = std::string(kDefaultWindowTitle);
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<Theme> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    std::optional<LogicalPosition> traffic_light_position;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    bool shadow = true;
    std::optional<WindowEffects> window_effects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxy_url;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<Rgba> background_color;
    std::optional<BackgroundThrottling> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    std::optional<std::string> data_directory;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;
    bool general_autofill_enabled = true;

    friend bool operator==(const WindowDefinition&, const WindowDefinition&) = default;
};

// The window "main" that opens at start-up.
WindowDefinition main_window_definition();

// Reads a definition from JSON, starting from the defaults above. Keys are the camelCase
// field names, matched exactly; unknown keys are skipped; a key given twice anywhere in the
// text is refused with "duplicate field `key`"; `titleBarStyle` is read case-insensitively
// ("transparent", "overlay", anything else visible).
std::expected<WindowDefinition, std::string> parse_window_definition(std::string_view json_text);
// The same from an already parsed value (which can no longer show duplicate keys).
std::expected<WindowDefinition, std::string> read_window_definition(const nlohmann::json& value);

// A definition sent by the interface for a window it opens at run time: parsed as above, its
// label checked against the windows already open, and the fields that would let a page
// change the browser process, its proxy or its data folder (`additionalBrowserArgs`,
// `proxyUrl`, `dataDirectory`) dropped.
std::expected<WindowDefinition, std::string> window_definition_from_interface(
    std::string_view json_text, std::span<const std::string> open_labels);

// The first key that occurs twice within one object anywhere in the text, if any; nullopt
// also when the text is not JSON (the parse reports that).
std::optional<std::string> first_duplicate_key(std::string_view json_text);

// ---- semantic versions ----

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // dot-separated identifiers after "-", empty when none
    std::string build;  // after "+", empty when none; ignored for precedence

    // Precedence as semantic versioning orders it (numeric fields compared as numbers, a
    // pre-release below its release); the build text only breaks ties so that == means equal.
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) {
        return (a <=> b) == std::strong_ordering::equal;
    }
    std::string to_string() const;
};

std::expected<SemVer, std::string> parse_semver(std::string_view text);

// ---- the rest of the configuration ----

// A parsed absolute URL (the development address).
struct ParsedUrl {
    std::string text;  // normalised
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
};
std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

struct BuildSettings {
    std::string frontend_dist;  // "../dist"
    ParsedUrl dev_url;          // loopback, port 1420, path "/"
};

struct WindowsBundleSettings {
    std::string webview_install_mode = "downloadBootstrapper";
    bool webview_install_silent = true;
    std::optional<std::string> webview_fixed_runtime_path;  // none: the installed runtime is used
    bool allow_downgrades = true;
};

struct BundleSettings {
    bool active = true;
    bool create_updater_artifacts = false;
    bool use_local_tools_dir = false;
    std::string targets = "all";
    std::vector<std::string> icons;
    std::vector<std::string> external_bin;
    WindowsBundleSettings windows;
};

struct AppSettings {
    std::vector<WindowDefinition> windows;
    SecuritySettings security;
    bool macos_private_api = false;
    bool with_global_script_interface = true;
    bool enable_gtk_app_id = true;
};

struct AppConfig {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> schema;
    AppSettings app;
    BuildSettings build;
    BundleSettings bundle;
    PluginSettings plugins;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;  // the package name, "lumra-desktop"
};

// Fixed values of this build.
inline constexpr std::string_view kProductName = "Lumra";
inline constexpr std::string_view kIdentifier = "com.lumra.desktop";
std::string_view package_version_text();  // "0.5.70", from the build
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";
inline constexpr std::string_view kFrontendDist = "../dist";

// The pieces the context builder joins; the version and development address come in as text
// so that the builder is the one place that parses them.
BuildSettings build_settings(ParsedUrl dev_url);
BundleSettings bundle_settings();
AppConfig app_config(BuildSettings build);
PackageInfo package_info(SemVer version);

}  // namespace lumra::context
