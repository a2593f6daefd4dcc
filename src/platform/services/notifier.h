// Desktop notifications through libnotify (the session's org.freedesktop.Notifications).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/notifications.h"

namespace lumra::platform::services {

// Shows one notification; the error is the notification service's own text.
std::expected<void, std::string> libnotify_show(const shell::Notification& notification);

// A notification on screen: shown by this process and not yet closed.
struct ActiveNotification {
    std::int32_t id = 0;
    std::string title;
    std::optional<std::string> body;
};

// The notifications shown and still open, by id.
std::vector<ActiveNotification> libnotify_active();

// Closes the notifications with these ids; ids that are not open are passed over.
void libnotify_close(const std::vector<std::int32_t>& ids);

// True when a notification service answers on the session bus.
bool notification_service_available();

// Installs libnotify as the program's notifier (shell::set_notifier).
void install_libnotify();

}  // namespace lumra::platform::services
