#include "platform/services/notifier.h"

#include <libnotify/notify.h>

#include <limits>
#include <map>
#include <mutex>

namespace lumra::platform::services {

namespace {

// libnotify keeps process-wide state and is not safe to call from two threads at once.
std::mutex& notify_mutex() {
    static std::mutex m;
    return m;
}

bool ensure_init(const std::string& app_name) {
    if (notify_is_initted()) return true;
    return notify_init(app_name.c_str()) != FALSE;
}

struct Shown {
    NotifyNotification* note = nullptr;  // a reference of ours
    std::string title;
    std::optional<std::string> body;
};

// Under notify_mutex.
std::map<std::int32_t, Shown>& shown() {
    static std::map<std::int32_t, Shown> all;
    return all;
}

// Ids the interface did not choose count down from the top, away from the small ones it uses.
std::int32_t next_own_id() {
    static std::int32_t next = std::numeric_limits<std::int32_t>::max();
    while (shown().contains(next)) --next;
    return next--;
}

// The service closed it (the user dismissed it, it timed out, or we asked).
void on_closed(NotifyNotification* note, gpointer) {
    std::lock_guard lock(notify_mutex());
    auto& all = shown();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->second.note != note) continue;
        g_object_unref(it->second.note);
        all.erase(it);
        return;
    }
}

}  // namespace

std::expected<void, std::string> libnotify_show(const shell::Notification& n) {
    std::lock_guard lock(notify_mutex());
    if (!ensure_init(n.app_name)) return std::unexpected(std::string(shell::kNoNotificationService));
    // Notification servers read the body as markup; the text is ours to show as written.
    gchar* body = n.body && !n.body->empty()
                      ? g_markup_escape_text(n.body->c_str(), static_cast<gssize>(n.body->size()))
                      : nullptr;
    // The same id again updates the notification on screen instead of adding one.
    auto& all = shown();
    const auto existing = n.id ? all.find(*n.id) : all.end();
    NotifyNotification* note = nullptr;
    if (existing != all.end()) {
        note = existing->second.note;
        g_object_ref(note);
        notify_notification_update(note, n.title.c_str(), body, nullptr);
    } else {
        note = notify_notification_new(n.title.c_str(), body, nullptr);
    }
    g_free(body);
    if (note == nullptr) return std::unexpected(std::string(shell::kNoNotificationService));
    notify_notification_set_app_name(note, n.app_name.c_str());
    GError* error = nullptr;
    const gboolean ok = notify_notification_show(note, &error);
    if (ok && existing == all.end()) {
        g_signal_connect(note, "closed", G_CALLBACK(on_closed), nullptr);
        all[n.id ? *n.id : next_own_id()] = Shown{note, n.title, n.body};
    } else {
        if (ok) {
            existing->second.title = n.title;
            existing->second.body = n.body;
        }
        g_object_unref(note);
    }
    if (!ok) {
        std::string text = error != nullptr && error->message != nullptr
                               ? std::string(error->message)
                               : std::string(shell::kNoNotificationService);
        if (error != nullptr) g_error_free(error);
        return std::unexpected(std::move(text));
    }
    return {};
}

std::vector<ActiveNotification> libnotify_active() {
    std::lock_guard lock(notify_mutex());
    std::vector<ActiveNotification> out;
    for (const auto& [id, s] : shown()) out.push_back({id, s.title, s.body});
    return out;
}

void libnotify_close(const std::vector<std::int32_t>& ids) {
    std::lock_guard lock(notify_mutex());
    for (auto id : ids) {
        auto it = shown().find(id);
        if (it == shown().end()) continue;
        // The service's "closed" signal comes later through the main loop and finds nothing.
        (void)notify_notification_close(it->second.note, nullptr);
        g_object_unref(it->second.note);
        shown().erase(it);
    }
}

bool notification_service_available() {
    std::lock_guard lock(notify_mutex());
    if (!ensure_init("Lumra")) return false;
    char* name = nullptr;
    const gboolean ok = notify_get_server_info(&name, nullptr, nullptr, nullptr);
    g_free(name);
    return ok != FALSE;
}

void install_libnotify() { shell::set_notifier(libnotify_show); }

}  // namespace lumra::platform::services
