#include "platform/services/shell_open.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "context/plugin_settings.h"
#include "core/errors.h"

extern char** environ;

namespace lumra::platform::services {

namespace {

// One code point at `at`, or -1 for an invalid sequence; `next` moves past it.
UChar32 code_point(std::string_view s, std::size_t at, std::size_t& next) {
    int32_t i = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    next = static_cast<std::size_t>(i);
    return c;
}

// A word character as the pattern's \w means it: Unicode letters, marks, decimal digits,
// connector punctuation and the joiners.
bool is_word(UChar32 c) {
    if (c < 0) return false;
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return true;
    switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION: return true;
    default: return false;
    }
}

// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ comes down to: one of the prefixes, a word
// character, and then one more character that is not a line feed. Only the start of the text
// is looked at, so the cost does not grow with its length.
bool builtin_admits(std::string_view url) {
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
        if (!url.starts_with(prefix)) continue;
        std::size_t next = 0;
        if (!is_word(code_point(url, prefix.size(), next))) continue;
        if (next >= url.size()) continue;
        std::size_t after = 0;
        const UChar32 c = code_point(url, next, after);
        if (c >= 0 && c != '\n') return true;
    }
    return false;
}

}  // namespace

OpenScope OpenScope::default_pattern() {
    OpenScope s;
    s.builtin_ = true;
    return s;
}

OpenScope OpenScope::none() { return {}; }

OpenScope OpenScope::from_settings(const core::json::Value& shell_settings) {
    if (!shell_settings.is_object()) return none();
    auto it = shell_settings.find("open");
    if (it == shell_settings.end()) return none();
    if (it->is_boolean()) return it->get<bool>() ? default_pattern() : none();
    // A pattern text of our own is the built-in one; any other is not something this matcher
    // reads, and opening stays off rather than guessing at it.
    if (it->is_string() && it->get_ref<const std::string&>() == context::kShellOpenPattern) return default_pattern();
    return none();
}

bool OpenScope::admits(std::string_view url) const { return builtin_ && builtin_admits(url); }

std::expected<void, std::string> open_url(const OpenScope& scope, std::string_view url,
                                          const std::vector<std::string>& opener) {
    if (!scope.admits(url) || opener.empty()) return std::unexpected(std::string(kOpenRefused));
    std::vector<std::string> args = opener;
    args.emplace_back(url);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return std::unexpected("Could not start " + opener.front() + ": " + core::system_error_text(rc));
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace lumra::platform::services
