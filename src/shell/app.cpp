/*
 * Holds the host-independent helpers around App: the window lookup, the check each event name
 * passes before emit_json hands the payload to broadcast, and the per-user folder paths taken from
 * the environment.
 */
#include "shell/app.h"

#include <algorithm>
#include <cstdlib>

#include "context/app_config.h"

namespace lumra::shell {

bool App::has_window(std::string_view label) const {
    const auto labels = window_labels();
    return std::ranges::find(labels, label) != labels.end();
}

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    // The ranges are spelled out so that the locale plays no part; bytes of non-ASCII letters
    // fail.
    return std::ranges::all_of(name, [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::expected<void, std::string> emit_json(App& app, std::string_view event, std::string payload_json) {
    if (!valid_event_name(event))
        return std::unexpected("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return app.broadcast(event, std::move(payload_json));
}

std::expected<std::filesystem::path, std::string> xdg_folder(const char* env, const char* fallback,
                                                             std::string_view identifier) {
    const char* v = std::getenv(env);
    std::filesystem::path base;
    // An empty or relative value is ignored, as if unset. With HOME=/home/ann and the fallback
    // ".cache" the base becomes /home/ann/.cache. The folder is only named here, not created.
    if (v != nullptr && v[0] == '/') {
        base = v;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return std::unexpected(std::string("unknown path"));
        base = std::filesystem::path(home) / fallback;
    }
    return base / identifier;
}

std::expected<std::filesystem::path, std::string> xdg_folder(const char* env,
                                                             const char* fallback) {
    // The headless host (tests, lumra-invoke) has no application context to ask.
    return xdg_folder(env, fallback, context::kIdentifier);
}

}  // namespace lumra::shell
