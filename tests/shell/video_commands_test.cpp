// The local-video commands: the probe decides from the name alone, and the three that would
// make a viewing copy, a poster or a thumbnail say that this system does not.
#include <gtest/gtest.h>

#include "invoke.h"

namespace lumra::shell {
namespace {

using testing::Answer;

TEST(VideoCommands, AnswerEachCommandWithoutOpeningTheFile) {
    // No file exists under the path: none of these commands may need one.
    const std::string args = R"({"filePath": "/nonexistent/lumra/clip.MOV"})";
    struct Case {
        const char* command;
        Answer::Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"probe_video", Answer::json, R"({"needs_proxy":true,"duration_seconds":null})"},
        {"make_video_proxy", Answer::error, "Viewing copies are only made on macOS"},
        {"generate_video_poster", Answer::error, "Video poster generation is only available on macOS"},
        {"video_thumbnail", Answer::error, "Quick Look thumbnails are only available on macOS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Answer a = testing::invoke(c.command, args);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.text, c.text);
    }
    EXPECT_EQ(testing::invoke("probe_video", R"({"filePath": "/nonexistent/clip.m4v"})").text,
              R"({"needs_proxy":false,"duration_seconds":null})");
}

TEST(VideoCommands, APosterStillChecksItsLabel) {
    const Answer a = testing::invoke("generate_video_poster", R"({"filePath": "/x.mov", "watermarkLabel": 7})");
    EXPECT_EQ(a.kind, Answer::error);
    EXPECT_NE(a.text.find("watermarkLabel"), std::string::npos) << a.text;
}

}  // namespace
}  // namespace lumra::shell
