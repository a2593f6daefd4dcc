/*
 * Checks the settings built into the app and the parsers that read window definitions, versions
 * and addresses. The parsers return either a value or an error text, so a test asserts the result
 * before it reads through it. Window definitions start from the defaults and take over what the
 * JSON names; those requested by the interface must also have a free label and lose some fields.
 * The settings tests compare finished values, and the updater key is decoded down to its raw
 * bytes.
 */
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "context/app_config.h"

using namespace lumra::context;

namespace lumra::context {
// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of the
// type. A failed comparison then prints the version text.
void PrintTo(const SemVer& v, std::ostream* os) { *os << v.to_string(); }
}  // namespace lumra::context

namespace {

// EVP_DecodeBlock writes three bytes for each four characters and counts padding as zero bytes, so
// one byte is dropped per trailing equals sign. For example \"TQ==\" decodes to three bytes, and
// removing two leaves \"M\".
std::string base64_decode(std::string_view text) {
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // Malformed input gives an empty string, which the callers' checks on length and prefix then
    // turn into a test failure.
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n));
    while (text.ends_with('=')) {
        text.remove_suffix(1);
        out.pop_back();
    }
    return out;
}

}  // namespace

TEST(MainWindow, DiffersFromTheDefaultsInExactlyTheListedFields) {
    // This starts from the defaults and sets only the fields in which the main window differs. The
    // comparison covers the whole definition, so another changed setting fails the test until it
    // is listed here.
    WindowDefinition expected;
    expected.title = "Lumra";
    expected.width = 1100;
    expected.height = 720;
    expected.min_width = 720;
    expected.min_height = 480;
    expected.transparent = true;
    expected.maximized = true;
    expected.hidden_title = true;
    expected.title_bar_style = TitleBarStyle::Overlay;
    const auto main = main_window_definition();
    EXPECT_EQ(main, expected);
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, (WindowUrl{WindowUrl::Kind::App, "index.html"}));
    EXPECT_TRUE(main.decorations && main.resizable && main.create);
    EXPECT_FALSE(main.x || main.y || main.max_width || main.max_height);
}

TEST(WindowDefinitionJson, EmptyObjectGivesTheDefaults) {
    // No key is required, not even the label. A definition without one is called \"main\", the
    // same label the app's own window uses.
    auto w = parse_window_definition("{}");
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(*w, WindowDefinition{});
    EXPECT_EQ(w->label, "main");
    EXPECT_EQ(w->url.text, "index.html");
    EXPECT_EQ(w->width, 800);
    EXPECT_EQ(w->height, 600);
    EXPECT_TRUE(w->visible && w->decorations && w->resizable && w->focus);
    EXPECT_FALSE(w->min_width || w->min_height || w->max_width || w->max_height);
    EXPECT_EQ(w->title_bar_style, TitleBarStyle::Visible);
}

