// The command channel's decisions without a window: names from paths, origins, bodies,
// answers, and where each call goes.
#include "platform/desktop/channel.h"

#include <gtest/gtest.h>

#include "platform/desktop/bridge.h"
#include "platform/desktop/navigation.h"
#include "shell/dispatcher.h"
#include "shell/headless_app.h"

namespace lumra::platform {
namespace {

// Checks the channel's decision functions by calling them directly, with no page or window behind
// them. Tables of cases drive most tests, and the input is streamed into the failure message so
// that a bad row can be told from its neighbours. Functions that can refuse give back either a
// value or an error text, and several tests compare that text in full because it is what the
// caller gets. For routing, a helper passes one call through route_call with stub callbacks and
// records which of them were asked, so a test can check both the answer and what was left alone.
TEST(Channel, CommandNameComesFromThePercentEncodedPath) {
    struct Case {
        std::string_view path;
        std::optional<std::string_view> name;
    };
    const Case cases[] = {
        {"/__ipc/card_import_scan", "card_import_scan"},
        {"/__ipc/plugin%3Awindow%7Cshow", "plugin:window|show"},
        {"/__ipc/plugin:event|emit", "plugin:event|emit"},
        {"/__ipc/", std::nullopt},
        {"/__ipc/a%2Fb", std::nullopt},      // "/" is no command character
        {"/__ipc/a%20b", std::nullopt},
        {"/__ipc/x%", std::nullopt},         // truncated escape
        {"/__ipc/x%4", std::nullopt},
        {"/__ipc/x%zz", std::nullopt},
        {"/__ipc/%00", std::nullopt},
        {"/index.html", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = command_from_path(c.path);
        if (c.name) {
            ASSERT_TRUE(got) << c.path << ": " << got.error();
            EXPECT_EQ(*got, *c.name);
        } else {
            // The streamed text is evaluated only when the expectation fails, which is when got
            // does hold a value, so *got is never read from a refusal.
            EXPECT_FALSE(got) << c.path << " gave " << *got;
        }
    }
    // Every character here is allowed, so length alone causes the refusal. The test places the
    // limit below 129 but does not fix the exact figure.
    EXPECT_FALSE(command_from_path("/__ipc/" + std::string(129, 'a')));
}

// A refused name gets the same error text as a command that does not exist, built from the decoded
// name: "cancel_download%20" is reported as "cancel_download " with its trailing space.
TEST(Channel, MalformedNamesAreUnknownCommands) {
    struct Case {
        std::string path;
        std::string name;
    };
    const Case cases[] = {
        {"/__ipc/cancel_download%20", "cancel_download "},
        {"/__ipc/a%2Fb", "a/b"},
        {"/__ipc/plugin:app%7Cname%09", "plugin:app|name\t"},
        {"/__ipc/" + std::string(129, 'a'), std::string(129, 'a')},
    };
    for (const auto& c : cases) {
        auto got = command_from_path(c.path);
        // The assertion must stop the test here, because error() may not be read from a result
        // that holds a value.
        ASSERT_FALSE(got) << c.path;
        EXPECT_EQ(got.error(), shell::command_not_found(c.name)) << c.path;
    }
}

TEST(Channel, OnlyOurOriginIsLocal) {
    for (std::string_view url : {"app://localhost", "app://localhost/", "app://localhost/index.html",
                                 "app://localhost?x", "app://localhost#y"})
        EXPECT_TRUE(is_local_url(url)) << url;
    // A bare prefix comparison would accept the first two, since both begin with the same 15
    // characters as our origin. The others differ in scheme, host or slashes.
    for (std::string_view url : {"app://localhost.example.com/", "app://localhostx/", "http://localhost/",
                                 "app://127.0.0.1/", "asset://localhost/", "", "app:/localhost/"})
        EXPECT_FALSE(is_local_url(url)) << url;
}

TEST(Channel, UrlPathDropsQueryAndNeedsLocalhost) {
    EXPECT_EQ(path_of_url("app://localhost/a/b?x=1#f", "app").value(), "/a/b");
    EXPECT_EQ(path_of_url("app://localhost", "app").value(), "/");
    // Escapes stay encoded at this step. Decoded here, the path would turn into "//tmp/a.jpg", and
    // an escaped slash could no longer be told from a separator.
    EXPECT_EQ(path_of_url("asset://localhost/%2Ftmp%2Fa.jpg", "asset").value(), "/%2Ftmp%2Fa.jpg");
    EXPECT_FALSE(path_of_url("app://evil/x", "app"));
    EXPECT_FALSE(path_of_url("app://localhost.evil/x", "app"));
}

TEST(Channel, JsonBodiesParseAndOtherBodiesStayRaw) {
    // The charset parameter after the semicolon must not stop the type from counting as JSON.
    auto json = payload_from_body("application/json; charset=UTF-8", {'{', '"', 'a', '"', ':', '1', '}'}, {});
    ASSERT_TRUE(json);
    EXPECT_EQ(std::get<core::json::Value>(*json)["a"], 1);

    auto empty = payload_from_body("application/json", {}, {});
    ASSERT_TRUE(empty);
    // An empty JSON body becomes an empty object instead of a parse error, so a call without
    // arguments needs no body.
    EXPECT_TRUE(std::get<core::json::Value>(*empty).is_object());

    // Covers an unclosed object, a missing value, a cut-off literal and a byte that is not UTF-8.
    // All share one error text with no parser detail.
    for (std::string bad : {"{", "{\"a\":}", "nul", "\xff"}) {
        auto r = payload_from_body("application/json", {bad.begin(), bad.end()}, {});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "the request body is not valid JSON");
    }

    auto parse = [](const std::string& text) {
        return payload_from_body("application/json", {text.begin(), text.end()}, {});
    };
    // Builds balanced arrays, for example nested(3) gives "[[[]]]", so depth is the only thing
    // that can be wrong with the text.
    const auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    EXPECT_TRUE(parse(nested(256)));
    // 256 levels pass and 257 fail, which fixes the limit exactly. The 100,000 level case needs
    // the refusal to come before any work that recurses once per level can exhaust the stack.
    for (std::size_t levels : {257, 100'000}) {
        auto deep = parse(nested(levels));
        ASSERT_FALSE(deep) << levels;
        EXPECT_EQ(deep.error(), "the request body is nested too deeply");
    }
    struct Dup {
        std::string text, key;
    };
    // The second text repeats "k" with "j" in between, inside an object in an array, so comparing
    // neighbouring keys or checking just the top level would miss it.
    for (const auto& d : {Dup{R"({"a":1,"a":2})", "a"}, Dup{R"({"x":[{"k":1,"j":2,"k":3}]})", "k"},
                          Dup{R"({"options":{"label":"one","label":"two"}})", "label"}}) {
        auto r = parse(d.text);
        ASSERT_FALSE(r) << d.text;
        EXPECT_EQ(r.error(), "duplicate field `" + d.key + "`");
    }
    // The same key in different objects is no repeat.
    auto apart = parse(R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})");
    ASSERT_TRUE(apart);
    EXPECT_EQ(std::get<core::json::Value>(*apart)["b"][1]["a"], 3);

    // The zero, the 255 and the brace would show up any handling of the body as text or JSON; the
    // bytes must arrive unchanged.
    core::Bytes bytes{0, 255, '{', 10};
    auto raw = payload_from_body("application/octet-stream", bytes, {{"X-Path", "/tmp/a"}, {"Content-Type", "x"}});
    ASSERT_TRUE(raw);
    const auto& body = std::get<shell::RawBody>(*raw);
    EXPECT_EQ(body.bytes, bytes);
    // The header was given as "X-Path" and is found as "x-path", so letter case must not matter in
    // the lookup.
    EXPECT_EQ(body.header("x-path"), "/tmp/a");
}

TEST(Channel, AnswersCarryStatusAndType) {
    auto ok = reply_for(shell::JsonAnswer{"[1,2]"});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.content_type, "application/json");
    EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), "[1,2]");

    auto raw = reply_for(shell::RawAnswer{{0, 1, 2}});
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.content_type, "application/octet-stream");
    EXPECT_EQ(raw.body, (core::Bytes{0, 1, 2}));

    auto err = reply_for(shell::error_answer("Missing path"));
    // Only a status other than 200 is required, so the exact error code can change without
    // breaking this test.
    EXPECT_NE(err.status, 200);
    // rfind with position 0 is a prefix test, which leaves room for a charset parameter after the
    // type.
    EXPECT_EQ(err.content_type.rfind("text/plain", 0), 0u);
    EXPECT_EQ(std::string(err.body.begin(), err.body.end()), "Missing path");
}

