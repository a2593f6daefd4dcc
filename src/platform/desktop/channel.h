// The command channel between the interface and the program, apart from WebKit: what a
// request to app://localhost/__ipc/<command> carries, who may send it, where it goes and how
// its answer travels back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.h"
#include "shell/run_app.h"

namespace lumra::platform {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kChannelPrefix = "/__ipc/";
// The header that carries the bridge's per-run secret; only pages that got the bridge know it.
inline constexpr std::string_view kBridgeTokenHeader = "x-lumra-bridge";
// Larger bodies are refused before they are read into memory.
inline constexpr std::size_t kMaxRequestBody = std::size_t{512} << 20;

// True for a URL of our own interface: "app://localhost" followed by "/", "?", "#" or nothing.
bool is_local_url(std::string_view url);

// %XX sequences decoded; fails on a truncated or non-hex sequence.
std::expected<std::string, std::string> percent_decode(std::string_view text);

// The command named by a channel path (still percent-encoded), checked to hold only the
// characters of command names and keys; a name that fails the check gets the not-found text.
std::expected<std::string, std::string> command_from_path(std::string_view path);

// The path of an app:// or asset:// URL (still encoded), or an error when its host is not
// "localhost". The query and fragment are dropped.
std::expected<std::string, std::string> path_of_url(std::string_view url, std::string_view scheme);

// A JSON body for "application/json" (bounded nesting, no repeated keys outside the
// arguments of `command` that take a repeated key's last value), anything else a raw body
// with the request's headers.
// Header names arrive in any case and are kept in lower case.
std::expected<shell::Payload, std::string>
payload_from_body(std::string_view content_type, core::Bytes body,
                  std::map<std::string, std::string, std::less<>> headers,
                  std::string_view command = {});

struct ChannelReply {
    int status = 200;
    std::string content_type;
    core::Bytes body;
};

ChannelReply reply_for(shell::CommandAnswer answer);

// "Command <name> not allowed by ACL"
std::string refused_text(std::string_view command);
// "Command <name> is not available on this platform"
std::string unavailable_text(std::string_view command);

struct ChannelCall {
    std::string command;
    shell::Payload payload;
    std::string window_label;
    std::string webview_label;
    shell::CallerOrigin origin;
    // With a JSON payload: the request's headers, for commands that take a header beside it.
    std::map<std::string, std::string, std::less<>> headers{};
};

// The shell's own plug-in commands: takes the request and answers it when the shell provides
// the command, returns false (leaving the request untouched) when it does not.
using ShellCommands = std::function<bool(shell::CommandRequest&)>;

// Decides one call: plug-in keys, and every call from a page that is not ours, must pass the
// grant check; admitted plug-in keys go to the shell's own commands, the rest to the program's
// handler; a name nobody takes gets the not-found answer.
void route_call(ChannelCall call, shell::AppHandle app, shell::CommandResponder responder,
                const shell::Admission& admit, const ShellCommands& shell_commands,
                const shell::CommandHandler& handler);

}  // namespace lumra::platform
