// The chapter label and moment-model add-on commands through the real dispatcher.
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/moment_stub.h"
#include "invoke.h"
#include "scoped_env.h"
#include "test_dirs.h"

namespace lumra::shell {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::invoke;

using lumra::test::ScopedEnv;

// Events in the order they were emitted, as pairs of event name and JSON payload text. The mutex
// guards the appends, so the sink may be called from a thread other than the test's.
struct Recorded {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

// The app's event sink keeps a reference to r, so r must outlive the app and any command still
// holding it.
std::shared_ptr<HeadlessApp> recording_app(Recorded& r) {
    return std::make_shared<HeadlessApp>([&r](std::string_view event, const std::string& payload) {
        std::lock_guard lock(r.mutex);
        r.events.emplace_back(std::string(event), payload);
    });
}

std::string address_of(const std::string& base_url) { return base_url.substr(std::string("http://").size()); }

// Covers both sources of a label in one call: b.jpg has a label file beside it, while a.jpg has
// none and must be sent to the stub server.
TEST(MomentCommands, LabelsGoOutAsEventsToTheInterface) {
    const fs::path dir = test::fresh_test_dir("moment-commands");
    std::ofstream(dir / "a.jpg") << "\xFF\xD8 a";
    std::ofstream(dir / "b.jpg") << "\xFF\xD8 b";
    std::ofstream(dir / "b.label.json") << R"(["couple","On the \"bridge\""])";
    analysis::testing::MomentStub stub;
    // A single scripted reply is enough, since only a.jpg reaches the server.
    stub.script({analysis::testing::labelled("cake", "Cutting the cake")});
    ScopedEnv server("LUMRA_MOMENT_SERVER", address_of(stub.base_url()).c_str());

    Recorded rec;
    // b comes before a, so the expected events also show that labels follow the request order and
    // not the file names. The unknown key "extra" must be ignored, not refused.
    const std::string items = R"({"items":[{"id":"b-1","preview":")" + (dir / "b.jpg").string() +
                              R"("},{"id":"a-1","preview":")" + (dir / "a.jpg").string() + R"(","extra":1}]})";
    auto a = invoke("cull_label_shots", items, recording_app(rec));
    EXPECT_EQ(a.kind, Answer::json);
    EXPECT_EQ(a.text, "null");
    const std::vector<std::pair<std::string, std::string>> want = {
        {"cull://label", R"({"id":"b-1","scene":"couple","description":"On the \"bridge\""})"},
        {"cull://label", R"({"id":"a-1","scene":"cake","description":"Cutting the cake"})"}};
    EXPECT_EQ(rec.events, want);
    // One chat call for two photos shows that the stored label of b.jpg was used without asking
    // the model.
    EXPECT_EQ(stub.chat_calls.load(), 1);
    fs::remove_all(dir);
}

// The stub is running and reachable throughout, so its zero counters at the end mean that the
// command never tried it, not that a connection failed.
TEST(MomentCommands, LabelShotsRefusesBadArgumentsAndSettingsBeforeAnyWork) {
    analysis::testing::MomentStub stub;
    ScopedEnv server("LUMRA_MOMENT_SERVER", address_of(stub.base_url()).c_str());
    const std::string prefix = "invalid args `items` for command `cull_label_shots`: ";
    const struct {
        std::string args;
        std::string error;
    } cases[] = {
        {"{}", prefix + "missing required key items"},
        {R"({"items":null})", prefix + "invalid type: null, expected a sequence"},
        {R"({"items":[{"id":"1"}]})", prefix + "missing field `preview`"},
        {R"({"items":[{"id":1,"preview":"/p.jpg"}]})", prefix + "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        Recorded rec;
        auto a = invoke("cull_label_shots", c.args, recording_app(rec));
        EXPECT_EQ(a.kind, Answer::error) << c.args;
        EXPECT_EQ(a.text, c.error);
        EXPECT_TRUE(rec.events.empty());
    }
    {
        // The items are well formed here, so the error can only come from the setting: this
        // address is from a range reserved for documentation and is not loopback.
        ScopedEnv remote("LUMRA_MOMENT_SERVER", "203.0.113.9:8791");
        auto a = invoke("cull_label_shots", R"({"items":[{"id":"1","preview":"/p.jpg"}]})");
        EXPECT_EQ(a.text, "LUMRA_MOMENT_SERVER must be a loopback address and port, such as 127.0.0.1:8791");
    }
    EXPECT_EQ(stub.health_calls.load(), 0);
    EXPECT_EQ(stub.chat_calls.load(), 0);
}

TEST(MomentCommands, AddonInstallIsRefusedAndRemovalClearsTheFolder) {
    const fs::path data = test::fresh_test_dir("moment-addon");
    ScopedEnv xdg("XDG_DATA_HOME", data.c_str());
    const fs::path liquid = data / "com.lumra.desktop" / "addons" / "liquid";

    // The second round shows that a refused install leaves no state behind that would change the
    // next answer.
    for (int i = 0; i < 2; ++i) {
        auto a = invoke("liquid_addon_install", "{}");
        EXPECT_EQ(a.kind, Answer::error);
        EXPECT_EQ(a.text, "The moment model runs on a Mac");
    }
    // The refusal comes before any folder is made, and removing an add-on that was never installed
    // still answers null.
    EXPECT_TRUE(fs::is_empty(data));
    EXPECT_EQ(invoke("liquid_addon_remove", "{}").text, "null");

    // A file inside a subfolder makes the removal prove that it is recursive.
    fs::create_directories(liquid / "weights");
    std::ofstream(liquid / "weights" / "model.gguf") << "w";
    EXPECT_EQ(invoke("liquid_addon_remove", "{}").text, "null");
    EXPECT_FALSE(fs::exists(liquid));
    // Only the add-on's own folder goes; the shared "addons" folder above it stays.
    EXPECT_TRUE(fs::is_directory(liquid.parent_path()));
    EXPECT_EQ(invoke("liquid_addon_remove", "{}").text, "null");
    EXPECT_EQ(invoke("liquid_addon_status", "{}").text, R"({"state":"unsupported","totalBytes":0,"haveBytes":0})");

    // Without a local data folder there is no add-on folder to remove.
    fs::create_directories(liquid);
    {
        // Both variables have to go, because the XDG rules fall back to a folder under HOME when
        // XDG_DATA_HOME is unset.
        ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv no_home("HOME", nullptr);
        EXPECT_EQ(invoke("liquid_addon_remove", "{}").text, "null");
    }
    EXPECT_TRUE(fs::is_directory(liquid));
    fs::remove_all(data);
}

}  // namespace
}  // namespace lumra::shell