// Routes one call and gives its answer, with a record of who was asked.
struct Routed {
    // Stays empty if the responder is never used or gets a raw answer, so either case fails the
    // comparison in the routing table.
    std::string answer;  // "ok:<json>" or "error:<text>"
    bool admit_asked = false;
    bool shell_asked = false;
    bool handler_asked = false;
};

// The last three flags are the replies of the stubs: whether the grant check admits the call, and
// whether the shell or the program handler takes it. The stubs hold references to r and to these
// parameters, so they are valid only until this function returns; they answer at once.
Routed route(std::string command, bool local, bool admitted, bool shell_has, bool handler_has) {
    Routed r;
    ChannelCall call{command, core::json::Value::object(), "main", "main", {local, local ? "app://localhost/" : "https://x/"}};
    shell::CommandResponder responder([&r](shell::CommandAnswer a) {
        if (auto* j = std::get_if<shell::JsonAnswer>(&a)) r.answer = "ok:" + j->text;
        if (auto* e = std::get_if<shell::ErrorAnswer>(&a)) r.answer = "error:" + e->message;
    });
    shell::Admission admit = [&](std::string_view, std::string_view, std::string_view, const shell::CallerOrigin&) {
        r.admit_asked = true;
        return admitted;
    };
    ShellCommands own = [&](shell::CommandRequest& req) {
        r.shell_asked = true;
        // Declining leaves the request and its responder untouched, so route_call can still send
        // an answer of its own.
        if (!shell_has) return false;
        // respond is called on an rvalue: answering uses the responder up, so a stub that has
        // answered must return true.
        std::move(req.responder).respond(shell::JsonAnswer{"\"shell\""});
        return true;
    };
    shell::CommandHandler handler = [&](shell::CommandRequest&& req) {
        r.handler_asked = true;
        if (!handler_has) return false;
        std::move(req.responder).respond(shell::JsonAnswer{"\"program\""});
        return true;
    };
    route_call(std::move(call), std::make_shared<shell::HeadlessApp>(), std::move(responder), admit, own, handler);
    return r;
}

