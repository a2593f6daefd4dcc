#include "platform/services/notifier.h"

#include <libnotify/notify.h>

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

}  // namespace

std::expected<void, std::string> libnotify_show(const shell::Notification& n) {
    std::lock_guard lock(notify_mutex());
    if (!ensure_init(n.app_name)) return std::unexpected(std::string(shell::kNoNotificationService));
    // Notification servers read the body as markup; the text is ours to show as written.
    gchar* body = n.body && !n.body->empty()
                      ? g_markup_escape_text(n.body->c_str(), static_cast<gssize>(n.body->size()))
                      : nullptr;
    NotifyNotification* note = notify_notification_new(n.title.c_str(), body, nullptr);
    g_free(body);
    if (note == nullptr) return std::unexpected(std::string(shell::kNoNotificationService));
    notify_notification_set_app_name(note, n.app_name.c_str());
    GError* error = nullptr;
    const gboolean shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (!shown) {
        std::string text = error != nullptr && error->message != nullptr
                               ? std::string(error->message)
                               : std::string(shell::kNoNotificationService);
        if (error != nullptr) g_error_free(error);
        return std::unexpected(std::move(text));
    }
    return {};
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
