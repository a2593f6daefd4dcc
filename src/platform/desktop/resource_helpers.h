// What the menu, tray and image commands share in reading their arguments and answering:
// finding the resource a request names, the optional arguments, and the setters that read one
// argument into a resource.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "platform/desktop/page_resources.h"
#include "shell/dispatcher.h"

namespace lumra::platform::page_resources {

using shell::CommandAnswer;
using shell::CommandRequest;
using shell::error_answer;
using shell::json_answer;
using shell::null_answer;

// The entry of `table` that the request's "rid" names; `closed` answers a rid it doesn't hold.
template <class Table>
std::expected<typename Table::mapped_type*, CommandAnswer>
resource_arg(CommandRequest& req, Table& table, std::string_view closed) {
    auto rid = rid_arg(req);
    if (!rid) return std::unexpected(error_answer(rid.error()));
    auto it = table.find(*rid);
    if (it == table.end()) return std::unexpected(error_answer(std::string(closed)));
    return &it->second;
}

// The argument `key`, null when the request leaves it out.
inline Json arg_or_null(const Json& args, const char* key) {
    return args.contains(key) ? args[key] : Json();
}

// The optional image argument "icon" (see image_arg), or the error answer for one that can't
// be read.
inline std::expected<std::optional<Image>, CommandAnswer> icon_arg(const CommandRequest& req) {
    auto image = image_arg(arg_or_null(args_of(req), "icon"));
    if (!image) return std::unexpected(error_answer(std::move(image.error())));
    return std::move(*image);
}

// A reference to an open menu (as ref_of reads it), or the error answer for one that is not.
std::expected<std::uint64_t, CommandAnswer> open_menu_ref(const Json& v);

// The setters: the resource `find` finds, argument `key` read as T, both handed to `write`.
template <class T, class Find, class Write>
CommandAnswer write_arg(CommandRequest& req, Find find, const char* key, Write write) {
    auto resource = find(req);
    if (!resource) return resource.error();
    auto value = shell::arg<T>(req, key);
    if (!value) return value.error();
    write(**resource, std::move(*value));
    return null_answer();
}

} // namespace lumra::platform::page_resources
