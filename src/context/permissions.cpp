/*
 * Turns the fixed manifest tables into a catalogue of permissions and resolves a permission set
 * into the command keys it allows and denies. The catalogue gets one allow and one deny permission
 * per listed command, and both the tables and the set members reach them through the same
 * identifier helpers. A set is resolved by walking its members depth first, splitting each
 * reference, finding its manifest and collecting keys. Lookups return pointers into the catalogue,
 * so it must stay alive and unchanged while they are in use.
 */
#include "context/permissions.h"

#include <algorithm>
#include <utility>

#include "context/permission_data.h"

namespace lumra::context {

namespace {

// Only the command is converted; the prefix is copied as given. "allow-" with "get_name" gives
// "allow-get-name".
std::string hyphenated(std::string_view prefix, std::string_view command) {
    std::string id;
    id.reserve(prefix.size() + command.size());
    id += prefix;
    for (const char c : command)
        id += c == '_' ? '-' : c;
    return id;
}

Permission allowing(std::string_view command) {
    Permission p;
    p.identifier = allow_identifier(command);
    p.allowed_commands.emplace_back(command);
    return p;
}

Permission denying(std::string_view command) {
    Permission p;
    p.identifier = deny_identifier(command);
    p.denied_commands.emplace_back(command);
    return p;
}

// Fills the default set and the permissions only; `sets` stays empty. The default set lists the
// manifest's own commands first, then its references, and expansion keeps that order.
PermissionManifest make_manifest(const data::ManifestData& m) {
    PermissionManifest manifest;
    PermissionSet set{.identifier = "default", .description = {}, .members = {}};
    for (const auto c : m.default_commands)
        set.members.push_back(allow_identifier(c));
    for (const auto r : m.default_references)
        set.members.emplace_back(r);
    manifest.default_set = std::move(set);
    for (const auto c : m.commands) {
        auto allow = allowing(c);
        auto deny = denying(c);
        // The identifier is both the map key and a field of the value, so it is copied before the
        // permission is moved away.
        std::string allow_id = allow.identifier;
        std::string deny_id = deny.identifier;
        manifest.permissions.insert_or_assign(std::move(allow_id), std::move(allow));
        manifest.permissions.insert_or_assign(std::move(deny_id), std::move(deny));
    }
    return manifest;
}

// A linear search instead of a set type keeps the order in which keys were first met.
void append_once(std::vector<std::string>& list, std::string key) {
    if (std::ranges::find(list, key) == list.end()) list.push_back(std::move(key));
}

struct Expander {
    const PermissionCatalogue& catalogue;
    SetExpansion out;
    // Visited sets are known by address, not by name: "default" exists in many manifests.
    std::vector<std::pair<const PermissionManifest*, const PermissionSet*>> seen;

    // Adds the keys of `set` to `out`, calling itself for members that are sets. On an error `out`
    // may already hold keys from earlier members.
    std::expected<void, std::string> expand(std::string_view manifest_key,
                                            const PermissionManifest& manifest,
                                            const PermissionSet& set) {
        // A set reached twice, or through a cycle, adds nothing new the second time.
        const std::pair<const PermissionManifest*, const PermissionSet*> here{&manifest, &set};
        if (std::ranges::find(seen, here) != seen.end()) return {};
        // Recorded before the members are walked; otherwise a set that leads back to itself would
        // recurse without end.
        seen.push_back(here);

        for (const auto& member : set.members) {
            const auto ref = parse_permission_reference(member);
            // A member without a manifest key inherits the current one. Inside "core:path",
            // "allow-version" stays in "core:path", while "core:path:default" met elsewhere
            // switches to it.
            const std::string_view key = ref.manifest_key.empty() ? manifest_key : ref.manifest_key;
            const PermissionManifest* target =
                ref.manifest_key.empty() ? &manifest : find_manifest(catalogue, key);
            if (target == nullptr) {
                return std::unexpected("permission \"" + member + "\" names no manifest");
            }
            // Permissions are tried before sets, so a permission wins over a set of the same
            // identifier.
            if (const Permission* p = target->find_permission(ref.identifier)) {
                for (const auto& c : p->allowed_commands)
                    append_once(out.allowed, command_key(key, c));
                for (const auto& c : p->denied_commands)
                    append_once(out.denied, command_key(key, c));
                continue;
            }
            // The default set is held apart from `sets`, so its name is matched here; without one,
            // "default" is looked up like any other name.
            const PermissionSet* inner = ref.identifier == "default" && target->default_set
                                             ? &*target->default_set
                                             : target->find_set(ref.identifier);
            if (inner == nullptr) {
                return std::unexpected("permission \"" + member + "\" names no permission or set");
            }
            // The target's key is passed on, so that unqualified members of the inner set resolve
            // against their own manifest.
            if (auto r = expand(key, *target, *inner); !r) return r;
        }
        return {};
    }
};

} // namespace

const Permission* PermissionManifest::find_permission(std::string_view identifier) const {
    const auto it = permissions.find(identifier);
    return it == permissions.end() ? nullptr : &it->second;
}

const PermissionSet* PermissionManifest::find_set(std::string_view identifier) const {
    const auto it = sets.find(identifier);
    return it == sets.end() ? nullptr : &it->second;
}

PermissionCatalogue build_permission_catalogue() {
    PermissionCatalogue catalogue;
    for (const auto& m : data::kManifests) {
        catalogue.insert_or_assign(std::string(m.key), make_manifest(m));
    }
    return catalogue;
}

const PermissionCatalogue& permission_catalogue() {
    // Initialisation of a local static runs once even when several threads arrive together, and
    // later calls return the same object.
    static const PermissionCatalogue catalogue = build_permission_catalogue();
    return catalogue;
}

const PermissionManifest* find_manifest(const PermissionCatalogue& catalogue,
                                        std::string_view key) {
    const auto it = catalogue.find(key);
    return it == catalogue.end() ? nullptr : &it->second;
}

std::string allow_identifier(std::string_view command) {
    return hyphenated("allow-", command);
}

std::string deny_identifier(std::string_view command) {
    return hyphenated("deny-", command);
}

std::string command_key(std::string_view manifest_key, std::string_view command) {
    const std::string_view plugin = data::plugin_name(manifest_key);
    std::string key;
    key.reserve(data::kKeyPrefix.size() + plugin.size() + 1 + command.size());
    key += data::kKeyPrefix;
    key += plugin;
    key += '|';
    key += command;
    return key;
}

std::string_view shell_version_command() {
    return data::kShellVersionCommand;
}

PermissionReference parse_permission_reference(std::string_view member) {
    // The last colon is the separator because manifest keys may contain one: "core:path:default"
    // splits into "core:path" and "default". Both parts are views into `member`, which must
    // outlive them.
    const auto colon = member.rfind(':');
    if (colon == std::string_view::npos) return {.manifest_key = {}, .identifier = member};
    return {.manifest_key = member.substr(0, colon), .identifier = member.substr(colon + 1)};
}

std::expected<SetExpansion, std::string> expand_set(const PermissionCatalogue& catalogue,
                                                    std::string_view manifest_key,
                                                    const PermissionSet& set) {
    const PermissionManifest* manifest = find_manifest(catalogue, manifest_key);
    if (manifest == nullptr) {
        return std::unexpected("no permission manifest \"" + std::string(manifest_key) + "\"");
    }
    Expander e{.catalogue = catalogue, .out = {}, .seen = {}};
    if (auto r = e.expand(manifest_key, *manifest, set); !r) return std::unexpected(r.error());
    // `out` is a member, so it would be copied without the explicit move.
    return std::move(e.out);
}

} // namespace lumra::context
