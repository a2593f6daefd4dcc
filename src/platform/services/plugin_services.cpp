/*
 * Routes plugin commands from the interface to the desktop services and answers them as JSON text.
 * configure_services fills one process-wide state, and dispatch_plugin splits the command key,
 * copies what it needs from that state under its mutex and calls the matching service.
 * Notification commands have their own handler, which also keeps the channels. Updater commands
 * run on a pool thread, so their reply arrives later and from there.
 */
#include "platform/services/plugin_services.h"

#include <asio/post.hpp>

#include <cerrno>
#include <limits>
#include <map>
#include <mutex>

#include "core/errors.h"
#include "core/runtime.h"
#include "platform/services/notifier.h"
#include "platform/services/shell_open.h"
#include "platform/services/store.h"
#include "platform/services/updater.h"
#include "shell/deep_links.h"
#include "shell/dialogs.h"
#include "shell/notifications.h"

namespace lumra::platform::services {

namespace {

using Json = core::json::Value;

// The mutex guards all the other fields. dispatch_plugin copies a field out and lets go of the
// lock before using it, so a slow service or a hook that calls back in does not run while it is
// held.
struct Configured {
    std::mutex mutex;
    OpenScope open_scope = OpenScope::none();
    // Until configure_services has run, the scope is none and the hooks are empty.
    UpdaterConfig updater;
    ShellHooks hooks;
    // Being an ordered map, it makes list_channels return the channels sorted by id.
    std::map<std::string, Json, std::less<>> channels;  // notification channels by id
};
Configured& configured() {
    static Configured c;
    return c;
}

// key_text is only used to word the error. The contains test must come before the index, because
// reading a missing key of a const JSON object is undefined. Success also tells the caller that
// args is an object.
std::expected<std::string, std::string> string_arg(const Json& args, std::string_view key, std::string_view key_text) {
    if (!args.is_object() || !args.contains(key) || !args[std::string(key)].is_string())
        return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(key_text) +
                               "`: expected a string");
    return args[std::string(key)].get<std::string>();
}

// Gives a command without a result the JSON text null, and passes an error on unchanged.
std::expected<std::string, std::string> done(std::expected<void, std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return std::string("null");
}

std::expected<std::string, std::string> notification_command(std::string_view command, const Json& args) {
    if (command == "notify" || command == "show") {
        const Json* options = &args;
        // The options may be nested or be the arguments themselves. The batch command relies on
        // the second form when it passes its list elements straight in.
        if (args.is_object() && args.contains("options") && args["options"].is_object()) options = &args["options"];
        auto title = string_arg(*options, "title", "plugin:notification|" + std::string(command));
        if (!title) return std::unexpected(title.error());
        shell::Notification n;
        n.title = std::move(*title);
        // An id that does not fit 32 bits is ignored rather than cut down: 3000000000 leaves n.id
        // unset, and the notification is shown as one without an id.
        if (auto id = options->find("id"); id != options->end() && id->is_number_integer() &&
                                           id->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                           id->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max())
            n.id = static_cast<std::int32_t>(id->get<std::int64_t>());
        // An empty body counts as no body.
        if (auto b = options->find("body"); b != options->end() && b->is_string() && !b->get_ref<const std::string&>().empty())
            n.body = b->get<std::string>();
        return done(shell::notify(n));
    }
    if (command == "batch") {
        const Json* list = args.is_object() && args.contains("notifications") ? &args["notifications"] : nullptr;
        if (list == nullptr || !list->is_array())
            return std::unexpected(std::string("invalid args `notifications` for command `plugin:notification|batch`: expected a sequence"));
        // Stops at the first failure and returns its error; notifications earlier in the list have
        // already been shown by then.
        for (const auto& one : *list)
            if (auto r = notification_command("notify", one); !r) return r;
        return std::string("null");
    }
    // Permission here simply means that a notification service answers; the user is not asked.
    const bool available = notification_service_available();
    if (command == "is_permission_granted") return std::string(available ? "true" : "false");
    // The inner quotes belong to the answer, which has to be a JSON string and not a bare word.
    if (command == "request_permission" || command == "permission_state")
        return std::string(available ? "\"granted\"" : "\"denied\"");
    if (command == "check_permissions")
        return std::string(available ? R"({"display":"granted"})" : R"({"display":"denied"})");
    // Nothing is scheduled for later on the desktop: every notification shows at once.
    if (command == "get_pending") return std::string("[]");
    if (command == "get_active") {
        Json out = Json::array();
        for (const auto& a : libnotify_active()) {
            Json one = {{"id", a.id}, {"title", a.title}};
            // The body key is always present, as null when the notification has none.
            one["body"] = a.body ? Json(*a.body) : Json();
            out.push_back(std::move(one));
        }
        return out.dump();
    }
    if (command == "cancel" || command == "remove_active") {
        // cancel names ids; remove_active names notifications, each with its id.
        const Json* list = args.is_object() && args.contains("notifications") ? &args["notifications"] : nullptr;
        if (list == nullptr || !list->is_array())
            return std::unexpected("invalid args `notifications` for command `plugin:notification|" + std::string(command) +
                                   "`: expected a sequence");
        std::vector<std::int32_t> ids;
        for (const auto& item : *list) {
            // Takes objects with an id as well as bare numbers, so [{"id":3},4] closes 3 and 4.
            // Entries that give no 32-bit integer are skipped without an error.
            const Json* id = item.is_object() && item.contains("id") ? &item["id"] : &item;
            if (id->is_number_integer() && id->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                id->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max())
                ids.push_back(static_cast<std::int32_t>(id->get<std::int64_t>()));
        }
        libnotify_close(ids);
        return std::string("null");
    }
    // The desktop's notification service has no channels: the program keeps the ones the
    // interface makes, so that it finds them again, and shows every notification the same way.
    if (command == "create_channel" || command == "delete_channel" || command == "list_channels") {
        auto& c = configured();
        std::lock_guard lock(c.mutex);
        if (command == "list_channels") {
            Json out = Json::array();
            for (const auto& [id, channel] : c.channels) out.push_back(channel);
            return out.dump();
        }
        const Json* source = args.is_object() && args.contains("channel") && args["channel"].is_object() ? &args["channel"] : &args;
        // Deleting reads the id from the top level of the arguments, while creating also accepts
        // it inside a channel object.
        auto id = string_arg(command == "delete_channel" ? args : *source, "id", "plugin:notification|" + std::string(command));
        if (!id) return std::unexpected(id.error());
        if (command == "delete_channel") {
            c.channels.erase(*id);
        } else {
            // Stores the whole object as it came, replacing an earlier channel with the same id,
            // so that listing returns the same fields.
            c.channels[*id] = *source;
        }
        return std::string("null");
    }
    // A notification command not matched above is answered with null, not an error.
    return std::string("null");
}

}  // namespace

