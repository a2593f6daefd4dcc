// The resource commands' entry: menus, trays and images the interface makes (their commands
// live in menu_commands.cpp, tray_commands.cpp and image_commands.cpp), the window queries that
// mean nothing on this desktop, and "plugin:resources|close" for all of them.
#include "platform/desktop/page_resources.h"

#include "shell/dispatcher.h"

namespace lumra::platform {

namespace page_resources {

using shell::CommandAnswer;
using shell::CommandRequest;
using shell::error_answer;
using shell::json_answer;
using shell::null_answer;

Resources& resources() {
    // The static is a bare pointer, so program exit runs no destructor over the tables.
    static auto* r = new Resources;
    return *r;
}

const Json& args_of(const CommandRequest& req) {
    // Static because a reference to it is returned. The other result points into the request's
    // payload and is valid only as long as the request is.
    static const Json kEmpty = Json::object();
    const auto* j = std::get_if<Json>(&req.payload);
    return j != nullptr && j->is_object() ? *j : kEmpty;
}

std::string bad(const CommandRequest& req, std::string_view key, std::string_view reason) {
    return shell::argument_error(req.command, key, reason);
}

std::expected<std::uint64_t, std::string> rid_arg(const CommandRequest& req, std::string_view key) {
    const Json& a = args_of(req);
    auto it = a.find(key);
    // A missing key, a negative number, a fraction and a string all end in this one error.
    if (it == a.end() || !it->is_number_unsigned())
        return std::unexpected(bad(req, key, "expected a resource id"));
    return it->get<std::uint64_t>();
}

std::optional<std::uint64_t> ref_of(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // Only the first element counts, so [7,"menu"] reads as 7 whatever follows it.
    if (v.is_array() && !v.empty() && v[0].is_number_unsigned()) return v[0].get<std::uint64_t>();
    if (v.is_object() && v.contains("rid") && v["rid"].is_number_unsigned())
        return v["rid"].get<std::uint64_t>();
    return std::nullopt;
}

std::expected<std::vector<std::uint8_t>, std::string> bytes_of(const Json& v) {
    if (!v.is_array()) return std::unexpected(std::string("expected an array of bytes"));
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& b : v) {
        // The range is checked on the 64-bit value, before the cast to a byte could wrap 256 to 0.
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
            return std::unexpected(std::string("expected an array of bytes (0-255)"));
        out.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
    }
    return out;
}

std::string made(std::uint64_t rid, std::string_view id) {
    // The id goes through the JSON encoder so that quotes in it are escaped; rid 7 with id "open"
    // gives [7,"open"].
    return "[" + std::to_string(rid) + "," + core::json::to_json(std::string(id)) + "]";
}

} // namespace page_resources

namespace {

using namespace page_resources;
using shell::CommandAnswer;
using shell::CommandRequest;
using shell::error_answer;
using shell::json_answer;
using shell::null_answer;

CommandAnswer window_no_activity(GtkShell&, CommandRequest&) {
    // Activities and scenes are iOS ideas: a desktop window belongs to neither.
    return null_answer();
}

const CommandTable& window_commands() {
    static const CommandTable table{
        {"plugin:window|activity_name", window_no_activity},
        {"plugin:window|scene_identifier", window_no_activity},
    };
    return table;
}

// "plugin:resources|close" for a resource of ours; false leaves other rids to the services.
bool close_resource(CommandRequest& req) {
    auto rid = rid_arg(req);
    // A missing or malformed rid is not answered here either: the request goes on unanswered, like
    // one for an unknown rid.
    if (!rid) return false;
    auto& r = resources();
    // The sum, unlike ||, runs all three erases. Erasing a tray also runs ~TrayIcon, which drops
    // its references to the indicator and the menu.
    const bool closed = r.nodes.erase(*rid) + r.images.erase(*rid) + r.trays.erase(*rid) > 0;
    if (closed) std::move(req.responder).respond(null_answer());
    return closed;
}

} // namespace

// True means the request has been answered. False means its responder is untouched, so the caller
// can still offer the request elsewhere. Handlers return their answer and leave the responding to
// this function; close is handled first because it responds itself.
bool run_resource_command(GtkShell& shell, shell::CommandRequest& request) {
    if (request.command == "plugin:resources|close") return close_resource(request);
    Handler handler = nullptr;
    // The search does not stop at a match, so a name listed in two tables would go to the later
    // one. Keep command names distinct between the tables.
    for (const auto* table :
         {&image_commands(), &menu_commands(), &tray_commands(), &window_commands()})
        if (auto it = table->find(request.command); it != table->end()) handler = it->second;
    if (handler == nullptr) return false;
    CommandAnswer answer;
    // An exception becomes an error answer; otherwise it would leave this function with the page's
    // call still waiting.
    try {
        answer = handler(shell, request);
    } catch (const std::exception& e) {
        answer = error_answer(e.what());
    }
    std::move(request.responder).respond(std::move(answer));
    return true;
}

} // namespace lumra::platform
