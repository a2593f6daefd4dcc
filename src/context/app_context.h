// The one record the desktop shell starts from, and its builder. Built once at start-up on a
// thread of its own; read without locks from any thread afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_config.h"
#include "context/assets.h"
#include "context/grants.h"
#include "context/icon.h"
#include "context/permissions.h"
#include "context/plugin_scripts.h"

namespace lumra::context {

struct ApplicationContext {
    AppConfig config;
    PackageInfo package;
    std::optional<std::span<const std::uint8_t>> app_icon;  // none
    std::optional<Image> default_window_icon;
    std::optional<Image> tray_icon;  // none: the tray's icon comes from the shell's setup
    std::unique_ptr<const AssetTable> assets;
    std::vector<std::string_view> plugin_scripts;  // interface scripts of the shell's plug-ins
    // The command authority's two parts: the permissions of the shell's areas and plug-ins,
    // and which commands each window may call. Shared read-only.
    std::shared_ptr<const PermissionCatalogue> permissions;
    std::shared_ptr<const CommandGrantTable> command_grants;

    const WindowDefinition& main_window() const { return config.app.windows.front(); }
    const SecuritySettings& security() const { return config.app.security; }
    const CommandGrantTable& grant_table() const { return *command_grants; }
};

struct ContextInputs {
    AssetTable assets = embedded_assets();
    std::vector<std::string_view> plugin_scripts = plugin_interface_scripts();
    // The two texts the builder parses; only a test gives others, to see a failure.
    std::string_view version_text = package_version_text();
    std::string_view dev_url = kDevUrl;
};

// The straight run of constructions on the calling thread. Fails only when one of the parsed
// texts or a grant's label pattern does not parse; the message names the builder's source
// position.
std::expected<ApplicationContext, std::string> assemble_app_context(ContextInputs inputs);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. A failure
// there ends the process with status 101 after one line on standard error.
ApplicationContext build_app_context(ContextInputs inputs = {});

inline constexpr int kContextFailureStatus = 101;

// One interface file ready to send: HTML pages carry their completed content policy.
struct ServedFile {
    std::string path;
    core::Bytes bytes;
    std::string_view mime;
    std::optional<std::string> content_security_policy;
};

// Resolves a request path with the shell's lookup order and, for an HTML page, completes the
// content policy with fresh nonces and the table's hashes. Nothing when no file answers (the
// table lacks "/index.html") or the random source fails.
std::optional<ServedFile> serve_interface_file(const ApplicationContext& context,
                                               std::string_view request_path,
                                               const DebugLog& log = default_debug_log);

}  // namespace lumra::context
