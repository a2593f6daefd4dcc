// The permission catalogue: for each command group of the desktop shell and each of its
// plug-ins, the permissions that allow or deny its commands and the default set. Built once
// from tables fixed at build time, then only read, from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace lumra::context {

// A scope entry; it converts one to one into JSON. No permission of this program has one.
using ScopeValue = core::json::Value;

struct Permission {
    std::string identifier;
    std::optional<std::uint64_t> version; // never 0 when present
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<ScopeValue>> allowed_scope;
    std::optional<std::vector<ScopeValue>> denied_scope;
    std::optional<std::vector<std::string>> platforms; // absent: every platform
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    // Identifiers of the same manifest ("allow-version") or "manifest-key:identifier"
    // ("core:path:default"), in the set's own order.
    std::vector<std::string> members;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> sets;
    std::optional<ScopeValue> global_scope_schema;

    const Permission* find_permission(std::string_view identifier) const;
    const PermissionSet* find_set(std::string_view identifier) const;
};

// Manifest keys: "core:<area>" for an area of the shell, the plug-in's name for a plug-in,
// and "core" for the set that gathers the default sets of all the areas.
using PermissionCatalogue = std::map<std::string, PermissionManifest, std::less<>>;

PermissionCatalogue build_permission_catalogue();

// The program's one catalogue, built on first use.
const PermissionCatalogue& permission_catalogue();

const PermissionManifest* find_manifest(const PermissionCatalogue& catalogue, std::string_view key);

// "allow-" / "deny-" and the command name with its underscores turned into hyphens.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// "plugin:", the manifest key without a leading "core:", "|" and the command name.
std::string command_key(std::string_view manifest_key, std::string_view command);

// The name of the command that answers the desktop shell's own version.
std::string_view shell_version_command();

// A set member split at its last colon; a member without one belongs to the set's manifest,
// and `manifest_key` is then empty.
struct PermissionReference {
    std::string_view manifest_key;
    std::string_view identifier;
};
PermissionReference parse_permission_reference(std::string_view member);

// What a set stands for, as command keys, each once, in the order the members give them.
struct SetExpansion {
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
};

// Expands `set` of the manifest `manifest_key`, following members that name sets; a member
// that names nothing in the catalogue is an error naming it.
std::expected<SetExpansion, std::string> expand_set(const PermissionCatalogue& catalogue,
                                                    std::string_view manifest_key,
                                                    const PermissionSet& set);

} // namespace lumra::context
