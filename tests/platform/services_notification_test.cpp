// The notification plug-in's lists: channels the interface makes and finds again, and the
// notifications on screen (none here: no notification service runs in the tests).
#include <gtest/gtest.h>

#include "platform/services/plugin_services.h"
#include "shell/headless_app.h"

namespace lumra::platform::services {
namespace {

// Sends notification commands through dispatch_plugin, as the interface would, and turns each
// outcome into one string to compare. A call nobody takes, a call taken but left unanswered, an
// error and a JSON result all read differently. Every call gets a fresh HeadlessApp, yet channels
// made by one are found by the next, so the list does not live in the app object and a test must
// remove what it creates.
std::string call(std::string_view command, const core::json::Value& args) {
    std::string out = "unanswered";
    // The callback writes to a local by reference, so the answer has to arrive before this
    // function returns.
    const bool taken = dispatch_plugin(
        "plugin:notification|" + std::string(command), args, std::make_shared<shell::HeadlessApp>(),
        [&](std::expected<std::string, std::string> r) { out = r ? *r : "error: " + r.error(); });
    return taken ? out : "not taken";
}

TEST(NotificationPlugin, ChannelsAreKeptByIdUntilDeleted) {
    using core::json::Value;
    EXPECT_EQ(
        call("create_channel", Value{{"id", "imports"}, {"name", "Imports"}, {"importance", 3}}),
        "null");
    EXPECT_EQ(call("create_channel", Value{{"id", "uploads"}, {"name", "Uploads"}}), "null");
    // The same id again replaces the channel.
    EXPECT_EQ(call("create_channel", Value{{"id", "imports"}, {"name", "Card imports"}}), "null");
    auto listed = Value::parse(call("list_channels", Value::object()));
    ASSERT_TRUE(listed.is_array());
    // Three creations leave two channels, because the second "imports" took the place of the
    // first.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["name"], "Card imports");
    EXPECT_EQ(listed[1]["id"], "uploads");
    EXPECT_EQ(call("delete_channel", Value{{"id", "imports"}}), "null");
    // Deleting an id that was never made succeeds just like a real deletion, so callers need not
    // check first.
    EXPECT_EQ(call("delete_channel", Value{{"id", "never-made"}}), "null");
    EXPECT_EQ(Value::parse(call("list_channels", Value::object())).size(), 1u);
    // Only the start of the message is compared: it must name the faulty argument, and the rest
    // may vary.
    EXPECT_EQ(call("create_channel", Value{{"name", "no id"}}).rfind("error: invalid args `id`", 0),
              0u);
    // Removes the last channel, since the list outlives this test and would otherwise carry over
    // to later ones in the same process.
    EXPECT_EQ(call("delete_channel", Value{{"id", "uploads"}}), "null");
}

TEST(NotificationPlugin, ActiveListsAndWithdrawalsWithoutAService) {
    using core::json::Value;
    EXPECT_EQ(call("get_active", Value::object()), "[]");
    EXPECT_EQ(call("get_pending", Value::object()), "[]");
    // Here the ids are bare numbers, while remove_active below takes objects that each hold an id.
    // Both succeed with no such notification on screen.
    EXPECT_EQ(call("cancel", Value{{"notifications", {1, 2}}}), "null");
    EXPECT_EQ(call("remove_active", Value{{"notifications", Value::array({Value{{"id", 1}}})}}),
              "null");
    // A single number in place of a list is refused even with no service running, so the arguments
    // are checked regardless of whether there is anything to cancel.
    EXPECT_EQ(
        call("cancel", Value{{"notifications", 1}}).rfind("error: invalid args `notifications`", 0),
        0u);
}

} // namespace
} // namespace lumra::platform::services
