// `lumra:` links: picking them out of a start's arguments, the announcement that carries them
// to the running instance, the links the interface can ask for, and the "deep-link" event.
// A link is outside input: it reaches the page only as a JSON string.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/menu_model.h"

namespace lumra::shell {

inline constexpr std::string_view kDeepLinkScheme = "lumra";

// True for a URL of our scheme ("lumra:", the scheme in any letter case).
bool is_deep_link(std::string_view text);

// The arguments (program name excluded) that are links of our scheme, in order.
std::vector<std::string> deep_links_from_args(std::span<const std::string> args);
std::vector<std::string> deep_links_from_argv(int argc, const char* const* argv);

// The announcement's payload: the JSON text of the URL list.
std::string deep_link_announcement(std::span<const std::string> urls);

// The links the application was last asked to open (at start or since); what
// `plugin:deep-link|get_current` answers: a JSON array, or null when there were none.
void set_current_deep_links(std::vector<std::string> urls);
std::string current_deep_links_json();

// The listener of the announcement: without window "main" it is dropped; otherwise every
// window gets "deep-link" whose payload is a JSON string holding the announcement's text
// unchanged, and window "main" is revealed.
void on_deep_link(App& app, WindowControl& windows, std::string_view announcement);

}  // namespace lumra::shell
