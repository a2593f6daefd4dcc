// Self-update: the manifest from the configured HTTPS endpoint, a newer version than ours,
// and its package downloaded and checked against the configured minisign key before it is
// kept. Installing is not offered on Linux.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/json.h"

namespace lumra::platform::services {

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;           // Base64 of the minisign key file
    std::string current_version;  // "0.5.70"
    std::string target;           // manifest platform key, "linux-x86_64"
};

// From the updater's plug-in settings and this build's version.
UpdaterConfig updater_config(const core::json::Value& settings, std::string_view current_version);

// Fetches one URL. The updater never hands it anything but an https URL.
using Fetch = std::function<std::expected<core::http::Response, std::string>(const std::string& url)>;
Fetch https_fetch();

// The request https_fetch sends for url: https only, redirects included, with a limit on the
// body's size and on the whole request's time so a stalled server cannot hold the thread.
core::http::Request update_request(const std::string& url);

inline constexpr std::string_view kInstallUnsupported = "Installing updates is not supported on Linux";

// `check` (null, or the update found), `download` (the package, kept only once its
// signature verifies), `install` and `download_and_install` (refused on Linux). Never throws:
// running out of memory, or any other failure inside, is an error answer.
std::expected<std::string, std::string> updater_command(std::string_view command,
                                                        const core::json::Value& args,
                                                        const UpdaterConfig& config, const Fetch& fetch);

// True when `rid` was a found update and is now closed.
bool close_update(std::uint64_t rid);

// The verified bytes a `download` kept for `rid`, empty when there are none.
std::vector<std::uint8_t> downloaded_update(std::uint64_t rid);

}  // namespace lumra::platform::services
