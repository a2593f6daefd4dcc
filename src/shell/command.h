// One command invocation from the interface and its one answer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/runtime.h"
#include "shell/app.h"

namespace lumra::shell {

// A raw request body with its headers (names in lower case).
struct RawBody {
    core::Bytes bytes;
    std::map<std::string, std::string, std::less<>> headers;

    // The header's value, only when it holds nothing but visible ASCII and tabs.
    std::optional<std::string_view> header(std::string_view lower_name) const;
    // The header's value whatever it holds (for commands that tell "missing" from "bad").
    std::optional<std::string_view> header_bytes(std::string_view lower_name) const;
};

using Payload = std::variant<core::json::Value, RawBody>;

struct JsonAnswer {
    std::string text;
};
struct RawAnswer {
    core::Bytes bytes;
};
struct ErrorAnswer {
    std::string message;
};
using CommandAnswer = std::variant<JsonAnswer, RawAnswer, ErrorAnswer>;

template <class T>
CommandAnswer json_answer(const T& value) {
    return JsonAnswer{core::json::to_json(value)};
}
inline CommandAnswer null_answer() { return JsonAnswer{"null"}; }
inline CommandAnswer error_answer(std::string message) { return ErrorAnswer{std::move(message)}; }

// A one-shot answering end; giving it an answer consumes it. Movable across threads.
class CommandResponder {
public:
    using Sink = std::function<void(CommandAnswer)>;
    CommandResponder() = default;
    explicit CommandResponder(Sink sink) : sink_(std::move(sink)) {}
    CommandResponder(CommandResponder&& o) noexcept : sink_(std::exchange(o.sink_, nullptr)) {}
    CommandResponder& operator=(CommandResponder&& o) noexcept {
        sink_ = std::exchange(o.sink_, nullptr);
        return *this;
    }
    CommandResponder(const CommandResponder&) = delete;
    CommandResponder& operator=(const CommandResponder&) = delete;

    void respond(CommandAnswer answer) && {
        if (auto s = std::exchange(sink_, nullptr)) s(std::move(answer));
    }
    explicit operator bool() const { return static_cast<bool>(sink_); }

private:
    Sink sink_;
};

struct CommandRequest {
    std::string command;
    Payload payload;
    std::string window_label;
    AppHandle app;
    CommandResponder responder;
    // The headers that came with a JSON payload (names in lower case); a raw body carries its
    // own in RawBody.
    std::map<std::string, std::string, std::less<>> headers{};

    // The header of either form, only when it holds nothing but visible ASCII and tabs.
    std::optional<std::string_view> header(std::string_view lower_name) const;
};

// Paths as the system's byte strings, for modules that take them as strings.
inline std::vector<std::string> native_paths(std::vector<std::filesystem::path>&& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (auto& p : paths) out.push_back(std::move(p).native());
    return out;
}

// "invalid args `key` for command `name`: reason"
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// Decodes argument `key` of a JSON argument object by the shared rules: a missing key is
// absent for an optional type and an error otherwise; null is absent for an optional type.
// The error is the argument-error text naming `command`.
template <class T>
std::expected<T, std::string> decode_arg(const core::json::Value& args, std::string_view command,
                                         std::string_view key) {
    if (!args.is_object())
        return std::unexpected(argument_error(command, key, core::json::invalid_type(args, "a map of arguments")));
    auto it = args.find(key);
    if (it == args.end()) {
        if constexpr (core::json::is_optional<T>::value) {
            return T{};
        } else {
            return std::unexpected(argument_error(command, key, "missing required key " + std::string(key)));
        }
    }
    T out{};
    if (auto r = core::json::read(*it, out); !r) return std::unexpected(argument_error(command, key, r.error()));
    return out;
}

// The same for a command's request; a raw body where JSON was expected is an argument error.
template <class T>
std::expected<T, CommandAnswer> arg(const CommandRequest& req, std::string_view key) {
    const auto* args = std::get_if<core::json::Value>(&req.payload);
    if (args == nullptr)
        return std::unexpected(error_answer(argument_error(req.command, key, "expected a JSON object of arguments, got a raw body")));
    auto decoded = decode_arg<T>(*args, req.command, key);
    if (!decoded) return std::unexpected(error_answer(std::move(decoded.error())));
    return std::move(*decoded);
}

}  // namespace lumra::shell