TEST(WindowDefinitionJson, ReadsFieldsAndKeepsDefaultsForTheRest) {
    // Each row keeps its check next to its JSON. The lambdas capture nothing, which lets them
    // convert to a plain function pointer.
    struct Case {
        const char* json;
        void (*check)(const WindowDefinition&);
    };
    const Case cases[] = {
        {R"({"label":"cover-editor","url":"cover.html","width":640.5,"title":"Cover"})",
         [](const WindowDefinition& w) {
             EXPECT_EQ(w.label, "cover-editor");
             EXPECT_EQ(w.url, (WindowUrl{WindowUrl::Kind::App, "cover.html"}));
             // Sizes are read as fractional numbers, so the half is kept and not rounded. The
             // height, which the JSON leaves out, stays at its default of 600.
             EXPECT_EQ(w.width, 640.5);
             EXPECT_EQ(w.height, 600);
             EXPECT_EQ(w.title, "Cover");
         }},
        {R"({"url":"https://example.com/help"})",
         [](const WindowDefinition& w) { EXPECT_EQ(w.url.kind, WindowUrl::Kind::External); }},
        {R"({"minWidth":null,"x":10,"y":-4,"devtools":true,"parent":"main"})",
         [](const WindowDefinition& w) {
             // Null leaves an optional number unset. That does not hold for each field: a null
             // title is refused in the test of bad values.
             EXPECT_FALSE(w.min_width);
             EXPECT_EQ(w.x, 10);
             EXPECT_EQ(w.y, -4);
             EXPECT_EQ(w.devtools, true);
             EXPECT_EQ(w.parent, "main");
         }},
        // Keys are matched exactly: other spellings are unknown keys, and unknown keys are
        // skipped.
        {R"({"Width":5,"minwidth":5,"LABEL":"x","someFutureKey":{"a":[1,2]}})",
         [](const WindowDefinition& w) { EXPECT_EQ(w, WindowDefinition{}); }},
        {R"({"titleBarStyle":"OverLay"})",
         [](const WindowDefinition& w) { EXPECT_EQ(w.title_bar_style, TitleBarStyle::Overlay); }},
        {R"({"titleBarStyle":"TRANSPARENT"})",
         [](const WindowDefinition& w) {
             // Title bar styles are matched without regard to letter case, and an unknown one such
             // as \"hidden\" falls back to the visible style. Themes are stricter: \"Dark\" with a
             // capital is an error.
             EXPECT_EQ(w.title_bar_style, TitleBarStyle::Transparent);
         }},
        {R"({"titleBarStyle":"hidden"})",
         [](const WindowDefinition& w) { EXPECT_EQ(w.title_bar_style, TitleBarStyle::Visible); }},
        {R"({"theme":"dark","scrollBarStyle":"fluentOverlay","backgroundThrottling":"suspend"})",
         [](const WindowDefinition& w) {
             EXPECT_EQ(w.theme, Theme::Dark);
             EXPECT_EQ(w.scroll_bar_style, ScrollBarStyle::FluentOverlay);
             EXPECT_EQ(w.background_throttling, BackgroundThrottling::Suspend);
         }},
        {R"({"backgroundColor":[1,2,3],"windowEffects":{"effects":["blur"],"color":"#0a0B0c80"}})",
         [](const WindowDefinition& w) {
             // A colour given as three numbers is opaque, so the fourth component becomes 255.
             EXPECT_EQ(w.background_color, (Rgba{1, 2, 3, 255}));
             // An ASSERT here returns only from the lambda. It protects the reads below, while the
             // loop goes on with the next row.
             ASSERT_TRUE(w.window_effects);
             EXPECT_EQ(w.window_effects->effects, std::vector<std::string>{"blur"});
             // The hex form takes digits of either case and may carry alpha: 0a, 0B, 0c and 80 are
             // 10, 11, 12 and 128.
             EXPECT_EQ(w.window_effects->color, (Rgba{10, 11, 12, 128}));
         }},
        {R"({"preventOverflow":{"width":8,"height":9},"trafficLightPosition":{"x":1,"y":2}})",
         [](const WindowDefinition& w) {
             ASSERT_TRUE(w.prevent_overflow);
             // The setting takes either an object with a size or a plain boolean, so the expected
             // value is wrapped in the type that can hold both.
             EXPECT_EQ(*w.prevent_overflow, PreventOverflow(LogicalSize{8, 9}));
             EXPECT_EQ(w.traffic_light_position, (LogicalPosition{1, 2}));
         }},
        {R"({"preventOverflow":true,"dataStoreIdentifier":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]})",
         [](const WindowDefinition& w) {
             // The star matters here: the field itself is optional, and the value inside it is
             // what must equal true.
             EXPECT_EQ(*w.prevent_overflow, PreventOverflow(true));
             ASSERT_TRUE(w.data_store_identifier);
             // The identifier has 16 bytes, so index 15 is the last, and 255 is the largest value
             // a byte can take.
             EXPECT_EQ((*w.data_store_identifier)[15], 255);
         }},
    };
    for (const auto& c : cases) {
        // The trace adds the JSON text to failures, including those raised inside the lambdas,
        // which do not know their row.
        SCOPED_TRACE(c.json);
        auto w = parse_window_definition(c.json);
        ASSERT_TRUE(w) << w.error();
        c.check(*w);
    }
}

TEST(WindowDefinitionJson, RefusesWrongTypesDuplicatesAndBadValues) {
    // The second text is a part that the error message must contain, either the field or the
    // reason. Values are not converted, so \"800\" is no number and 1 is no boolean. Limits are
    // tested close by: 256 is one more than a byte holds. Repeated keys are also caught inside
    // nested objects.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"width":"800"})", "`width`"},
        {R"({"resizable":1})", "expected a boolean"},
        {R"({"title":null})", "`title`"},
        {R"({"label":7})", "expected a string"},
        {R"({"titleBarStyle":2})", "`titleBarStyle`"},
        {R"({"theme":"Dark"})", "unknown variant `Dark`"},
        {R"({"scrollBarStyle":"overlay"})", "`scrollBarStyle`"},
        {R"({"backgroundColor":[1,2]})", "`backgroundColor`"},
        {R"({"backgroundColor":[1,2,256]})", "`backgroundColor`"},
        {R"({"backgroundColor":"#12345"})", "expected a colour"},
        {R"({"dataStoreIdentifier":[1,2,3]})", "16 bytes"},
        {R"({"preventOverflow":{"width":1}})", "missing field `height`"},
        {R"({"windowEffects":{"radius":"big"}})", "`radius`"},
        {R"({"label":"a","width":1,"label":"b"})", "duplicate field `label`"},
        {R"({"windowEffects":{"effects":[],"effects":["x"]}})", "duplicate field `effects`"},
        {R"([1,2])", "expected a window definition"},
        {R"({"label":)", "not valid JSON"},
    };
    for (const auto& [json, reason] : cases) {
        SCOPED_TRACE(json);
        auto w = parse_window_definition(json);
        ASSERT_FALSE(w);
        EXPECT_NE(w.error().find(reason), std::string::npos) << w.error();
    }
    // The same key in two different objects is no duplicate.
    EXPECT_TRUE(parse_window_definition(
        R"({"preventOverflow":{"width":1,"height":2},"windowEffects":{"effects":[],"color":[1,2,3]},"width":3})"));
}

