/*
 * Decides whether a call to a command may go ahead. The table is built once from the built-in
 * window labels and keys; a call then looks up its exact name and tests that key's grants against
 * the page's origin and the two labels. Matching grants are returned as a bit mask over the key's
 * list, not as copies, so a result is valid only while the table lives unchanged. A refusal
 * travels as error text.
 */
#include "context/grants.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "context/permission_data.h"

namespace lumra::context {

namespace {

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    for (const auto& p : patterns) {
        if (p.matches(label)) return true;
    }
    return false;
}

std::expected<CommandGrant, std::string> local_grant_for_our_windows() {
    CommandGrant grant;
    for (const auto label : data::kGrantedWindows) {
        auto pattern = LabelPattern::compile(label);
        if (!pattern) return std::unexpected(pattern.error());
        grant.window_patterns.push_back(std::move(*pattern));
    }
    return grant;
}

} // namespace

bool CommandGrant::admits(std::string_view window_label, std::string_view webview_label,
                          PageOrigin page) const {
    if (origin.local != page.local) return false;
    // A remote grant without a URL pattern admits no page. For local grants the URL is not looked
    // at.
    if (!origin.local && !(origin.url_pattern && origin.url_pattern->matches(page.url))) {
        return false;
    }
    // One matching label is enough, and an empty list matches nothing. Grants made by
    // local_grant_for_our_windows() carry window patterns only, so the webview label plays no part
    // in them.
    return any_matches(webview_patterns, webview_label) ||
           any_matches(window_patterns, window_label);
}

std::size_t AdmittedGrants::size() const {
    return static_cast<std::size_t>(std::popcount(selected_));
}

// `i` must be below size(). For selected_ = 0b10110 and i = 1, one step clears the lowest bit and
// leaves 0b10100, whose lowest set bit is 2, so the result is grants_[2]. With no bit left,
// countr_zero would give 64.
const CommandGrant& AdmittedGrants::operator[](std::size_t i) const {
    std::uint64_t rest = selected_;
    for (; i > 0; --i)
        rest &= rest - 1; // drop the lowest i selected grants
    return grants_[static_cast<std::size_t>(std::countr_zero(rest))];
}

AdmittedGrants CommandGrantTable::admitting_grants(std::string_view name,
                                                   std::string_view window_label,
                                                   std::string_view webview_label,
                                                   PageOrigin page) const {
    const auto it = allowed_commands.find(name);
    if (it == allowed_commands.end()) return {};
    const std::vector<CommandGrant>& grants = it->second;
    std::uint64_t selected = 0;
    // The second bound keeps the shift below 64, where it would be undefined; grants beyond that
    // limit are not considered.
    for (std::size_t k = 0; k < grants.size() && k < kMaxGrantsPerKey; ++k) {
        if (grants[k].admits(window_label, webview_label, page)) selected |= std::uint64_t{1} << k;
    }
    return {grants, selected};
}

std::expected<AdmittedGrants, std::string> CommandGrantTable::admit(std::string_view name,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    PageOrigin page) const {
    // A local page calling an unprefixed command needs no grant unless the table covers
    // application commands. A remote page needs one for every command.
    const bool needs_grant =
        name.starts_with(data::kKeyPrefix) || !page.local || covers_application_commands;
    // Success with an empty selection means that no grant was required; a refusal is always the
    // error case.
    if (!needs_grant) return AdmittedGrants{};
    AdmittedGrants grants = admitting_grants(name, window_label, webview_label, page);
    if (grants.empty()) return std::unexpected(refusal_text(name));
    return grants;
}

std::expected<CommandGrantTable, std::string> build_command_grant_table() {
    auto grant = local_grant_for_our_windows();
    if (!grant) return std::unexpected(grant.error());
    CommandGrantTable table;
    for (const auto key : data::kGrantedKeys) {
        // Each key gets its own copy of the same grant, and emplace leaves the first entry in
        // place if a key is repeated.
        table.allowed_commands.emplace(std::string(key), std::vector<CommandGrant>{*grant});
    }
    return table;
}

const CommandGrantTable& command_grant_table() {
    // Initialising a local static is thread-safe, so simultaneous first calls still build one
    // table. It lives until the program exits, which keeps the views handed out by admit() valid.
    static const CommandGrantTable table = [] {
        auto built = build_command_grant_table();
        if (!built) {
            std::fprintf(stderr, "lumra: cannot build the command grant table: %s\n",
                         built.error().c_str());
            std::abort();
        }
        return std::move(*built);
    }();
    return table;
}

std::expected<void, std::string> admit_command(std::string_view command,
                                               std::string_view window_label,
                                               std::string_view webview_label, PageOrigin origin) {
    auto answer = command_grant_table().admit(command, window_label, webview_label, origin);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
}

std::string refusal_text(std::string_view command) {
    constexpr std::string_view kBefore = "Command ";
    constexpr std::string_view kAfter = " not allowed by ACL";
    std::string text;
    text.reserve(kBefore.size() + command.size() + kAfter.size());
    text += kBefore;
    text += command;
    text += kAfter;
    return text;
}

} // namespace lumra::context