// Calling it again replaces the scope, updater settings and hooks but keeps the channels. Work
// already dispatched goes on with the copies it took.
void configure_services(const context::PluginSettings& settings, ShellHooks hooks, std::string_view current_version) {
    auto& c = configured();
    std::lock_guard lock(c.mutex);
    c.open_scope = OpenScope::from_settings(settings.get("shell"));
    c.updater = updater_config(settings.get("updater"), current_version);
    c.hooks = std::move(hooks);
    install_libnotify();
}

std::vector<shell::PluginService> service_list() {
    // The services need no setup of their own here, so they share one starter that succeeds at
    // once; their commands are handled in dispatch_plugin.
    auto nothing = [](const shell::AppHandle&) -> std::expected<void, std::string> { return {}; };
    std::vector<shell::PluginService> out;
    for (const char* name : {"store", "deep-link", "shell", "dialog", "clipboard-manager", "notification",
                             "window-state", "updater", "process"})
        out.push_back({name, nothing});
    return out;
}

// In the branches handled here, true means that reply has been or will be called, and false that
// it was not called and the key is still unanswered. The dialog branch passes on the result of its
// own handler.
bool dispatch_plugin(std::string_view key, const Json& args, const shell::AppHandle& app, PluginReply reply) {
    constexpr std::string_view kPrefix = "plugin:";
    if (!key.starts_with(kPrefix)) return false;
    const auto bar = key.find('|');
    if (bar == std::string_view::npos) return false;
    // For "plugin:shell|open" the bar is at 12 and the prefix is 7 long, so plugin is the 5
    // characters "shell" and command is "open".
    const auto plugin = key.substr(kPrefix.size(), bar - kPrefix.size());
    const auto command = key.substr(bar + 1);
    auto& c = configured();

    if (plugin == "store") {
        auto dir = app->local_data_dir();
        if (!dir) {
            reply(std::unexpected("Could not find the local data folder: " + dir.error()));
        } else {
            reply(store_command(command, args, *dir));
        }
        return true;
    }
    if (plugin == "deep-link" && command == "get_current") {
        reply(shell::current_deep_links_json());
        return true;
    }
    if (plugin == "shell" && command == "open") {
        auto path = string_arg(args, "path", key);
        if (!path) {
            reply(std::unexpected(path.error()));
            return true;
        }
        // A null value is treated like a missing one; anything else is refused, because the path
        // is only opened with the default handler.
        if (auto with = args.find("with"); with != args.end() && !with->is_null()) {
            reply(std::unexpected(std::string("Opening with a chosen program is not supported")));
            return true;
        }
        // Starts at none and is overwritten under the lock, so opening the URL does not hold up
        // other commands.
        OpenScope scope = OpenScope::none();
        {
            std::lock_guard lock(c.mutex);
            scope = c.open_scope;
        }
        reply(done(open_url(scope, *path)));
        return true;
    }
    // reply is moved away here, so nothing after this call may use it.
    if (plugin == "dialog") return shell::plugin_dialog(app, command, args, std::move(reply));
    if (plugin == "clipboard-manager" && command == "write_text") {
        auto text = string_arg(args, "text", key);
        if (!text) {
            reply(std::unexpected(text.error()));
            return true;
        }
        decltype(ShellHooks::write_clipboard_text) write;
        {
            std::lock_guard lock(c.mutex);
            write = c.hooks.write_clipboard_text;
        }
        // The hook may never have been set, and calling an empty std::function would throw.
        if (!write) {
            reply(std::unexpected(std::string("No clipboard is available")));
            return true;
        }
        reply(done(write(std::move(*text))));
        return true;
    }
    if (plugin == "notification") {
        reply(notification_command(command, args));
        return true;
    }
    if (plugin == "updater") {
        // The job can outlive this call, so it gets its own copies of the settings and arguments.
        // The command is turned into a string because it is only a view into key.
        UpdaterConfig config;
        {
            std::lock_guard lock(c.mutex);
            config = c.updater;
        }
        // The network is never waited for on the thread that delivers commands.
        core::rt::post_blocking([command = std::string(command), args, config,
                                 reply = std::move(reply)] {
            // A job of the pool must not throw: that would end the process.
            std::expected<std::string, std::string> answer;
            try {
                answer = updater_command(command, args, config, https_fetch());
            } catch (const std::bad_alloc&) {
                // This handler has to come before the general one, since bad_alloc is itself a
                // std::exception and would be caught there.
                answer = std::unexpected("The updater failed: " + core::system_error_text(ENOMEM));
            } catch (const std::exception& e) {
                answer = std::unexpected("The updater failed: " + std::string(e.what()));
            }
            // Runs on the pool thread, so the reply callback must be able to be called from a
            // thread other than the dispatching one.
            reply(std::move(answer));
        });
        return true;
    }
    if (plugin == "process" && (command == "restart" || command == "exit")) {
        ShellHooks hooks;
        {
            std::lock_guard lock(c.mutex);
            hooks = c.hooks;
        }
        if (command == "restart") {
            // The comma expression sends the error and then returns true, as the command was
            // handled even though it could not be carried out.
            if (!hooks.restart) return reply(std::unexpected(std::string("Restarting is not available"))), true;
            hooks.restart();
        } else {
            int code = 0;
            // A missing or non-integer code leaves the exit code at 0.
            if (auto v = args.find("code"); v != args.end() && v->is_number_integer()) code = v->get<int>();
            if (!hooks.exit) return reply(std::unexpected(std::string("Exiting is not available"))), true;
            hooks.exit(code);
        }
        // Reached only if the hook returns; a hook that ends the process at once leaves the
        // command without this reply.
        reply(std::string("null"));
        return true;
    }
    if (plugin == "resources" && command == "close") {
        if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned()) return false;
        const auto rid = args["rid"].get<std::uint64_t>();
        // Stores are tried first, and updates only when no store was closed for the id. If neither
        // knows it, the command is left unhandled.
        if (!close_store(rid) && !close_update(rid)) return false;
        reply(std::string("null"));
        return true;
    }
    return false;
}

}  // namespace lumra::platform::services
