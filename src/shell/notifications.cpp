/*
 * Passes notifications to whichever service is installed. The service is one shared function
 * behind a mutex: set_notifier replaces it, and notify copies it out and calls the copy. The
 * command builds a notification from its arguments and sends it through notify.
 */
#include "shell/notifications.h"

#include <mutex>

namespace lumra::shell {

namespace {

std::mutex& notifier_mutex() {
    static std::mutex m;
    return m;
}
Notifier& installed() {
    static Notifier n;
    return n;
}

}  // namespace

void set_notifier(Notifier notifier) {
    std::lock_guard lock(notifier_mutex());
    installed() = std::move(notifier);
}

std::expected<void, std::string> notify(const Notification& notification) {
    Notifier n;
    {
        std::lock_guard lock(notifier_mutex());
        // Copied so that the call runs without the lock: a slow service doesn't block
        // set_notifier, and may even call it.
        n = installed();
    }
    if (!n) return std::unexpected(std::string(kNoNotificationService));
    return n(notification);
}

CommandAnswer show_desktop_notification(CommandRequest& request) {
    auto title = arg<std::string>(request, "title");
    if (!title) return title.error();
    auto body = arg<std::optional<std::string>>(request, "body");
    if (!body) return body.error();
    Notification n;
    n.title = std::move(*title);
    // An empty body is left out, so it counts the same as none.
    if (*body && !(*body)->empty()) n.body = std::move(**body);
    if (auto r = notify(n); !r) return error_answer(std::move(r.error()));
    return null_answer();
}

}  // namespace lumra::shell
