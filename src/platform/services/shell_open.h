// `plugin:shell|open`: an address the interface asks to open with the desktop's default
// handler, admitted only when it matches the configured pattern, and handed to the opener as
// one argument of its argument vector (no shell in between).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace lumra::platform::services {

class OpenScope {
public:
    // From the shell plug-in's settings: `open` true is the built-in pattern (a mail address,
    // a telephone number, or an http or https URL), false or absent refuses everything.
    static OpenScope from_settings(const core::json::Value& shell_settings);
    static OpenScope default_pattern();
    static OpenScope none();

    bool admits(std::string_view url) const;

private:
    bool builtin_ = false;
};

inline constexpr std::string_view kOpenRefused = "Not allowed to open this address";

// Starts `opener` (argument vector prefix, "xdg-open" by default) with `url` as its last
// argument and returns once it has started; the child is reaped in the background.
std::expected<void, std::string> open_url(const OpenScope& scope, std::string_view url,
                                          const std::vector<std::string>& opener = {"xdg-open"});

}  // namespace lumra::platform::services
