// The culling job's command through the real dispatcher: the refusal outside the background,
// argument errors, and a real run whose progress reaches the interface as events.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/cancel.h"
#include "core/json.h"
#include "invoke.h"
#include "scoped_env.h"
#include "test_dirs.h"

namespace lumra::shell {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::invoke;

TEST(CullCommands, AnalysisRunsOnlyInTheBackground) {
    // The cancel flag is shared by the whole process. It is raised first so that a refused call
    // which cleared it would be noticed below.
    analysis::cull_cancel_flag().store(true);
    // A missing, false or null background all count as not in the background, whether or not there
    // are items.
    for (const char* args :
         {R"({"items":[]})", R"({"items":[],"background":false})",
          R"({"items":[],"background":null})",
          R"({"items":[{"id":"a","path":"/nowhere.jpg"}],"background":false})"}) {
        const Answer a = invoke("cull_analyze", args);
        EXPECT_EQ(a.kind, Answer::error) << args;
        EXPECT_EQ(a.text, "Culling is available on Mac only") << args;
    }
    EXPECT_TRUE(analysis::cull_cancel_flag().load()) << "a refused call leaves the flag alone";
    // A background of the wrong type is an argument error rather than another form of false.
    // Searching with rfind from position 0 can match only at the start, so this tests a prefix.
    const Answer wrong = invoke("cull_analyze", R"({"items":[],"background":"yes"})");
    EXPECT_EQ(wrong.kind, Answer::error);
    EXPECT_EQ(wrong.text.rfind("invalid args `background` for command `cull_analyze`: ", 0), 0u)
        << wrong.text;
    const Answer missing = invoke("cull_analyze", R"({"background":true})");
    EXPECT_EQ(missing.text.rfind("invalid args `items` for command `cull_analyze`: ", 0), 0u)
        << missing.text;
    // No items is a valid run that answers an empty list.
    const Answer empty = invoke("cull_analyze", R"({"items":[],"background":true})");
    EXPECT_EQ(empty.kind, Answer::json);
    EXPECT_EQ(empty.text, "[]");
}

TEST(CullCommands, EachFinishedPhotoIsAnnouncedAndFailuresStayWithTheirItem) {
    // Declared before the app because the event callback holds a reference to it. The mutex lets
    // the callback be called from any thread.
    struct {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::string>> events;
    } seen;
    auto app =
        std::make_shared<HeadlessApp>([&seen](std::string_view event, const std::string& payload) {
            std::lock_guard lock(seen.mutex);
            seen.events.emplace_back(std::string(event), payload);
        });
    const fs::path dir = test::fresh_test_dir("cull-command");
    std::ofstream(dir / "notes.jpg") << "not a photo";
    // The cache goes into this test's own private base.
    const lumra::test::ScopedEnv tmpdir("TMPDIR", dir.c_str());
    // One real photo is paired with a text file that only has a photo's extension, so one item
    // succeeds and the other fails in the same run.
    const fs::path photo = fs::path(LUMRA_TESTDATA) / "jpeg" / "nikon_d3100.jpg";
    const std::string args = R"({"background":true,"items":[{"id":"one","path":)" +
                             core::json::to_json(photo.string()) + R"(},{"id":"two","path":)" +
                             core::json::to_json((dir / "notes.jpg").string()) + "}]}";
    const Answer a = invoke("cull_analyze", args, app);
    // One unreadable photo must not turn the whole answer into an error; its message belongs in
    // its own entry.
    ASSERT_EQ(a.kind, Answer::json) << a.text;
    const auto results = core::json::Value::parse(a.text);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["id"], "one");
    EXPECT_TRUE(results[0]["error"].is_null());
    EXPECT_EQ(results[0]["analysis"]["width"], 1600);
    const fs::path preview = results[0]["preview"].get<std::string>();
    // The preview path starts at the TMPDIR set above, followed by a folder named after the
    // effective user id.
    EXPECT_EQ(preview.parent_path(), dir / ("lumra-" + std::to_string(::geteuid())) / "lumra-cull");
    EXPECT_TRUE(fs::is_regular_file(preview));
    EXPECT_EQ(results[1]["id"], "two");
    EXPECT_EQ(results[1]["error"].get<std::string>().rfind(
                  "Couldn't read " + (dir / "notes.jpg").string() + ": ", 0),
              0u);
    std::lock_guard lock(seen.mutex);
    // The failed item is announced as well: two items, two events.
    ASSERT_EQ(seen.events.size(), 2u);
    std::vector<std::uint64_t> done;
    for (const auto& [name, payload] : seen.events) {
        EXPECT_EQ(name, "cull://progress");
        const auto p = core::json::Value::parse(payload);
        EXPECT_EQ(p["total"], 2);
        done.push_back(p["done"]);
    }
    // Events may arrive in any order, so the counters are sorted first. Each of 1 and 2 must occur
    // exactly once.
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2}));
    fs::remove_all(dir);
}

} // namespace
} // namespace lumra::shell
