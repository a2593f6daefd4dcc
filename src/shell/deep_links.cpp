/*
 * Finds links of one scheme among a start's arguments, keeps the latest list, and hands links to
 * the page as JSON. The list travels as the text from deep_link_announcement, which on_deep_link
 * passes on to the windows. The stored list sits behind one mutex, and setting it sends no event.
 */
#include "shell/deep_links.h"

#include <mutex>

#include "core/json.h"

namespace lumra::shell {

namespace {

std::mutex& current_mutex() {
    static std::mutex m;
    return m;
}
std::optional<std::vector<std::string>>& current() {
    static std::optional<std::vector<std::string>> links;
    return links;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_deep_link(std::string_view text) {
    // At least one character must follow the colon: "lumra:" (6 characters) is refused, "lumra:x"
    // (7) passes. The length test also keeps the index in range.
    if (text.size() <= kDeepLinkScheme.size() + 1 || text[kDeepLinkScheme.size()] != ':') return false;
    for (std::size_t i = 0; i < kDeepLinkScheme.size(); ++i)
        if (ascii_lower(text[i]) != kDeepLinkScheme[i]) return false;
    return true;
}

std::vector<std::string> deep_links_from_args(std::span<const std::string> args) {
    std::vector<std::string> out;
    for (const auto& a : args)
        if (is_deep_link(a)) out.push_back(a);
    return out;
}

std::vector<std::string> deep_links_from_argv(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr) args.emplace_back(argv[i]);
    return deep_links_from_args(args);
}

std::string deep_link_announcement(std::span<const std::string> urls) {
    return core::json::to_json(std::vector<std::string>(urls.begin(), urls.end()));
}

void set_current_deep_links(std::vector<std::string> urls) {
    std::lock_guard lock(current_mutex());
    current() = std::move(urls);
}

std::string current_deep_links_json() {
    std::lock_guard lock(current_mutex());
    if (!current() || current()->empty()) return "null";
    return deep_link_announcement(*current());
}

void on_deep_link(App& app, WindowControl& windows, std::string_view announcement) {
    if (!app.has_window(kMainWindow)) return;
    std::string payload;
    // Quotes text that is already JSON, so the page decodes a string first and then parses the
    // list inside it.
    core::json::append_quoted(payload, announcement);
    (void)emit_json(app, "deep-link", std::move(payload));
    reveal_main(windows);
}

}  // namespace lumra::shell
