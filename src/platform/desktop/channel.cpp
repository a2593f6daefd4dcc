/*
 * Turns a request to the command channel into a call and the call's answer into an HTTP-style
 * reply. command_from_path and payload_from_body read the request, route_call decides who may call
 * and who handles it, and reply_for shapes the answer for the bridge script. The functions keep no
 * state between calls. A responder travels with each call, and every refusal or unknown name in
 * route_call is answered through it.
 */
#include "platform/desktop/channel.h"
#include "core/hex.h"

#include <algorithm>

#include "shell/dispatcher.h"
#include "shell/request_json.h"

namespace lumra::platform {

namespace {

bool command_char(unsigned char c) {
    // The colon and the bar are needed for plug-in keys such as plugin:event|emit.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':' || c == '|';
}

constexpr std::size_t kLongestCommand = 128;

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The media type without parameters, in lower case.
std::string media_type(std::string_view content_type) {
    auto semi = content_type.find(';');
    // Without a semicolon find gives npos and the whole text is kept; application/json;
    // charset=utf-8 is cut to application/json.
    auto t = content_type.substr(0, semi);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    return lower(t);
}

core::Bytes text_bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

}  // namespace

bool is_local_url(std::string_view url) {
    if (!url.starts_with(kAppOrigin)) return false;
    const auto rest = url.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::expected<std::string, std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after the percent sign: in %7 the test is 0 + 2 >= 2 and
        // fails the text, in %7C it is 2 >= 3 and decoding goes on.
        if (i + 2 >= text.size())
            return std::unexpected(std::string("truncated percent escape"));
        const int hi = core::hex_digit_value(text[i + 1]);
        const int lo = core::hex_digit_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::unexpected(std::string("invalid percent escape"));
        // For %7C this is 7 * 16 + 12 = 124, the bar character.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::expected<std::string, std::string> command_from_path(std::string_view path) {
    if (!path.starts_with(kChannelPrefix)) return std::unexpected(std::string("not a command path"));
    // Decoding comes before the character check because the bridge encodes the name, so the colon
    // and bar of a plug-in key arrive as %3A and %7C.
    auto name = percent_decode(path.substr(kChannelPrefix.size()));
    if (!name) return std::unexpected("invalid command name: " + name.error());
    // No command has such a name, so the caller hears what any unknown name gets.
    if (name->empty() || name->size() > kLongestCommand ||
        !std::ranges::all_of(*name, [](char c) { return command_char(static_cast<unsigned char>(c)); }))
        return std::unexpected(shell::command_not_found(*name));
    return name;
}

std::expected<std::string, std::string> path_of_url(std::string_view url, std::string_view scheme) {
    std::string prefix = std::string(scheme) + "://localhost";
    if (!url.starts_with(prefix)) return std::unexpected("not a " + std::string(scheme) + "://localhost URL");
    auto rest = url.substr(prefix.size());
    // With neither a query nor a fragment, find_first_of gives npos and the whole rest is kept.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty()) return std::string("/");
    if (rest.front() != '/') return std::unexpected("not a " + std::string(scheme) + "://localhost URL");
    return std::string(rest);
}

std::expected<shell::Payload, std::string>
payload_from_body(std::string_view content_type, core::Bytes body,
                  std::map<std::string, std::string, std::less<>> headers,
                  std::string_view command) {
    if (media_type(content_type) == "application/json") {
        // An empty JSON body counts as a call without arguments, not as a parse error.
        if (body.empty()) return shell::Payload{core::json::Value::object()};
        const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        auto value = shell::parse_request_json(text, "the request body", command);
        if (!value) return std::unexpected(std::move(value.error()));
        return shell::Payload{std::move(*value)};
    }
    std::map<std::string, std::string, std::less<>> lowered;
    // Names that differ only in case fall together here, and the one later in the map's order
    // wins.
    for (auto& [name, value] : headers) lowered[lower(name)] = std::move(value);
    return shell::Payload{shell::RawBody{std::move(body), std::move(lowered)}};
}

ChannelReply reply_for(shell::CommandAnswer answer) {
    if (auto* j = std::get_if<shell::JsonAnswer>(&answer))
        return {200, "application/json", text_bytes(j->text)};
    if (auto* r = std::get_if<shell::RawAnswer>(&answer))
        return {200, "application/octet-stream", std::move(r->bytes)};
    // The bridge rejects its promise with the body text of any reply outside the 2xx range, so the
    // message reaches the page unchanged.
    return {400, "text/plain; charset=utf-8", text_bytes(std::get<shell::ErrorAnswer>(answer).message)};
}

std::string refused_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string unavailable_text(std::string_view command) {
    return "Command " + std::string(command) + " is not available on this platform";
}

void route_call(ChannelCall call, shell::AppHandle app, shell::CommandResponder responder,
                const shell::Admission& admit, const ShellCommands& shell_commands,
                const shell::CommandHandler& handler) {
    // Plain commands from our own pages skip the admission check; plug-in keys and calls from
    // other pages do not.
    const bool plugin = call.command.starts_with("plugin:");
    if (plugin || !call.origin.local) {
        const bool admitted =
            admit && admit(call.command, call.window_label, call.webview_label, call.origin);
        // An empty admit function counts as a refusal. A page that is not ours is refused here
        // even when admit grants the call.
        if (!admitted || !call.origin.local) {
            std::move(responder).respond(shell::error_answer(refused_text(call.command)));
            return;
        }
    }
    shell::CommandRequest request{std::move(call.command), std::move(call.payload),
                                  std::move(call.window_label), std::move(app), std::move(responder),
                                  std::move(call.headers)};
    if (plugin) {
        // A plug-in key never falls through to the program's handler. When shell_commands returns
        // false, the request still holds its responder, which is used to answer below.
        if (shell_commands && shell_commands(request)) return;
        auto text = unavailable_text(request.command);
        std::move(request.responder).respond(shell::error_answer(std::move(text)));
        return;
    }
    // The handler takes the request only when it knows the name; otherwise it is still ours.
    if (handler && handler(std::move(request))) return;
    auto text = shell::command_not_found(request.command);
    std::move(request.responder).respond(shell::error_answer(std::move(text)));
}

}  // namespace lumra::platform
