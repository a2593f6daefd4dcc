// The command grant table: which shell and plug-in commands, by command key, the windows of
// the interface may call, and from pages of which origin. Built once, then only read.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/admission.h"
#include "context/label_pattern.h"
#include "context/permissions.h"

namespace lumra::context {

struct GrantOrigin {
    bool local = true;
    std::optional<LabelPattern> url_pattern; // remote grants: the URLs they admit
};

struct CommandGrant {
    GrantOrigin origin;
    std::vector<LabelPattern> window_patterns;
    std::vector<LabelPattern> webview_patterns; // tried before the window patterns
    std::optional<std::uint64_t> scope_key;

    bool admits(std::string_view window_label, std::string_view webview_label,
                PageOrigin page) const;
};

// The grants of one key that admit a call: a view into the table, which outlives it.
class AdmittedGrants {
public:
    AdmittedGrants() = default;
    AdmittedGrants(std::span<const CommandGrant> grants, std::uint64_t selected)
        : grants_(grants), selected_(selected) {}

    bool empty() const { return selected_ == 0; }
    std::size_t size() const;
    // The i-th admitting grant, in the key's list order.
    const CommandGrant& operator[](std::size_t i) const;

private:
    std::span<const CommandGrant> grants_;
    std::uint64_t selected_ = 0; // bit k: grants_[k] admits
};

struct CommandGrantTable {
    // A key holds at most this many grants, so that a selection fits in one word.
    static constexpr std::size_t kMaxGrantsPerKey = 64;

    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
    std::map<std::uint64_t, ScopeValue> command_scopes;
    std::map<std::string, ScopeValue, std::less<>> global_scopes; // by plug-in name
    // Whether the application's own commands (names without "plugin:") need a grant too.
    bool covers_application_commands = false;

    // The grants of `name` that admit a call from this window, webview and page; empty when
    // the name has no key or no grant admits. Keys match exactly.
    AdmittedGrants admitting_grants(std::string_view name, std::string_view window_label,
                                    std::string_view webview_label, PageOrigin page) const;

    // The whole decision for one call, as admit_command() gives it.
    std::expected<AdmittedGrants, std::string> admit(std::string_view name,
                                                     std::string_view window_label,
                                                     std::string_view webview_label,
                                                     PageOrigin page) const;
};

// Makes the application's table. Fails only when a built-in pattern does not compile.
std::expected<CommandGrantTable, std::string> build_command_grant_table();

// The program's one table, built on first use; a pattern that fails to compile ends the
// program with the pattern's error.
const CommandGrantTable& command_grant_table();

} // namespace lumra::context
