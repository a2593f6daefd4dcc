// Desktop notifications as the features and the interface ask for them; the desktop shell
// installs the service that shows them (libnotify on Linux).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "shell/command.h"

namespace lumra::shell {

struct Notification {
    std::string app_name = "Lumra";
    std::string title;
    std::optional<std::string> body;  // none or empty: the heading alone
    // The interface's own id: a second notification with the same id replaces the first.
    std::optional<std::int32_t> id;
};

// Shows one notification; the error is the notification service's own text.
using Notifier = std::function<std::expected<void, std::string>(const Notification&)>;

// Installed once at start-up by the desktop shell; an empty one removes it.
void set_notifier(Notifier notifier);

// Through the installed service; without one, a clear error.
std::expected<void, std::string> notify(const Notification& notification);

inline constexpr std::string_view kNoNotificationService = "No notification service is running";

// The sync command `show_desktop_notification`: `title` (text), `body` (optional text);
// null, or the service's error text.
CommandAnswer show_desktop_notification(CommandRequest& request);

}  // namespace lumra::shell
