// What the features see of the running application: events to every window, windows by
// label, the application's folders and the main thread. The GTK shell implements it for the
// product; HeadlessApp implements it for tests and lumra-invoke.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::shell {

class App {
public:
    virtual ~App() = default;

    // Delivers an already-encoded JSON payload to the listeners of `event` in every window.
    virtual std::expected<void, std::string> broadcast(std::string_view event,
                                                       std::string payload_json) = 0;

    virtual std::vector<std::string> window_labels() const = 0;
    bool has_window(std::string_view label) const;

    // Resource files installed with the program, and the per-user folders.
    virtual std::expected<std::filesystem::path, std::string> resource_dir() const = 0;
    virtual std::expected<std::filesystem::path, std::string> local_data_dir() const = 0;
    virtual std::expected<std::filesystem::path, std::string> cache_dir() const = 0;
    virtual std::expected<std::filesystem::path, std::string> config_dir() const = 0;

    // Runs job on the thread that owns the windows, after the current call returns. False
    // once that thread's loop has ended: the job is then destroyed without running, and
    // kMainThreadRefused is what the refusal means to a caller.
    virtual bool run_on_main_thread(std::function<void()> job) = 0;
};

inline constexpr std::string_view kMainThreadRefused = "The main thread's event loop is no longer running";

using AppHandle = std::shared_ptr<App>;

// Event names are ASCII letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

// Checks the event name, then broadcasts the payload to every window.
std::expected<void, std::string> emit_json(App& app, std::string_view event, std::string payload_json);

template <class T>
std::expected<void, std::string> emit(App& app, std::string_view event, const T& payload);

// The per-user folders of the XDG base directories, each joined with the application id.
std::expected<std::filesystem::path, std::string> xdg_folder(const char* env, const char* fallback,
                                                             std::string_view identifier);
// The same with the built-in id, for hosts that run without an application context.
std::expected<std::filesystem::path, std::string> xdg_folder(const char* env, const char* fallback);

}  // namespace lumra::shell

#include "core/json.h"

template <class T>
std::expected<void, std::string> lumra::shell::emit(App& app, std::string_view event, const T& payload) {
    return emit_json(app, event, core::json::to_json(payload));
}
