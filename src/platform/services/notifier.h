// Desktop notifications through libnotify (the session's org.freedesktop.Notifications).
#pragma once

#include <expected>
#include <string>

#include "shell/notifications.h"

namespace lumra::platform::services {

// Shows one notification; the error is the notification service's own text.
std::expected<void, std::string> libnotify_show(const shell::Notification& notification);

// True when a notification service answers on the session bus.
bool notification_service_available();

// Installs libnotify as the program's notifier (shell::set_notifier).
void install_libnotify();

}  // namespace lumra::platform::services