// Names starting with "plugin:" need our origin, then a grant, then a shell that provides them;
// other names need our origin and then the handler. For "plugin:dialog|open" the first two checks
// pass and the shell returns false, giving "not available" instead of the ACL text.
TEST(Channel, RoutesByNameGrantAndOrigin) {
    struct Case {
        const char* what;
        std::string command;
        bool local, admitted, shell_has, handler_has;
        std::string answer;
    };
    const Case cases[] = {
        {"granted shell command", "plugin:window|show", true, true, true, false, "ok:\"shell\""},
        {"ungranted key", "plugin:window|minimize", true, false, true, false,
         "error:Command plugin:window|minimize not allowed by ACL"},
        {"granted but not provided", "plugin:dialog|open", true, true, false, false,
         "error:Command plugin:dialog|open is not available on this platform"},
        {"program command from our page", "read_file_bytes", true, false, false, true, "ok:\"program\""},
        {"unknown program command", "no_such", true, false, false, false, "error:command no_such not found"},
        {"program command from another origin", "read_file_bytes", false, false, false, true,
         "error:Command read_file_bytes not allowed by ACL"},
        // Even a grant table that admitted a remote page would not open the channel to it.
        {"plug-in key from another origin", "plugin:window|show", false, true, true, false,
         "error:Command plugin:window|show not allowed by ACL"},
    };
    for (const auto& c : cases) {
        auto r = route(c.command, c.local, c.admitted, c.shell_has, c.handler_has);
        EXPECT_EQ(r.answer, c.answer) << c.what;
        // Each row refused by ACL has a stub that would have taken the call, so a check made too
        // late shows here even if the answer text is right.
        if (c.answer.find("ACL") != std::string::npos) {
            EXPECT_FALSE(r.shell_asked || r.handler_asked) << c.what << ": a refused call ran";
        }
    }
    // Program commands from our own pages never wait on the grant table.
    EXPECT_FALSE(route("read_file_bytes", true, false, false, true).admit_asked);
}

TEST(Bridge, ScriptCarriesOnlyAHexToken) {
    const auto script = bridge_script("0123abcd");
    EXPECT_NE(script.find("'0123abcd'"), std::string::npos);
    EXPECT_EQ(script.find("eval"), std::string::npos);
    // Anything but our own hex never reaches the source.
    const auto hostile = bridge_script("x'; alert(1); '");
    EXPECT_EQ(hostile.find("alert"), std::string::npos);
}

TEST(Navigation, OurPagesStayWebPagesGoOutAndTheRestIsRefused) {
    struct Case {
        const char* uri;
        Navigation expected;
    };
    const Case cases[] = {
        {"app://localhost/", Navigation::show},
        {"app://localhost/index.html#import", Navigation::show},
        {"about:blank", Navigation::show},
        {"about:srcdoc", Navigation::show},
        {"https://example.com/gallery?id=7", Navigation::open_outside},
        {"http://example.com", Navigation::open_outside},
        {"HTTPS://EXAMPLE.COM/", Navigation::open_outside},
        // Looks like ours, is not: another host, or our name as a prefix of one.
        {"app://localhost.example.com/", Navigation::refuse},
        {"app://evil/", Navigation::refuse},
        {"file:///etc/passwd", Navigation::refuse},
        {"data:text/html,<p>x</p>", Navigation::refuse},
        {"javascript:alert(1)", Navigation::refuse},
        {"blob:app://localhost/1234", Navigation::refuse},
        {"about:config", Navigation::refuse},
        {"lumra://open/gallery", Navigation::refuse},
        {"http:", Navigation::refuse},
        {"https:/example.com", Navigation::refuse},
        {"https://", Navigation::refuse},
        {"", Navigation::refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(navigation_for(c.uri), c.expected) << c.uri;
}

}  // namespace
}  // namespace lumra::platform
