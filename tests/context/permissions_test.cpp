/*
 * Tests who may call which command, and the permission catalogue that names those commands. The
 * admission tests put a command key, a window label, a webview label and a page origin to the
 * grant table and check the verdict, the grants returned and the refusal text. The catalogue tests
 * look up manifests, expand their sets into command keys, and check naming, counts and order. Two
 * helpers throw when a manifest or an expansion is missing, so a wrong key ends the test instead
 * of leading to a null dereference. The final test compares the two halves with each other.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/admission.h"
#include "context/grants.h"
#include "context/permissions.h"

namespace lumra::context {
namespace {

// Returns a reference into the catalogue, so callers can chain lookups on it. A key that is not
// there throws, which the test framework reports as a failure of the running test.
const PermissionManifest& manifest(std::string_view key) {
    const PermissionManifest* m = find_manifest(permission_catalogue(), key);
    if (m == nullptr) throw std::runtime_error("no manifest " + std::string(key));
    return *m;
}

// Expands a manifest's default set to command keys in the set's order. It dereferences default_set
// unchecked, so it relies on each manifest it is used with having one.
std::vector<std::string> expand_default(std::string_view key) {
    auto e = expand_set(permission_catalogue(), key, *manifest(key).default_set);
    if (!e) throw std::runtime_error(e.error());
    // EXPECT and not ASSERT, since a failing ASSERT returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_TRUE(e->denied.empty()) << key;
    return e->allowed;
}

// ---- Admission ----------------------------------------------------------------------------

struct AdmissionCase {
    std::string_view command;
    std::string_view window;
    std::string_view webview;
    PageOrigin origin;
    bool admitted;
};

constexpr PageOrigin kLocal = PageOrigin::local_page();
constexpr PageOrigin kRemote = PageOrigin::remote_page("https://example.com/index.html");

TEST(Admission, DecidesEachCallByKeyWindowAndOrigin) {
    const AdmissionCase cases[] = {
        // Granted keys, from each of the three windows.
        {"plugin:dialog|open", "main", "main", kLocal, true},
        {"plugin:window|title", "album-editor", "album-editor", kLocal, true},
        {"plugin:store|get_store", "cover-editor", "cover-editor", kLocal, true},
        {"plugin:app|toolkit_version", "main", "main", kLocal, true},
        {"plugin:event|emit", "album-editor", "album-editor", kLocal, true},
        {"plugin:window|is_visible", "cover-editor", "cover-editor", kLocal, true},
        {"plugin:clipboard-manager|write_text", "main", "main", kLocal, true},
        // Only the window's label decides: any webview inside "cover-editor" is admitted.
        {"plugin:path|join", "cover-editor", "some-inner-view", kLocal, true},
        // A webview called "main" inside another window is not "main".
        {"plugin:path|join", "settings", "main", kLocal, false},
        // Labels match exactly and by case.
        {"plugin:dialog|open", "Main", "Main", kLocal, false},
        {"plugin:dialog|open", "main2", "main2", kLocal, false},
        {"plugin:dialog|open", "settings", "settings", kLocal, false},
        {"plugin:dialog|open", "", "", kLocal, false},
        {"plugin:dialog|open", "mai", "mai", kLocal, false},
        // Keys match exactly.
        {"plugin:window|titl", "main", "main", kLocal, false},
        {"plugin:window|titlex", "main", "main", kLocal, false},
        {"plugin:window|Title", "main", "main", kLocal, false},
        {"plugin:core:window|title", "main", "main", kLocal, false},
        {"plugin:", "main", "main", kLocal, false},
        {"plugin:window|", "main", "main", kLocal, false},
        // A granted key from a page that is not ours.
        {"plugin:dialog|open", "main", "main", kRemote, false},
        {"plugin:event|listen", "album-editor", "album-editor", kRemote, false},
        // The application's own commands: any window of a local page, no remote page.
        {"card_import_scan", "main", "main", kLocal, true},
        {"card_import_scan", "settings", "settings", kLocal, true},
        {"card_import_scan", "main", "main", kRemote, false},
        {"card_import_scan", "settings", "settings", kRemote, false},
    };
    // The trace names the command, window and origin, because many rows share a command and differ
    // only in where the call comes from.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.window) +
                     (c.origin.local ? " (local)" : " (remote)"));
        const auto answer = admit_command(c.command, c.window, c.webview, c.origin);
        EXPECT_EQ(answer.has_value(), c.admitted);
        if (!answer) {
            // The exact wording is fixed here, with the command as it was passed. Neither the
            // window nor the origin appears in it, so a refusal does not tell which of the three
            // failed.
            EXPECT_EQ(answer.error(), "Command " + std::string(c.command) + " not allowed by ACL");
        }
    }
}

TEST(Admission, KeysLeftOutOfTheTableAreRefusedFromEveryWindow) {
    // Some of these are members of a default set, such as "plugin:dialog|save" and
    // "plugin:process|exit". Being in a default set is therefore not enough: only a key in the
    // grant table is admitted.
    const std::string_view left_out[] = {
        "plugin:dialog|save",
        "plugin:shell|execute",
        "plugin:shell|spawn",
        "plugin:process|exit",
        "plugin:window|minimize",
        "plugin:window|set_title",
        "plugin:window|set_size",
        "plugin:webview|print",
        "plugin:clipboard-manager|read_text",
        "plugin:deep-link|register",
        "plugin:app|app_hide",
        "plugin:window-state|filename",
        "plugin:window-state|restore_state",
        "plugin:window-state|save_window_state",
    };
    for (const auto key : left_out) {
        for (const auto window : {"main", "album-editor", "cover-editor"}) {
            const auto answer = admit_command(key, window, window, kLocal);
            // ASSERT, because error() may be read only when there is no value.
            ASSERT_FALSE(answer) << key << " from " << window;
            EXPECT_EQ(answer.error(), refusal_text(key));
        }
    }
}

TEST(Admission, EveryGrantedKeyIsAdmittedFromOurWindowsWithOneGrant) {
    const CommandGrantTable& table = command_grant_table();
    // The number is exact, so a key added to or taken from the table has to be counted again here
    // and in the last test of this file.
    EXPECT_EQ(table.allowed_commands.size(), 143U);
    EXPECT_TRUE(table.denied_commands.empty());
    EXPECT_TRUE(table.command_scopes.empty());
    EXPECT_TRUE(table.global_scopes.empty());
    // This flag being off is what lets an application command such as "card_import_scan" through
    // from a local page without a key of its own.
    EXPECT_FALSE(table.covers_application_commands);
    for (const auto& [key, grants] : table.allowed_commands) {
        for (const auto window : {"album-editor", "cover-editor", "main"}) {
            // The webview label "any" appears in no pattern. The grants list no webview patterns
            // at all, so admission rests on the window label alone.
            const auto answer = table.admit(key, window, "any", kLocal);
            ASSERT_TRUE(answer) << key << " from " << window;
            ASSERT_EQ(answer->size(), 1U);
            const CommandGrant& g = (*answer)[0];
            EXPECT_TRUE(g.origin.local);
            EXPECT_FALSE(g.scope_key);
            EXPECT_TRUE(g.webview_patterns.empty());
            // The middle pattern is not read directly, but it is covered: the first and last are
            // the literals "album-editor" and "main", so the admission from "cover-editor" can
            // only come from the second.
            ASSERT_EQ(g.window_patterns.size(), 3U);
            EXPECT_EQ(g.window_patterns[0].text(), "album-editor");
            EXPECT_EQ(g.window_patterns[2].text(), "main");
        }
        EXPECT_FALSE(table.admit(key, "main", "main", kRemote)) << key;
    }
}

// The table's rules beyond what the application's own table uses: remote grants, webview
// patterns, several grants per key, and a table that also covers the application's commands.
TEST(Admission, GrantsSelectByOriginThenWebviewThenWindow) {
    // Dereferences the compiled result without a check, so it may be given well-formed patterns
    // only.
    auto pattern = [](std::string_view text) { return *LabelPattern::compile(text); };
    // Nothing is set for the origin, so this grant also relies on a new grant being local by
    // default.
    CommandGrant local_main;
    local_main.window_patterns.push_back(pattern("main"));
    // Has a webview pattern but no window pattern, so the window label can never be what admits a
    // call through it.
    CommandGrant remote_preview;
    remote_preview.origin.local = false;
    remote_preview.origin.url_pattern = pattern("https://lumra.example/*");
    remote_preview.webview_patterns.push_back(pattern("preview-*"));
    // The key serves as a mark: the local grant has none, so the answers below show which of the
    // two grants was selected.
    remote_preview.scope_key = 7;
    CommandGrantTable table;
    table.allowed_commands.emplace("plugin:x|y", std::vector{local_main, remote_preview});
    table.covers_application_commands = true;

    const auto remote_ok = PageOrigin::remote_page("https://lumra.example/a/b");
    const auto remote_other = PageOrigin::remote_page("https://elsewhere.example/");

    // The star in the URL pattern runs across slashes, so it covers "a/b". The window "any"
    // matches nothing, and the webview "preview-1" alone is enough.
    auto ok = table.admit("plugin:x|y", "any", "preview-1", remote_ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 1U);
    EXPECT_EQ((*ok)[0].scope_key, 7U);

    // The answer holds just the grants that fit the call, not all those stored under the key: one
    // of the two comes back, without a scope key.
    ok = table.admit("plugin:x|y", "main", "main", kLocal);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 1U);
    EXPECT_FALSE((*ok)[0].scope_key);

    // The webview fits, but the URL lies outside the pattern, and the local grant does not apply
    // to a remote page.
    EXPECT_FALSE(table.admit("plugin:x|y", "any", "preview-1", remote_other));
    EXPECT_FALSE(table.admit("plugin:x|y", "any", "preview-1", kLocal)); // remote grant only
    // Each grant fails on a different point: the local one fits the window but not the origin, and
    // the remote one fits the origin but not the webview, as "main" is no "preview-*".
    EXPECT_FALSE(table.admit("plugin:x|y", "main", "main", remote_ok));
    // With the flag set, an application command needs a key like any other.
    EXPECT_FALSE(table.admit("card_import_scan", "main", "main", kLocal));
}

// ---- Catalogue ----------------------------------------------------------------------------

TEST(Catalogue, HoldsNineteenManifestsInKeyOrder) {
    // Comparing the keys as a list checks order as well as content. "core" comes before
    // "core:app", since a shorter key sorts ahead of those it begins.
    std::vector<std::string> keys;
    for (const auto& [key, m] : permission_catalogue())
        keys.push_back(key);
    const std::vector<std::string> expected = {"clipboard-manager",
                                               "core",
                                               "core:app",
                                               "core:event",
                                               "core:image",
                                               "core:menu",
                                               "core:path",
                                               "core:resources",
                                               "core:tray",
                                               "core:webview",
                                               "core:window",
                                               "deep-link",
                                               "dialog",
                                               "notification",
                                               "process",
                                               "shell",
                                               "store",
                                               "updater",
                                               "window-state"};
    EXPECT_EQ(keys, expected);

    // Near misses: a trailing colon or space, another case, an underscore for a hyphen, a mere
    // beginning of a key, and no key at all.
    for (const auto key : {"core:", "Core:app", "dialog ", "Dialog", "clipboard", "deep_link",
                           "window_state", "Store", ""}) {
        EXPECT_EQ(find_manifest(permission_catalogue(), key), nullptr) << key;
    }
}

TEST(Catalogue, EveryManifestFollowsTheAllowDenyRule) {
    // The counts are even because every command has one allow and one deny permission: the 16 of
    // "core:path" are eight commands. "core" has none of its own.
    const std::pair<std::string_view, std::size_t> permission_counts[] = {{"clipboard-manager", 12},
                                                                          {"core", 0},
                                                                          {"core:app", 30},
                                                                          {"core:event", 8},
                                                                          {"core:image", 10},
                                                                          {"core:menu", 44},
                                                                          {"core:path", 16},
                                                                          {"core:resources", 2},
                                                                          {"core:tray", 24},
                                                                          {"core:webview", 36},
                                                                          {"core:window", 156},
                                                                          {"deep-link", 8},
                                                                          {"dialog", 10},
                                                                          {"notification", 32},
                                                                          {"process", 4},
                                                                          {"shell", 10},
                                                                          {"store", 28},
                                                                          {"updater", 8},
                                                                          {"window-state", 6}};
    std::size_t total = 0;
    for (const auto& [key, count] : permission_counts) {
        SCOPED_TRACE(key);
        const PermissionManifest& m = manifest(key);
        EXPECT_EQ(m.permissions.size(), count);
        EXPECT_TRUE(m.sets.empty());
        EXPECT_FALSE(m.global_scope_schema);
        total += m.permissions.size();

        // Set at the first deny identifier and never cleared, so an allow identifier later in the
        // walk is reported. Byte order gives this by itself, as "a" sorts before "d".
        bool seen_deny = false;
        for (const auto& [id, p] : m.permissions) {
            SCOPED_TRACE(id);
            EXPECT_EQ(p.identifier, id);
            // Identifiers are written with hyphens even where the command has underscores: the
            // command "emit_to" belongs to "allow-emit-to".
            EXPECT_EQ(id.find('_'), std::string::npos);
            EXPECT_FALSE(p.version || p.description || p.allowed_scope || p.denied_scope ||
                         p.platforms);
            const bool allow = id.starts_with("allow-");
            ASSERT_TRUE(allow || id.starts_with("deny-"));
            EXPECT_FALSE(allow && seen_deny) << "allow after deny";
            seen_deny = seen_deny || !allow;
            // The prefix decides which list must hold the single command; the opposite list must
            // be empty, so no permission both allows and denies.
            const auto& named = allow ? p.allowed_commands : p.denied_commands;
            const auto& other = allow ? p.denied_commands : p.allowed_commands;
            ASSERT_EQ(named.size(), 1U);
            EXPECT_TRUE(other.empty());
            // Builds the identifier again from the command it holds, which catches a permission
            // filed under the name of another command.
            EXPECT_EQ(id, allow ? allow_identifier(named[0]) : deny_identifier(named[0]));
            if (allow) {
                // An allow permission must have a deny twin in the same manifest that names the
                // same command. ASSERT guards the dereference that follows.
                const Permission* partner = m.find_permission(deny_identifier(named[0]));
                ASSERT_NE(partner, nullptr);
                EXPECT_EQ(partner->denied_commands, named);
            }
        }
    }
    // 444 permissions in pairs are 222 commands. The table above lists all nineteen manifests, so
    // the sum covers the whole catalogue.
    EXPECT_EQ(total, 444U);
}

TEST(Catalogue, DefaultSetsArePresentEmptyDescribedAndResolve) {
    for (const auto& [key, m] : permission_catalogue()) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(m.default_set);
        EXPECT_EQ(m.default_set->identifier, "default");
        EXPECT_TRUE(m.default_set->description.empty());
        // A default set only ever allows, which is why its expansion must leave the denied list
        // empty.
        for (const auto& member : m.default_set->members) {
            EXPECT_FALSE(member.starts_with("deny-")) << member;
        }
        const auto e = expand_set(permission_catalogue(), key, *m.default_set);
        ASSERT_TRUE(e) << e.error();
        EXPECT_TRUE(e->denied.empty());
        // Elsewhere each member yields one command, so the two sizes agree. The members of "core"
        // stand for the sets of its areas, so its total is given as a number.
        EXPECT_EQ(e->allowed.size(), key == "core" ? 92U : m.default_set->members.size());
    }
    // An empty default set is not a missing one: it is present and expands to no commands.
    EXPECT_TRUE(manifest("clipboard-manager").default_set->members.empty());
    EXPECT_EQ(manifest("core:window").default_set->members.size(), 28U);
    EXPECT_EQ(manifest("core").find_set("default"), nullptr); // the default set is apart
}

TEST(Catalogue, ExpansionsKeepTheSetsOwnOrder) {
    using V = std::vector<std::string>;
    // The results are lists, not sets, so order counts. "save" before "open" is not alphabetical
    // and shows that the expansion does not sort.
    EXPECT_EQ(expand_default("dialog"),
              (V{"plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message",
                 "plugin:dialog|save", "plugin:dialog|open"}));
    EXPECT_EQ(expand_default("updater"),
              (V{"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                 "plugin:updater|download_and_install"}));
    EXPECT_EQ(expand_default("core:event"), (V{"plugin:event|listen", "plugin:event|unlisten",
                                               "plugin:event|emit", "plugin:event|emit_to"}));
    EXPECT_EQ(expand_default("shell"), (V{"plugin:shell|open"}));
    EXPECT_TRUE(expand_default("clipboard-manager").empty());

    // "core" gathers the nine areas and nothing of the plug-ins.
    const auto core = expand_default("core");
    // The first and last entries show that the areas are joined in the order "core" names them,
    // starting with path and ending with tray, not in the key order of the catalogue.
    EXPECT_EQ(core.front(), "plugin:path|resolve_directory");
    EXPECT_EQ(core.back(), "plugin:tray|set_show_menu_on_left_click");
    for (const auto& key : core) {
        // The bar is part of the prefix, so the area name must match in full: "plugin:window|"
        // does not accept a key that begins "plugin:window-state|".
        const bool of_an_area = std::ranges::any_of(
            std::initializer_list<std::string_view>{"app", "event", "image", "menu", "path",
                                                    "resources", "tray", "webview", "window"},
            [&](std::string_view p) { return key.starts_with("plugin:" + std::string(p) + "|"); });
        EXPECT_TRUE(of_an_area) << key;
    }

    // A member naming something that is not there is an error, not a silent gap.
    const PermissionSet broken{
        .identifier = "x", .description = {}, .members = {"allow-version", "core:nowhere:default"}};
    // The first member resolves and the second does not, yet the whole expansion fails, so a
    // caller never gets a partial list that looks complete.
    EXPECT_FALSE(expand_set(permission_catalogue(), "core:app", broken));
    const PermissionSet kept_underscore{
        .identifier = "x", .description = {}, .members = {"allow-emit_to"}};
    // The command is spelled with an underscore but its identifier is not, so a member written in
    // the command's spelling finds nothing.
    EXPECT_FALSE(expand_set(permission_catalogue(), "core:event", kept_underscore));
}

TEST(Catalogue, LookupsAreExactAndPerManifest) {
    // The split is at the last colon, because a manifest key may contain one itself; splitting at
    // the first would give "core" and "path:default".
    const auto ref = parse_permission_reference("core:path:default");
    EXPECT_EQ(ref.manifest_key, "core:path");
    EXPECT_EQ(ref.identifier, "default");
    const auto local = parse_permission_reference("allow-version");
    // Without a colon the key is empty, and the identifier belongs to the manifest whose set is
    // being expanded, as with "allow-version" under "core:app" above.
    EXPECT_EQ(local.manifest_key, "");
    EXPECT_EQ(local.identifier, "allow-version");

    // A lookup stays within its own manifest: "core" does not search "core:app", although its
    // default set reaches that manifest's commands.
    EXPECT_EQ(manifest("core").find_permission("allow-version"), nullptr);
    ASSERT_NE(manifest("core:app").find_permission("allow-version"), nullptr);
    EXPECT_EQ(manifest("core:app").find_permission("allow-version")->allowed_commands,
              std::vector<std::string>{"version"});
    // The command name comes from shell_version_command() both times, so this check needs no
    // change if that name does.
    EXPECT_EQ(manifest("core:app")
                  .find_permission(allow_identifier(shell_version_command()))
                  ->allowed_commands,
              std::vector<std::string>{std::string(shell_version_command())});

    ASSERT_NE(manifest("core:event").find_permission("allow-emit-to"), nullptr);
    EXPECT_EQ(manifest("core:event").find_permission("allow-emit-to")->allowed_commands,
              std::vector<std::string>{"emit_to"});
    // No manifest may answer to the underscore spelling or to an identifier without its allow or
    // deny prefix.
    for (const auto& [key, m] : permission_catalogue()) {
        EXPECT_EQ(m.find_permission("allow-emit_to"), nullptr) << key;
        EXPECT_EQ(m.find_permission("emit-to"), nullptr) << key;
    }
    // Shared identifiers are different permissions, told apart by the manifest.
    EXPECT_EQ(manifest("core:menu").find_permission("allow-set-icon")->allowed_commands[0],
              "set_icon");
    // Compares addresses, so it shows two separate objects even if their contents were equal.
    EXPECT_NE(manifest("core:menu").find_permission("allow-set-icon"),
              manifest("core:tray").find_permission("allow-set-icon"));
    // The key drops a leading "core:" but keeps any other manifest key whole, and the command
    // keeps its underscores: hyphens belong to identifiers only.
    EXPECT_EQ(command_key("core:window", "set_focus"), "plugin:window|set_focus");
    EXPECT_EQ(command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
}

TEST(Catalogue, PermissionMapsWalkInIdentifierByteOrder) {
    struct Position {
        std::string_view manifest;
        std::size_t index; // from 1
        std::string_view identifier;
    };
    // The rows sit where order is easiest to get wrong: at both ends, at the step from allow to
    // deny, such as 78 and 79 in "core:window", and where one identifier begins another, as
    // "allow-get" does "allow-get-store".
    const Position positions[] = {
        {"core:path", 1, "allow-basename"},
        {"core:path", 8, "allow-resolve-directory"},
        {"core:path", 9, "deny-basename"},
        {"core:path", 16, "deny-resolve-directory"},
        {"store", 4, "allow-get"},
        {"store", 5, "allow-get-store"},
        {"store", 15, "deny-clear"},
        {"store", 28, "deny-values"},
        {"core:webview", 18, "allow-webview-size"},
        {"core:webview", 19, "deny-clear-all-browsing-data"},
        {"core:window", 1, "allow-activity-name"},
        {"core:window", 78, "allow-unminimize"},
        {"core:window", 79, "deny-activity-name"},
        {"core:window", 156, "deny-unminimize"},
        {"updater", 3, "allow-download-and-install"},
        {"updater", 4, "allow-install"},
        {"clipboard-manager", 1, "allow-clear"},
        {"clipboard-manager", 12, "deny-write-text"},
    };
    for (const auto& p : positions) {
        const auto& perms = manifest(p.manifest).permissions;
        // Keeps std::next from running past the end, which would be undefined behaviour. Positions
        // count from 1, so index 8 takes seven steps from the first entry.
        ASSERT_LE(p.index, perms.size()) << p.manifest;
        EXPECT_EQ(std::next(perms.begin(), static_cast<long>(p.index - 1))->first, p.identifier)
            << p.manifest << " #" << p.index;
    }
}

// The table's keys are written apart from the default sets; this ties the two lists together
// so that a slip in either shows.
TEST(Catalogue, GrantedKeysAreTheDefaultSetsWithTheirExceptions) {
    std::set<std::string> expected;
    // Three manifests are left out: "core" would only repeat its areas, the default set of
    // "clipboard-manager" is empty, and the "window-state" commands are not granted.
    for (const auto key :
         {"core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources",
          "core:tray", "core:webview", "core:window", "deep-link", "notification", "shell", "store",
          "updater", "dialog", "process"}) {
        // The list is a temporary that lives until the loop ends, so its strings can be moved into
        // the set instead of copied.
        for (auto& k : expand_default(key))
            expected.insert(std::move(k));
    }
    for (const auto extra :
         {"plugin:webview|create_webview_window", "plugin:window|close", "plugin:window|create",
          "plugin:window|destroy", "plugin:window|hide", "plugin:window|set_badge_count",
          "plugin:window|set_focus", "plugin:window|show", "plugin:window|start_dragging",
          "plugin:clipboard-manager|write_text"}) {
        // insert reports false for a key already there, so an extra that later joins a default set
        // has to be taken off this list.
        EXPECT_TRUE(expected.insert(extra).second) << extra << " is already a default";
    }
    for (const auto removed : {"plugin:dialog|save", "plugin:process|exit"}) {
        // erase returns how many keys it removed, so an exception that no longer removes anything
        // is reported too.
        EXPECT_EQ(expected.erase(removed), 1U) << removed << " is not a default";
    }

    std::set<std::string> granted;
    for (const auto& [key, grants] : command_grant_table().allowed_commands)
        granted.insert(key);
    EXPECT_EQ(granted, expected);
    // The default sets give 135 different keys; ten extras and two removals make 143, the same
    // count the admission test expects.
    EXPECT_EQ(granted.size(), 143U);
}

} // namespace
} // namespace lumra::context
