// The script the shell injects at document start into pages of our own origin: it gives the
// interface `window.__LUMRA__` (invoke, invokeRaw, listen, unlisten, emit) over the command
// channel, and receives the events the shell sends (listeners of "*" hear every event).
// invoke(command, args, { headers }) sends headers beside the JSON for commands that read one.
#pragma once

#include <string>
#include <string_view>

namespace lumra::platform {

// The bridge for one run; `token` (hex) is the secret the channel expects on every call.
std::string bridge_script(std::string_view token);

// The function body the shell calls with the arguments `event` and `payload` (JSON text) to
// hand an event to the page's listeners.
inline constexpr std::string_view kEventDelivery =
    "const deliver = window.__LUMRA_DELIVER__;"
    "if (typeof deliver === 'function') deliver(event, payload);";

}  // namespace lumra::platform
