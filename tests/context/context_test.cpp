/*
 * Exercises the path from build inputs to a served page: completing a content policy, assembling
 * the application context, and serving interface files from it. The policy tests run pages and
 * hashes through complete_content_policy and compare the resulting text, picking out single
 * directives with a small splitter. The context tests check a finished record field by field, then
 * a bad input twice: once as a returned error and once as the exit of a forked child. The last
 * test joins both halves by serving files from a built context and looking for the page's hashes
 * in its policy.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/asset_pack.h"
#include "context/content_policy.h"

using namespace lumra::context;

namespace {

// Walks the policy from semicolon to semicolon and returns the first directive of that name,
// without its leading spaces. A policy that lacks the directive gives an empty string, so a
// comparison with the expected text fails plainly.
std::string directive(std::string_view policy, std::string_view name) {
    std::size_t at = 0;
    while (at < policy.size()) {
        auto end = policy.find(';', at);
        // The last directive has no semicolon after it, so it runs to the end of the text; the
        // step past it then ends the loop.
        if (end == std::string_view::npos) end = policy.size();
        auto part = policy.substr(at, end - at);
        while (part.starts_with(' ')) part.remove_prefix(1);
        // The name must be followed by a space or by nothing. Otherwise a search for "script-src"
        // would also accept "script-src-elem 'self'".
        if (part.starts_with(name) && (part.size() == name.size() || part[name.size()] == ' '))
            return std::string(part);
        at = end + 1;
    }
    return {};
}

// Two scripts and one style, so a nonce made for each marker can be told from one nonce shared by
// the whole page.
std::string marker_page() {
    return "<script nonce=\"" + std::string(kScriptNonceMarker) + "\">a()</script>" +
           "<script nonce=\"" + std::string(kScriptNonceMarker) + "\">b()</script>" +
           "<style nonce=\"" + std::string(kStyleNonceMarker) + "\">p{}</style>";
}

}  // namespace

TEST(ContentPolicy, CompletesScriptSourcesAndLeavesInlineStylesOn) {
    const std::string global = csp_hash_source("global()");
    const std::string page_hash = csp_hash_source("page()");
    const std::string style_hash = csp_hash_source("p{}");
    // The style hash is passed in on purpose: the checks below show that it reaches neither
    // script-src nor style-src.
    const CspHash hashes[] = {{CspHash::Kind::Script, global},
                              {CspHash::Kind::Script, page_hash},
                              {CspHash::Kind::Style, style_hash}};
    auto done = complete_content_policy(kContentPolicy, marker_page(), hashes);
    ASSERT_TRUE(done) << done.error();

    ASSERT_EQ(done->script_nonces.size(), 2u);
    ASSERT_EQ(done->style_nonces.size(), 1u);
    EXPECT_NE(done->script_nonces[0], done->script_nonces[1]);
    // Each nonce must also stand in the page as an attribute value, because a browser compares
    // that value with the one in the policy.
    for (const auto& n : done->script_nonces) {
        EXPECT_EQ(n.size(), 32u);
        EXPECT_NE(done->html.find("nonce=\"" + n + "\""), std::string::npos);
    }
    EXPECT_EQ(done->html.find("__LUMRA_"), std::string::npos);

    const auto& csp = done->content_security_policy;
    // The five directives stay exactly as they were; script-src is added after them.
    EXPECT_TRUE(csp.starts_with(std::string(kContentPolicy) + "; script-src ")) << csp;
    // Comparing the whole directive fixes the order too: 'self', then the nonces in the order of
    // script_nonces, then the script hashes in the order they were passed.
    EXPECT_EQ(directive(csp, "script-src"),
              "script-src 'self' 'nonce-" + done->script_nonces[0] + "' 'nonce-" +
                  done->script_nonces[1] + "' " + global + " " + page_hash);
    // A nonce or hash in style-src would switch its 'unsafe-inline' off.
    EXPECT_EQ(directive(csp, "style-src"), "style-src 'self' 'unsafe-inline'");
}

TEST(ContentPolicy, EachResponseGetsFreshNonces) {
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        auto done = complete_content_policy(kContentPolicy, marker_page(), {});
        ASSERT_TRUE(done);
        // insert reports false in its second field for a value already present, so a nonce
        // repeated within a page or between responses is named here.
        for (const auto& n : done->script_nonces) EXPECT_TRUE(seen.insert(n).second) << n;
    }
    // Four responses with two script nonces each make eight different values.
    EXPECT_EQ(seen.size(), 8u);
}

TEST(ContentPolicy, CompletionCases) {
    const std::string h = csp_hash_source("x()");
    const CspHash script_hash[] = {{CspHash::Kind::Script, h}};
    const CspHash style_hash[] = {{CspHash::Kind::Style, h}};
    struct Case {
        std::string_view policy;
        std::string html;
        // A span only borrows its elements, so the hash arrays are locals declared before the
        // table and live as long as it does.
        std::span<const CspHash> hashes;
        // The first member locks every directive and the second lists single names; the last two
        // rows reach the same unchanged policy by each way.
        PolicyCompletionLock lock;
        std::string want;  // "" : the policy unchanged
    };
    const Case cases[] = {
        // Nothing to add: the text comes back byte for byte.
        {kContentPolicy, "<p>plain</p>", {}, {}, ""},
        {"default-src 'self' ;  img-src  data:", "<p></p>", {}, {}, ""},
        // An existing script-src keeps its sources and gets 'self' once.
        {"default-src 'none'; script-src 'self' https://cdn.example", "", script_hash, {},
         "default-src 'none'; script-src 'self' https://cdn.example " + h},
        {"script-src https://cdn.example", "", script_hash, {},
         "script-src https://cdn.example 'self' " + h},
        // Style hashes go to a style-src without 'unsafe-inline', created when missing.
        {"default-src 'self'", "", style_hash, {}, "default-src 'self'; style-src 'self' " + h},
        {"style-src 'self'", "", style_hash, {}, "style-src 'self' " + h},
        {"style-src 'self' 'unsafe-inline'", "", style_hash, {}, ""},
        // A locked directive is left alone.
        {"default-src 'self'", "", script_hash, {true, {}}, ""},
        {"default-src 'self'", "", script_hash, {false, {"script-src"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.policy));
        auto done = complete_content_policy(c.policy, c.html, c.hashes, c.lock);
        ASSERT_TRUE(done);
        // An unchanged policy is compared with the input itself, so the uneven spacing around the
        // semicolon in the second row must survive.
        EXPECT_EQ(done->content_security_policy, c.want.empty() ? std::string(c.policy) : c.want);
        EXPECT_EQ(done->html, c.html);
    }
}

TEST(ApplicationContextBuild, AssemblesTheRecord) {
    PackedAssets packed;
    ASSERT_TRUE(add_file(packed, "/index.html",
                         std::vector<std::uint8_t>{'<', 'p', '>'}, 1));
    // Declared before the context, so it is destroyed after it and the table handed over below
    // stays valid for the whole test.
    PackedAssetTable store(std::move(packed));
    const std::string_view scripts[] = {"window.__bridge = {};", "window.__clipboard = {};"};
    const auto ctx = build_app_context({.assets = store.table(),
                                        .plugin_scripts = {scripts[0], scripts[1]}});

    EXPECT_EQ(ctx.config.product_name, "Lumra");
    EXPECT_EQ(ctx.config.version, "0.5.70");
    EXPECT_EQ(ctx.main_window(), main_window_definition());
    EXPECT_EQ(ctx.package.name, "Lumra");
    EXPECT_EQ(ctx.package.version, *parse_semver("0.5.70"));
    // Versions order by number, not by text: 8 is less than 70, although "0.5.8" sorts after
    // "0.5.70" as a string.
    EXPECT_LT(*parse_semver("0.5.8"), ctx.package.version);
    EXPECT_LT(ctx.package.version, *parse_semver("0.5.71"));
    EXPECT_EQ(ctx.package.authors, "you");
    EXPECT_EQ(ctx.package.description, "Lumra desktop app");
    EXPECT_EQ(ctx.package.crate_name, "lumra-desktop");
    EXPECT_FALSE(ctx.app_icon);
    EXPECT_FALSE(ctx.tray_icon);
    EXPECT_EQ(ctx.plugin_scripts.size(), 2u);
    ASSERT_TRUE(ctx.assets);
    EXPECT_EQ(ctx.assets->iterate().size(), 1u);
    ASSERT_TRUE(ctx.permissions && ctx.command_grants);
    EXPECT_EQ(ctx.permissions->size(), permission_catalogue().size());
    EXPECT_EQ(ctx.grant_table().allowed_commands.size(),
              command_grant_table().allowed_commands.size());

    ASSERT_TRUE(ctx.default_window_icon);
    const auto& icon = *ctx.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 by 32 pixels with four bytes each make 4096 bytes. This is an ASSERT because the loop
    // below indexes by that layout.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    std::set<std::uint32_t> colours;
    // Takes one pixel per step: the fourth byte is alpha and must be fully opaque, and the other
    // three are packed into one number, so that 1, 2, 3 becomes 0x010203.
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        EXPECT_EQ(icon.rgba[i + 3], 255) << i;
        colours.insert(icon.rgba[i] << 16 | icon.rgba[i + 1] << 8 | icon.rgba[i + 2]);
    }
    EXPECT_GE(colours.size(), 2u);  // a mark on a ground, not a flat square
}

TEST(ApplicationContextBuild, ParseFailuresNameTheBuilderPosition) {
    // One version lacks its third part and one URL never closes its IPv6 bracket.
    // assemble_app_context hands the failure back as a value, so these cases need no child
    // process.
    for (ContextInputs bad : {ContextInputs{.version_text = "0.5"},
                              ContextInputs{.dev_url = "http://[::1"}}) {
        auto r = assemble_app_context(std::move(bad));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("app_context.cpp:"), std::string::npos) << r.error();
    }
}

// A failure on the builder's thread ends the process with 101 after one line on stderr.
TEST(ApplicationContextBuild, FailureEndsTheProcessWithStatus101) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child's stderr becomes the pipe. Both original descriptors are closed afterwards, so
    // descriptor 2 is its only remaining hold on the pipe.
    if (child == 0) {
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        close(err[1]);
        (void)build_app_context({.version_text = "0.5.x"});
        // Reached only if the build returns, in which case status 0 fails the check for 101. _exit
        // skips the exit handlers and stream flushing that the child inherited from the test
        // runner.
        _exit(0);
    }
    // The parent must drop its own write end first: read reports the end of the data only when no
    // writer is left, so the loop below would otherwise never finish.
    close(err[1]);
    std::string output;
    char buf[512];
    // A read may return only part of the message, so pieces are collected until it gives 0 or an
    // error. Draining the pipe before waitpid also means the child cannot stay blocked on a full
    // pipe.
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_TRUE(output.starts_with("application context panicked during creation: ")) << output;
    EXPECT_NE(output.find("0.5.x"), std::string::npos) << output;
    // One newline in all, together with the check that the text ends in one, means exactly one
    // complete line.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_TRUE(output.ends_with("\n"));
}

TEST(ServeInterfaceFile, PagesCarryTheCompletedPolicyAndOtherFilesNone) {
    const auto ctx = build_app_context();
    // No asset has to exist under this route: the answer is the index page, and its path names the
    // file that was served, not the one requested.
    auto page = serve_interface_file(ctx, "/settings/profile", {});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->path, "/index.html");
    EXPECT_EQ(page->mime, "text/html");
    ASSERT_TRUE(page->content_security_policy);
    const auto script_src = directive(*page->content_security_policy, "script-src");
    for (const auto& h : ctx.assets->page_hashes("/index.html"))
        EXPECT_NE(script_src.find(h.source), std::string::npos) << script_src;
    EXPECT_TRUE(script_src.starts_with("script-src 'self'")) << script_src;

    // Files other than HTML must come back under their own path, which also shows that the
    // fallback to the index page did not step in for them.
    for (const auto& e : ctx.assets->iterate()) {
        if (mime_type_for(e.path) == "text/html") continue;
        auto file = serve_interface_file(ctx, e.path, {});
        ASSERT_TRUE(file) << e.path;
        EXPECT_EQ(file->path, e.path);
        EXPECT_FALSE(file->content_security_policy) << e.path;
    }
}