// The repeated-key scan runs on the main thread, so a definition with very many keys must
// stay cheap: a scan that compares every key with every other takes minutes here.
TEST(WindowDefinitionJson, ManyKeysAreScannedInLinearTime) {
    // Comparing each key with every other would take about 20 billion comparisons for 200,000
    // keys.
    constexpr int kKeys = 200'000;
    // The object is left open so that the same text can be ended in two ways: with a brace as a
    // valid definition, or with a repeated key first.
    std::string json = R"({"label":"many")";
    for (int i = 0; i < kKeys; ++i)
        json += ",\"k" + std::to_string(i) + "\":0";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(parse_window_definition(json + "}"));
    // The repeat comes last and its partner is the first of the generated keys, so the scan has to
    // remember the whole list to find it. These keys are unknown to the parser, yet a repeat among
    // them is still refused.
    auto dup = parse_window_definition(json + R"(,"k0":1})");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), "duplicate field `k0`");
    // The limit covers both parses and the building of their texts. It is wide enough for slow
    // machines and only tells linear from quadratic growth.
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(WindowDefinitionJson, InterfaceRequestsAreCheckedAndLoseTheProcessWideFields) {
    const std::vector<std::string> open = {"main", "cover-editor"};
    // The list holds the labels already in use, and a request for one of them is refused with a
    // message that names it.
    auto dup = window_definition_from_interface(R"({"label":"cover-editor"})", open);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), "a window with the label `cover-editor` already exists");

    auto w = window_definition_from_interface(
        R"({"label":"album-editor","additionalBrowserArgs":"--no-sandbox",)"
        R"("proxyUrl":"http://evil.example:8080","dataDirectory":"/tmp/x","title":"Album"})",
        open);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->label, "album-editor");
    EXPECT_EQ(w->title, "Album");
    // The request named these three fields, but it still succeeds; they are cleared from the
    // result and the others are kept.
    EXPECT_FALSE(w->additional_browser_args);
    EXPECT_FALSE(w->proxy_url);
    EXPECT_FALSE(w->data_directory);

    // A field that would be cleared anyway is still checked for its type, so a number as proxy
    // address fails the request.
    EXPECT_FALSE(window_definition_from_interface(R"({"label":"x","proxyUrl":5})", open));
    EXPECT_FALSE(window_definition_from_interface(R"({"label":"x","label":"y"})", open));
}

TEST(SemVer, ComparesNumericallyAndByPrereleaseRules) {
    // Each version is older than the next.
    const char* ascending[] = {
        "0.5.8",         "0.5.70",       "0.5.71",       "0.9.0",        "0.10.0",
        "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",        "2.0.0",        "10.0.0",
    };
    // Comparing neighbours covers the list. Text order would get several pairs wrong, such as
    // 0.5.8 before 0.5.70 and beta.2 before beta.11. A prerelease comes before its release, a
    // shorter one before its extension, and a numeric part before a word, as in alpha.1 before
    // alpha.beta.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_semver(ascending[i]);
        auto b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
        EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(*b, *a);
    }
    auto v = parse_semver("0.5.70");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 0u);
    EXPECT_EQ(v->minor, 5u);
    EXPECT_EQ(v->patch, 70u);
    EXPECT_EQ(v->to_string(), "0.5.70");
    auto full = parse_semver("1.2.3-rc.1+build.5");
    ASSERT_TRUE(full);
    // The stored parts lack their leading hyphen and plus sign, which to_string puts back.
    EXPECT_EQ(full->pre, "rc.1");
    EXPECT_EQ(full->build, "build.5");
    EXPECT_EQ(full->to_string(), "1.2.3-rc.1+build.5");
}

TEST(SemVer, RefusesMalformedText) {
    // The list covers too few and too many numbers, leading zeros in the version and in a numeric
    // prerelease part, empty parts, a prefix or blank in front, and a number too large to hold.
    for (const char* bad : {"", "0.5", "0.5.70.1", "01.2.3", "1.02.3", "1.2.x", "1.2.3-",
                            "1.2.3-01", "1.2.3+", "1.2.3-a..b", "v1.2.3", " 1.2.3",
                            "1.2.99999999999999999999"}) {
        EXPECT_FALSE(parse_semver(bad)) << "`" << bad << "`";
    }
}

