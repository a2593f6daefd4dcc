// The question the desktop shell asks before it runs any command that a page calls.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumra::context {

// Where the calling page comes from. The shell decides: a page of the application's own
// interface is local, anything else is remote with its URL.
struct PageOrigin {
    bool local = true;
    std::string_view url; // remote pages only

    static constexpr PageOrigin local_page() { return {.local = true, .url = {}}; }
    static constexpr PageOrigin remote_page(std::string_view url) {
        return {.local = false, .url = url};
    }
};

// Admits or refuses one call against the application's command grant table.
//
// A name beginning "plugin:" is a command of the shell or one of its plug-ins: it is admitted
// only when the table grants that exact key to the calling window (or webview) for a page of
// this origin. Any other name is one of the application's own commands: it is admitted from a
// local page and refused from every other. A refusal carries the answer for the page,
// "Command <name> not allowed by ACL". Never allocates when it admits.
std::expected<void, std::string> admit_command(std::string_view command,
                                               std::string_view window_label,
                                               std::string_view webview_label, PageOrigin origin);

// The refusal answer for a command name as called.
std::string refusal_text(std::string_view command);

} // namespace lumra::context
