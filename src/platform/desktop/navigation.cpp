#include "platform/desktop/navigation.h"

#include <cctype>
#include <string>

#include "platform/desktop/channel.h"

namespace lumra::platform {

namespace {

// The scheme in lower case, or empty when the text has none.
std::string scheme_of(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (char c : uri.substr(0, colon)) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
        scheme.push_back(static_cast<char>(std::tolower(u)));
    }
    return scheme;
}

} // namespace

Navigation navigation_for(std::string_view uri) {
    if (is_local_url(uri)) return Navigation::show;
    // Frames the interface makes for itself (a document written into an empty frame) start
    // blank; the content policy keeps every other frame source out.
    if (uri == "about:blank" || uri == "about:srcdoc") return Navigation::show;
    const std::string scheme = scheme_of(uri);
    // Past the scheme there must be a host: "http:" alone or "http:/x" is nothing to open.
    if ((scheme == "http" || scheme == "https") && uri.substr(scheme.size()).starts_with("://") &&
        uri.size() > scheme.size() + 3)
        return Navigation::open_outside;
    return Navigation::refuse;
}

} // namespace lumra::platform