TEST(AppConfig, CarriesTheIdentitySecurityBuildAndBundleSettings) {
    // The build settings take a parsed address, so a mistake in the constant is reported here with
    // its reason.
    auto url = parse_url(kDevUrl);
    ASSERT_TRUE(url) << url.error();
    const auto c = app_config(build_settings(*url));
    EXPECT_EQ(c.product_name, "Lumra");
    EXPECT_EQ(c.version, "0.5.70");
    EXPECT_EQ(c.identifier, "com.lumra.desktop");
    ASSERT_EQ(c.app.windows.size(), 1u);
    EXPECT_EQ(c.app.windows[0].label, "main");
    EXPECT_TRUE(c.app.with_global_script_interface);
    EXPECT_EQ(c.build.frontend_dist, "../dist");
    EXPECT_EQ(c.build.dev_url.scheme, "http");
    EXPECT_EQ(c.build.dev_url.port, 1420);
    EXPECT_EQ(c.build.dev_url.path, "/");
    EXPECT_EQ(c.bundle.external_bin, std::vector<std::string>{"binaries/yt-dlp"});
    EXPECT_EQ(c.bundle.icons.front(), "icons/32x32.png");
    EXPECT_FALSE(c.bundle.windows.webview_fixed_runtime_path);
    // The three flags are added as 0 or 1. A sum of 1 means that exactly one is on, though not
    // which.
    EXPECT_EQ(c.bundle.active + c.bundle.create_updater_artifacts + c.bundle.use_local_tools_dir, 1);

    const auto& policy = c.app.security.content_policy;
    ASSERT_TRUE(policy);
    // The length stands in for the full policy text, so an edit that changes the length has to
    // update this number too.
    EXPECT_EQ(policy->size(), 190u);
    EXPECT_TRUE(policy->ends_with("'unsafe-inline'"));
    EXPECT_EQ(c.app.security.asset_protocol.scope, std::vector<std::string>{"**/*"});
    EXPECT_FALSE(c.app.security.completion_lock.all);
    EXPECT_FALSE(c.app.security.freeze_prototype);

    EXPECT_FALSE(parse_url("not a url"));
}

TEST(PluginSettings, HoldsTheThreePluginEntries) {
    const auto s = plugin_settings();
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(s.get("deep-link"), nlohmann::json::parse(R"({"desktop":{"schemes":["lumra"]}})"));
    EXPECT_EQ(s.get("shell"), nlohmann::json::parse(R"({"open":true})"));
    // A plugin without an entry gives JSON null and not an error.
    EXPECT_TRUE(s.get("dialog").is_null());
    EXPECT_TRUE(s.get("store").is_null());

    const auto& updater = s.get("updater");
    EXPECT_EQ(updater["active"], true);
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    const auto endpoint = updater["endpoints"][0].get<std::string>();
    EXPECT_EQ(endpoint.size(), 76u);
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/updater/latest.json"));
    // Without an opening brace the address has no placeholder to fill in.
    EXPECT_EQ(endpoint.find('{'), std::string::npos);

    // A minisign public key file: a comment line and the key line, whose bytes are "Ed", the
    // 8-byte key id and the 32-byte Ed25519 key.
    const auto pubkey = updater["pubkey"].get<std::string>();
    // The key is wrapped in Base64 twice: this outer layer holds the whole key file, and the
    // second line of that file is Base64 again. 152 characters decode to at most 114 bytes.
    EXPECT_EQ(pubkey.size(), 152u);
    const auto file = base64_decode(pubkey);
    ASSERT_TRUE(file.starts_with("untrusted comment: ")) << file;
    const auto nl = file.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string key_line = file.substr(nl + 1);
    ASSERT_TRUE(key_line.ends_with('\n'));
    // The line break is not part of the Base64 text. Without it, 42 bytes take 56 characters and
    // need no padding.
    key_line.pop_back();
    const auto key = base64_decode(key_line);
    EXPECT_EQ(key.size(), 42u);
    EXPECT_TRUE(key.starts_with("Ed"));
}

TEST(PluginSettings, ShellOpenPatternAdmitsWebAndMailAddressesOnly) {
    // regex_search accepts a match anywhere in the text, so it is up to the pattern to tie the
    // scheme to the start.
    const std::regex pattern{std::string(kShellOpenPattern)};
    for (const char* ok : {"https://lumra.example/help", "http://x.y", "mailto:me@example.com",
                           "tel:12345"})
        EXPECT_TRUE(std::regex_search(ok, pattern)) << ok;
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "/home/me/photo.jpg",
                                "ftp://example.com/x"})
        EXPECT_FALSE(std::regex_search(refused, pattern)) << refused;
}
