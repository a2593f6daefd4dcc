// The frames commands through the dispatcher, and the request parser's rule for the one
// record whose reader takes a repeated key's last value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "invoke.h"
#include "shell/request_json.h"
#include "scoped_env.h"
#include "../support/test_dirs.h"

namespace lumra::shell {
namespace {

namespace fs = std::filesystem;
using testing::Answer;

constexpr const char* kLook = R"({"matrix":[1,0,0,0,0,1,0,0,0,0,1,0],"contrast":1,"grain":0})";

TEST(FramesRequestJson, RepeatedKeysInsideTheCompositionTakeTheirLastValue) {
    // Repeats a key at two depths, directly in the spec (width 1, then 8) and inside a pane
    // (source a, then b), so the rule has to hold for nested objects too.
    const std::string body = std::string(R"({"spec":{"width":1,"width":8,"height":2,"look":)") + kLook +
                             R"(,"panes":[{"source":"a","source":"b"}]},"maxPx":4})";
    for (const char* command : {"frames_preview", "frames_render"}) {
        auto v = parse_request_json(body, "the request body", command);
        ASSERT_TRUE(v.has_value()) << v.error();
        EXPECT_EQ((*v)["spec"]["width"], 8);
        EXPECT_EQ((*v)["spec"]["panes"][0]["source"], "b");
    }
    // Everywhere else a repeated key is still refused: other commands, other arguments of the
    // frames commands, and the arguments themselves.
    struct Case {
        const char* command;
        std::string body;
    } refused[] = {
        {"build_jpeg_pdf", body},
        {"", body},
        {"frames_render", R"({"spec":{},"fileName":"a","fileName":"b"})"},
        {"frames_render", R"({"spec":{},"spec":{}})"},
        {"frames_render", R"({"other":{"k":1,"k":2},"spec":{}})"},
    };
    for (const auto& c : refused) {
        auto v = parse_request_json(c.body, "the request body", c.command);
        // Stops the test on a parsed value, as error() may be read only when there is none.
        ASSERT_FALSE(v.has_value()) << c.command << " " << c.body;
        EXPECT_TRUE(v.error().starts_with("duplicate field `")) << v.error();
    }
}

// Points the cache folder into the test's own directory, so rendered files land there. The
// override is an optional because it needs dir_, known only in SetUp, and it is ended before the
// directory is removed.
class FramesCommands : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = lumra::test::fresh_test_dir("frames-commands");
        cache_home_.emplace("XDG_CACHE_HOME", (dir_ / "cache").c_str());
    }
    void TearDown() override {
        cache_home_.reset();
        fs::remove_all(dir_);
    }
    // A composition without panes needs no photo on disk, so the render depends only on size,
    // background and look.
    static std::string spec(std::uint32_t w, std::uint32_t h) {
        return R"({"width":)" + std::to_string(w) + R"(,"height":)" + std::to_string(h) +
               R"(,"background":[20,40,60],"panes":[],"look":)" + kLook + "}";
    }

    fs::path dir_;
    std::optional<lumra::test::ScopedEnv> cache_home_;
};

TEST_F(FramesCommands, RenderWritesIntoTheDefaultFolderAndAnswersPathAndSize) {
    // The slash and the colon each become a dash and the extension is added, giving "a-b-c.jpg". A
    // slash in the name therefore doesn't make a subfolder.
    Answer a = testing::invoke("frames_render", R"({"spec":)" + spec(16, 8) + R"(,"fileName":"a/b:c"})");
    ASSERT_EQ(a.kind, Answer::json) << a.text;
    auto v = core::json::Value::parse(a.text);
    const fs::path written = v["path"].get<std::string>();
    EXPECT_EQ(written.parent_path(), dir_ / "cache" / "com.lumra.desktop" / "frames-out");
    EXPECT_EQ(written.filename(), "a-b-c.jpg");
    EXPECT_EQ(v["size"].get<std::uint64_t>(), fs::file_size(written));
    // Compared as text because this also fixes the order of the keys: path comes first.
    EXPECT_TRUE(a.text.starts_with(R"({"path":)"));

    a = testing::invoke("frames_preview", R"({"spec":)" + spec(16, 8) + R"(,"maxPx":8})");
    ASSERT_EQ(a.kind, Answer::json) << a.text;
    // A JPEG starts with the bytes ff d8 ff, which are "/9j/" in base64, so this checks the image
    // format as well as the declared type.
    EXPECT_TRUE(a.text.starts_with(R"("data:image/jpeg;base64,/9j/)")) << a.text;
}

TEST_F(FramesCommands, ArgumentErrorsNameTheArgument) {
    struct Case {
        const char* command;
        std::string args;
        std::string error;
    } cases[] = {
        {"frames_render", R"({"fileName":"x"})", "invalid args `spec` for command `frames_render`: missing required key spec"},
        {"frames_render", R"({"spec":{"width":1.5},"fileName":"x"})",
         "invalid args `spec` for command `frames_render`: invalid type: floating point `1.5`, expected u32 at `width`"},
        {"frames_render", R"({"spec":)" + spec(1, 1) + "}", "invalid args `fileName` for command `frames_render`: missing required key fileName"},
        {"frames_preview", R"({"spec":)" + spec(1, 1) + R"(,"maxPx":-1})",
         "invalid args `maxPx` for command `frames_preview`: invalid value: integer `-1`, expected u32"},
        {"frames_detect", "{}", "invalid args `path` for command `frames_detect`: missing required key path"},
        {"frames_detect", R"({"path":"/no/such/photo.jpg"})", "Frames is available on Mac only"},
        {"frames_fetch_original", R"({"url":"ftp://example.com/a.jpg"})", "Original URL must be http or https"},
    };
    for (const auto& c : cases) {
        Answer a = testing::invoke(c.command, c.args);
        EXPECT_EQ(a.kind, Answer::error) << c.args;
        EXPECT_EQ(a.text, c.error);
    }
}

}  // namespace
}  // namespace lumra::shell
