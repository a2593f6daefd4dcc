#include "shell/dialogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>

#include "shell/headless_app.h"
#include "shell/notifications.h"

namespace lumra::shell {
namespace {

// Prepare answer, fault and gate before starting a command, since show() uses them during the
// call. An answer of nullopt stands for a cancelled dialog.
class FakeHost : public DialogHost {
public:
    std::expected<DialogPaths, std::string> show(DialogKind kind, const DialogDescription& d) override {
        kinds.push_back(kind);
        descriptions.push_back(d);
        // A promise hands out its future only once and throws on a second request, so a gate
        // serves a single show(). Tests must drop it before the next picker.
        if (gate) gate->get_future().wait();
        if (fault) return std::unexpected(std::string("broken"));
        return answer;
    }
    // Agrees to every message and looks at neither gate nor fault; those affect pickers only.
    std::expected<bool, std::string> ask(const MessageDialog& m) override {
        messages.push_back(m);
        return true;
    }
    DialogPaths answer;
    bool fault = false;
    std::shared_ptr<std::promise<void>> gate;
    std::vector<DialogKind> kinds;
    std::vector<DialogDescription> descriptions;
    std::vector<MessageDialog> messages;
};

using Async = core::rt::Task<CommandAnswer> (*)(CommandRequest);

// Bridges a coroutine command to a plain future, so a test can either wait at once with get() or
// keep the command pending while it starts others.
std::future<CommandAnswer> start(Async command, const std::string& name, const std::string& args,
                                 AppHandle app) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    CommandRequest req{name, core::json::Value::parse(args), "main", std::move(app), {}};
    // Everything the coroutine needs is a parameter taken by value, so it lives in the coroutine's
    // frame. Captures would live in the lambda object, which is gone once start returns, possibly
    // before the command has finished.
    auto task = [](Async c, CommandRequest r, std::shared_ptr<std::promise<CommandAnswer>> p) -> core::rt::Task<void> {
        p->set_value(co_await c(std::move(r)));
    };
    core::rt::spawn(task(command, std::move(req), promise));
    return future;
}

// Folds the answer variants into one string for comparing. Failures get the prefix "error: ", and
// raw bytes are reduced to a fixed word.
std::string text(const CommandAnswer& a) {
    if (auto* j = std::get_if<JsonAnswer>(&a)) return j->text;
    if (auto* e = std::get_if<ErrorAnswer>(&a)) return "error: " + e->message;
    return "raw";
}

// The host member is built before SetUp installs it. The app has two windows, so the tests can
// tell which one a dialog takes as its parent.
struct DialogsTest : ::testing::Test {
    void SetUp() override { set_dialog_host(host); }
    void TearDown() override { set_dialog_host(nullptr); }
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    AppHandle app = std::make_shared<HeadlessApp>(HeadlessApp::EventSink{}, std::vector<std::string>{"main", "album-editor"});
};

TEST_F(DialogsTest, AnswersPerCommand) {
    struct Case {
        Async command;
        std::string name, args;
        DialogPaths answer;
        std::string want;
        DialogKind kind;
        std::optional<std::string> parent;
    };
    // A single file pick still answers a list, while the folder and save dialogs answer one
    // string. Options may be an object or a positional list of multiple and filters. Cancelling
    // gives null, a start folder that doesn't exist causes no error, and the unknown window label
    // "nope" ends up at "album-editor".
    const std::vector<Case> cases{
        {open_files_dialog, "open_files_dialog", R"({"options":{"multiple":false,"filters":[]}})",
         std::vector<std::filesystem::path>{"/p/a.jpg"}, R"(["/p/a.jpg"])", DialogKind::pick_file, "main"},
        {open_files_dialog, "open_files_dialog", R"({"options":[true,[{"name":"Photos","extensions":["jpg","CR3"]}]]})",
         std::vector<std::filesystem::path>{"/a", "/b"}, R"(["/a","/b"])", DialogKind::pick_files, "main"},
        {open_files_dialog, "open_files_dialog", R"({"options":{"multiple":true,"filters":[]}})", std::nullopt,
         "null", DialogKind::pick_files, "main"},
        {open_folders_dialog, "open_folders_dialog", R"({"startDir":"/definitely/missing"})",
         std::vector<std::filesystem::path>{"/x"}, R"(["/x"])", DialogKind::pick_folders, "main"},
        {open_folder_dialog, "open_folder_dialog", R"({"windowLabel":"nope"})",
         std::vector<std::filesystem::path>{"/x"}, R"("/x")", DialogKind::pick_folder, "album-editor"},
        {open_lrcat_file_dialog, "open_lrcat_file_dialog", "{}", std::nullopt, "null", DialogKind::pick_file,
         "album-editor"},
        {save_file_dialog, "save_file_dialog", R"({"fileName":"a.pdf","filterName":"PDF","extensions":[]})",
         std::vector<std::filesystem::path>{std::string("/o/\xff.pdf")}, "\"/o/\xf4\x8f\xbf\xbf.pdf\"",
         DialogKind::save_file, "main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args);
        // The records are cleared for each case, so a size of 1 below means this command opened
        // exactly one dialog. In the last case the picked name holds the byte ff, which isn't
        // valid UTF-8; the answer carries the character U+10FFFF in its place.
        host->answer = c.answer;
        host->kinds.clear();
        host->descriptions.clear();
        auto answer = start(c.command, c.name, c.args, app).get();
        EXPECT_EQ(text(answer), c.want);
        ASSERT_EQ(host->kinds.size(), 1u);
        EXPECT_EQ(host->kinds[0], c.kind);
        EXPECT_EQ(host->descriptions[0].parent, c.parent);
        // The flag must already be free when the caller gets its answer, or a dialog opened
        // straight afterwards would be refused.
        EXPECT_FALSE(dialog_open());
    }
}

TEST_F(DialogsTest, DescriptionsCarryFiltersAndStart) {
    // Cancelled dialogs are enough, since only the recorded descriptions matter. Each start is
    // waited for, so the descriptions are in call order.
    host->answer = std::nullopt;
    start(save_file_dialog, "save_file_dialog", R"({"fileName":"a.pdf","filterName":"PDF","extensions":[]})", app).get();
    start(open_lrcat_file_dialog, "open_lrcat_file_dialog", "{}", app).get();
    const auto dir = std::filesystem::temp_directory_path();
    start(open_folders_dialog, "open_folders_dialog", core::json::Value({{"startDir", dir.string()}}).dump(), app).get();
    ASSERT_EQ(host->descriptions.size(), 3u);
    EXPECT_EQ(host->descriptions[0].file_name, "a.pdf");
    ASSERT_EQ(host->descriptions[0].filters.size(), 1u);
    EXPECT_EQ(host->descriptions[0].filters[0].name, "PDF");
    // A filter without extensions is still passed on under its name.
    EXPECT_TRUE(host->descriptions[0].filters[0].extensions.empty());
    ASSERT_EQ(host->descriptions[1].filters.size(), 1u);
    EXPECT_EQ(host->descriptions[1].filters[0].name, "Lightroom catalog");
    EXPECT_EQ(host->descriptions[2].start_dir, dir);
}

TEST_F(DialogsTest, OneDialogAtATime) {
    // The first picker is held inside the host, so the calls below run while it is open. Other
    // commands and the plugin must be refused alike, since they all share one flag.
    host->gate = std::make_shared<std::promise<void>>();
    host->answer = std::vector<std::filesystem::path>{"/first"};
    auto first = start(open_folder_dialog, "open_folder_dialog", "{}", app);
    while (host->kinds.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(dialog_open());
    using Row = std::tuple<Async, const char*, const char*>;
    for (auto [c, n, a] : {Row{open_files_dialog, "open_files_dialog", R"({"options":{"multiple":true,"filters":[]}})"},
                           Row{save_file_dialog, "save_file_dialog", R"({"fileName":"a","filterName":"b","extensions":[]})"}})
        EXPECT_EQ(text(start(c, n, a, app).get()), "error: A file/folder dialog is already open");
    std::promise<std::expected<std::string, std::string>> plugin;
    plugin_dialog(app, "message", core::json::Value({{"message", "hi"}}), [&](auto r) { plugin.set_value(r); });
    EXPECT_EQ(plugin.get_future().get().error(), "A file/folder dialog is already open");
    // The order matters: the first command can't answer until the gate opens, so waiting on it
    // earlier would hang.
    host->gate->set_value();
    EXPECT_EQ(text(first.get()), R"("/first")");
    // The gate's future is used up, so the picker at the end of the test needs the host without a
    // gate.
    host->gate.reset();
    EXPECT_FALSE(dialog_open());
    EXPECT_EQ(text(start(open_folder_dialog, "open_folder_dialog", "{}", app).get()), R"("/first")");
}

TEST_F(DialogsTest, PluginCallsGetTheHostsAnswer) {
    using Answer = std::expected<std::string, std::string>;
    // The answer as text, "error: " before a failure.
    auto call = [&](std::string_view command, const core::json::Value& args) {
        // The callback owns a share of the promise, so the promise stays valid for as long as the
        // callback exists. A refused dialog still makes plugin_dialog return true; the refusal
        // arrives through the callback.
        auto p = std::make_shared<std::promise<std::string>>();
        auto f = p->get_future();
        EXPECT_TRUE(plugin_dialog(app, command, args,
                                  [p](Answer r) { p->set_value(r ? *r : "error: " + r.error()); }));
        return f;
    };
    host->answer = std::vector<std::filesystem::path>{"/picked"};
    // Without options a single path is picked and answered as a string. With multiple set, as
    // further down, the same host answer becomes a list.
    EXPECT_EQ(call("open", core::json::Value::parse("{}")).get(), R"("/picked")");
    EXPECT_EQ(call("message", core::json::Value({{"message", "hi"}})).get(), "true");
    EXPECT_EQ(call("ask", core::json::Value({{"message", "sure?"}})).get(), "true");
    EXPECT_EQ(call("confirm", core::json::Value({{"message", "ok?"}})).get(), "true");
    EXPECT_FALSE(dialog_open());

    // A second call while the first picker is showing is refused; the first still answers.
    host->gate = std::make_shared<std::promise<void>>();
    auto first = call("open", core::json::Value::parse(R"({"options":{"multiple":true}})"));
    while (host->kinds.size() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(dialog_open());
    EXPECT_EQ(call("open", core::json::Value::parse("{}")).get(),
              "error: A file/folder dialog is already open");
    EXPECT_EQ(call("ask", core::json::Value({{"message", "x"}})).get(),
              "error: A file/folder dialog is already open");
    host->gate->set_value();
    EXPECT_EQ(first.get(), R"(["/picked"])");
    host->gate.reset();
    EXPECT_FALSE(dialog_open());
}

TEST_F(DialogsTest, BadArgumentsAndFaultsFreeTheFlag) {
    // The four cases are no options, no multiple, a number where a boolean is needed, and a filter
    // without extensions. All are blamed on the `options` argument.
    for (auto args : {"{}", R"({"options":{"filters":[]}})", R"({"options":{"multiple":1,"filters":[]}})",
                      R"({"options":{"multiple":true,"filters":[{"name":"x"}]}})"}) {
        auto a = text(start(open_files_dialog, "open_files_dialog", args, app).get());
        EXPECT_TRUE(a.starts_with("error: invalid args `options` for command `open_files_dialog`")) << a;
    }
    // Arguments are checked before the host is asked, so none of these calls opened a dialog.
    EXPECT_TRUE(host->kinds.empty());
    // The host's own text, "broken", doesn't reach the caller: each command answers with a fixed
    // message of its own.
    host->fault = true;
    EXPECT_EQ(text(start(save_file_dialog, "save_file_dialog", R"({"fileName":"a","filterName":"b","extensions":[]})", app).get()),
              "error: Native save panel failed to open");
    EXPECT_EQ(text(start(open_lrcat_file_dialog, "open_lrcat_file_dialog", "{}", app).get()),
              "error: Native file picker failed to open");
    EXPECT_FALSE(dialog_open());
}

TEST_F(DialogsTest, RefusedJobAnswersTheRefusalAndFreesFlag) {
    // An app whose main loop has stopped: it drops every job without running it.
    class Dropping : public App {
    public:
        std::expected<void, std::string> broadcast(std::string_view, std::string) override { return {}; }
        std::vector<std::string> window_labels() const override { return {"main"}; }
        std::expected<std::filesystem::path, std::string> resource_dir() const override { return "/"; }
        std::expected<std::filesystem::path, std::string> local_data_dir() const override { return "/"; }
        std::expected<std::filesystem::path, std::string> cache_dir() const override { return "/"; }
        std::expected<std::filesystem::path, std::string> config_dir() const override { return "/"; }
        // Neither runs nor keeps the function, so the false result is the only sign that the
        // dialog will never be shown. A command that waited for the job to report back would never
        // answer.
        bool run_on_main_thread(std::function<void()>) override { return false; }
    };
    auto dropping = std::make_shared<Dropping>();
    EXPECT_EQ(text(start(open_folder_dialog, "open_folder_dialog", "{}", dropping).get()),
              "error: " + std::string(kMainThreadRefused));
    // The flag must be freed although the job that would have shown the dialog never ran.
    EXPECT_FALSE(dialog_open());
    std::promise<std::expected<std::string, std::string>> plugin;
    plugin_dialog(dropping, "confirm", core::json::Value({{"message", "hi"}}),
                  [&](auto r) { plugin.set_value(r); });
    EXPECT_EQ(plugin.get_future().get().error(), kMainThreadRefused);
    EXPECT_FALSE(dialog_open());
}

TEST(DialogFilters, ExtensionsMatchInAnyCase) {
    // An extension matches as the whole text after a dot, whatever its case, and may contain a dot
    // itself: "b.Tar.GZ" matches "tar.gz". The bare name "jpg" has no dot, "a.jpeg" is longer, and
    // "a.cr" is only the beginning of "CR3".
    const DialogFilter photos{"Photos", {"jpg", "CR3", "tar.gz"}};
    struct Case {
        std::string_view name;
        bool admitted;
    };
    for (auto c : {Case{"a.jpg", true}, Case{"A.JPG", true}, Case{"x.cr3", true}, Case{"b.Tar.GZ", true},
                   Case{"jpg", false}, Case{".jpg", true}, Case{"a.jpeg", false}, Case{"a_jpg", false},
                   Case{"a.cr", false}}) {
        EXPECT_EQ(filter_admits(photos, c.name), c.admitted) << c.name;
    }
    // A filter with no extensions admits nothing, rather than everything.
    EXPECT_FALSE(filter_admits({"none", {}}, "a.jpg"));
    // Each letter becomes a bracket pair of both cases. Characters special to globs are escaped
    // with a backslash to match literally, and the digit stays as it is.
    EXPECT_EQ(case_insensitive_glob("lrCat"), "*.[lL][rR][cC][aA][tT]");
    EXPECT_EQ(case_insensitive_glob("a*[1]"), "*.[aA]\\*\\[1\\]");
}

TEST(Notifications, CommandUsesTheInstalledService) {
    std::vector<Notification> shown;
    set_notifier([&](const Notification& n) -> std::expected<void, std::string> {
        // Recorded before the title is tested, so the failing notification is counted too: two
        // "Done" and one "fail" make three. The call without a title never gets here.
        shown.push_back(n);
        if (n.title == "fail") return std::unexpected(std::string("service said no"));
        return {};
    });
    auto run = [](const std::string& args) {
        CommandRequest req{"show_desktop_notification", core::json::Value::parse(args), "main", nullptr, {}};
        return text(show_desktop_notification(req));
    };
    EXPECT_EQ(run(R"({"title":"Done","body":""})"), "null");
    EXPECT_EQ(run(R"({"title":"Done","body":"3 photos"})"), "null");
    EXPECT_EQ(run(R"({"title":"fail"})"), "error: service said no");
    EXPECT_TRUE(run(R"({"body":"x"})").starts_with("error: invalid args `title`"));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].app_name, "Lumra");
    // An empty body is passed on as no body at all.
    EXPECT_FALSE(shown[0].body.has_value());
    EXPECT_EQ(shown[1].body, "3 photos");
    // Removing the notifier also drops its reference to the local list before that list goes away.
    // With none installed, the command answers an error instead of dropping the notification
    // silently.
    set_notifier({});
    EXPECT_EQ(run(R"({"title":"Done"})"), "error: No notification service is running");
}

}  // namespace
}  // namespace lumra::shell
