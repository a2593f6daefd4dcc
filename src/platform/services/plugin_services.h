// The shell's plug-in services: the nine services in registration order, and one entry
// through which the desktop shell routes `plugin:<name>|<command>` keys to them once the
// grant check admitted the call.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/plugin_settings.h"
#include "core/json.h"
#include "shell/app.h"
#include "shell/run_app.h"

namespace lumra::platform::services {

// What the services need done by the desktop shell on its main thread.
struct ShellHooks {
    // Puts text on the clipboard (GTK: main thread); the error reaches the interface.
    std::function<std::expected<void, std::string>(std::string text)> write_clipboard_text;
    std::function<void()> restart;
    std::function<void(int status)> exit;
};

// Reads each service's settings and keeps the hooks; call once before serving commands.
void configure_services(const context::PluginSettings& settings, ShellHooks hooks,
                        std::string_view current_version);

// The nine services in registration order: store, deep-link, shell, dialog,
// clipboard-manager, notification, window-state, updater, process.
std::vector<shell::PluginService> service_list();

// The answer (JSON text or an error text) of one admitted plug-in command.
using PluginReply = std::function<void(std::expected<std::string, std::string>)>;

// Takes the call and answers it (now, or later from another thread) through `reply` when a
// service owns `key`; false leaves the key to the desktop shell's own commands.
bool dispatch_plugin(std::string_view key, const core::json::Value& args, const shell::AppHandle& app,
                     PluginReply reply);

}  // namespace lumra::platform::services
