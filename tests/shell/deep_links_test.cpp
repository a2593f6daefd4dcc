/*
 * Checks the path of a deep link from the program's arguments, through its JSON announcement, to
 * the event and window calls it causes, along with the process-wide list of current links.
 */
#include "shell/deep_links.h"

#include <gtest/gtest.h>

#include "window_recorder.h"

namespace lumra::shell {
namespace {

TEST(DeepLinks, PickedFromArguments) {
    // The scheme matches in any case and needs something after its colon, so "lumra:" is dropped,
    // as is the longer scheme "lumrax". The count of 7 leaves out the closing null.
    const char* argv[] = {"/usr/bin/lumra", "--verbose", "lumra://open/album?id=3", "LUMRA:x",
                          "lumrax://no", "https://example.com", "lumra:", nullptr};
    EXPECT_EQ(deep_links_from_argv(7, argv), (std::vector<std::string>{"lumra://open/album?id=3", "LUMRA:x"}));
    EXPECT_TRUE(deep_links_from_argv(1, argv).empty());
}

TEST(DeepLinks, EventCarriesAnnouncementAsOneString) {
    testing::Recorder rec;
    auto app = rec.app({"main"});
    const std::vector<std::string> urls{"lumra://a\"b</script>"};
    const auto text = deep_link_announcement(urls);
    EXPECT_EQ(text, R"(["lumra://a\"b</script>"])");
    on_deep_link(*app, rec, text);
    auto events = rec.events();
    ASSERT_EQ(events.size(), 1u);
    // The page gets a JSON string whose content is the announcement's text, unchanged.
    auto payload = core::json::Value::parse(events[0].substr(std::string("deep-link ").size()));
    ASSERT_TRUE(payload.is_string());
    EXPECT_EQ(payload.get<std::string>(), text);
    EXPECT_EQ(rec.ops, (std::vector<std::string>{"show main", "focus main"}));

    // Without a main window the link causes neither an event nor a window call.
    testing::Recorder closed;
    auto no_main = closed.app({"album-editor"});
    on_deep_link(*no_main, closed, text);
    EXPECT_TRUE(closed.events().empty());
    EXPECT_TRUE(closed.ops.empty());
}

TEST(DeepLinks, CurrentLinks) {
    // The list is global, so it is cleared before and after the test. Empty reads as "null", not
    // "[]".
    set_current_deep_links({});
    EXPECT_EQ(current_deep_links_json(), "null");
    set_current_deep_links({"lumra://one", "lumra://two"});
    EXPECT_EQ(current_deep_links_json(), R"(["lumra://one","lumra://two"])");
    set_current_deep_links({});
}

}  // namespace
}  // namespace lumra::shell
