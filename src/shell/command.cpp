/*
 * Looks up request headers and words argument errors. A request with a raw body searches only that
 * body's headers, while a JSON request searches its own map. The checked lookups treat an absent
 * header and one with unprintable bytes alike, and the byte lookup tells them apart. Names must
 * arrive in lower case, and the views returned point into the request's maps, so they must not
 * outlive it.
 */
#include "shell/command.h"

#include <algorithm>

namespace lumra::shell {

std::optional<std::string_view> RawBody::header(std::string_view lower_name) const {
    auto v = header_bytes(lower_name);
    if (!v) return std::nullopt;
    // An empty value passes, since all_of is true for an empty range, but one UTF-8 letter such as
    // é hides the whole value because its bytes are above 126.
    const bool visible = std::ranges::all_of(*v, [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); });
    if (!visible) return std::nullopt;
    return v;
}

std::optional<std::string_view> RawBody::header_bytes(std::string_view lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::optional<std::string_view> CommandRequest::header(std::string_view lower_name) const {
    if (const auto* raw = std::get_if<RawBody>(&payload)) return raw->header(lower_name);
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    const bool visible =
        std::ranges::all_of(it->second, [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); });
    if (!visible) return std::nullopt;
    return std::string_view(it->second);
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
    std::string s = "invalid args `";
    s.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return s;
}

}  // namespace lumra::shell
