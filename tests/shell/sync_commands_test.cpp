/*
 * Checks small commands that answer at once, by their reply text and by the state they leave in
 * the process. The cancel flags, cancelled download ids and startup report are read back through
 * the analysis and transfers functions, outside the dispatcher. That state outlives a single call,
 * so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "analysis/cancel.h"
#include "invoke.h"
#include "transfers/job_state.h"

namespace lumra::shell {
namespace {

using testing::invoke;

TEST(SyncCommands, CancelFlagsAreSetAndStaySet) {
    struct Case {
        const char* command;
        std::atomic<bool>& flag;
    };
    const Case cases[] = {{"cull_cancel", analysis::cull_cancel_flag()},
                          {"cull_label_cancel", analysis::cull_label_cancel_flag()}};
    for (const auto& c : cases) {
        // The flag is a reference to the shared one, so it can be cleared through the const row.
        // The second call below must leave it set, not toggle it.
        c.flag = false;
        EXPECT_EQ(invoke(c.command, "{}").text, "null");
        EXPECT_EQ(invoke(c.command, "{}").text, "null");
        EXPECT_TRUE(c.flag.load()) << c.command;
    }
}

TEST(SyncCommands, FixedAnswers) {
    const std::string status = R"({"state":"unsupported","totalBytes":0,"haveBytes":0})";
    EXPECT_EQ(invoke("liquid_addon_status", "{}").text, status);
    EXPECT_EQ(invoke("liquid_addon_cancel", "{}").text, "null");
    EXPECT_EQ(invoke("liquid_addon_status", "{}").text, status);
    EXPECT_EQ(invoke("cull_labels_available", "{}").text, "false");
}

TEST(SyncCommands, CancelDownloadNeedsATextJobId) {
    EXPECT_EQ(invoke("cancel_download", "{}").text,
              "invalid args `jobId` for command `cancel_download`: missing required key jobId");
    EXPECT_EQ(invoke("cancel_download", R"({"jobId":7})").text,
              "invalid args `jobId` for command `cancel_download`: invalid type: integer `7`, expected a string");
    // The refused number must not have been turned into the text "7" and recorded.
    EXPECT_FALSE(transfers::is_download_cancelled("7"));
    EXPECT_EQ(invoke("cancel_download", R"({"jobId":"job-1"})").text, "null");
    EXPECT_TRUE(transfers::is_download_cancelled("job-1"));
}

TEST(SyncCommands, ReportStartupKeepsTheFirstError) {
    // A badly typed error is refused before anything is stored, so the first-error slot is still
    // empty for the next call.
    EXPECT_EQ(invoke("report_startup", R"({"ok":false,"error":3})").kind, testing::Answer::error);
    EXPECT_FALSE(transfers::startup_error());
    EXPECT_EQ(invoke("report_startup", R"({"ok":false,"error":null})").text, "null");
    EXPECT_EQ(invoke("report_startup", R"({"ok":false,"error":"second"})").text, "null");
    // A null error is stored as empty text and still counts as the first, so "second" does not
    // replace it.
    EXPECT_EQ(transfers::startup_error(), "");
    EXPECT_EQ(invoke("report_startup", R"({"ok":true})").text, "null");
    EXPECT_TRUE(transfers::startup_ok());
}

}  // namespace
}  // namespace lumra::shell
