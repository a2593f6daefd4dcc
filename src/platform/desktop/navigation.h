// Which pages our windows show: our own interface stays in them; web pages go to the user's
// browser; everything else is refused. Apart from WebKit so the rule can be tested alone.
#pragma once

#include <string_view>

namespace lumra::platform {

enum class Navigation {
    show,         // our own origin, or a blank frame of it
    open_outside, // an http or https page: the desktop's opener shows it
    refuse,       // any other scheme (file:, data:, javascript:, custom schemes)
};

// For a navigation of any frame, or a request for a new window, to `uri`.
Navigation navigation_for(std::string_view uri);

} // namespace lumra::platform
