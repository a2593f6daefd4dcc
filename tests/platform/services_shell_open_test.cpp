/*
 * Checks which URLs the shell scope admits and that an admitted URL reaches the opener program
 * unchanged. The first test builds scopes from the plugin settings and from hand-made JSON values
 * and asks each about URLs. The second runs /bin/sh as the opener and reads back, through a
 * temporary file, what the shell received.
 */
#include "platform/services/shell_open.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "context/plugin_settings.h"

namespace lumra::platform::services {
namespace {

TEST(ShellOpen, PatternOnUrls) {
    const auto scope = OpenScope::from_settings(context::plugin_settings().get("shell"));
    struct Case {
        std::string url;
        bool admitted;
    };
    const Case cases[] = {
        {"https://example.com", true},
        {"http://a.b", true},
        {"mailto:someone@example.com", true},
        {"tel:5551234", true},
        {"https://\u00e9t\u00e9.fr", true},
        {"https://a", false},    // one word character and nothing after it
        {"mailto:a", false},
        {"https://", false},
        {"https://-x.com", false},
        {"https://a\nb", false},
        {"HTTPS://example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {" https://example.com", false},
        {"", false},
        {"https://x" + std::string(1 << 20, 'a'), true},
        {std::string(1 << 20, 'h'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.admits(c.url), c.admitted) << c.url.substr(0, 40);
    // Switched-off or null settings admit nothing, and neither does ".*", although as a regular
    // expression it would match this URL. The text of kShellOpenPattern is accepted.
    EXPECT_FALSE(OpenScope::from_settings(core::json::Value{{"open", false}}).admits("https://example.com"));
    EXPECT_FALSE(OpenScope::from_settings(nullptr).admits("https://example.com"));
    EXPECT_FALSE(OpenScope::from_settings(core::json::Value{{"open", ".*"}}).admits("https://example.com"));
    EXPECT_TRUE(OpenScope::from_settings(core::json::Value{{"open", std::string(context::kShellOpenPattern)}})
                    .admits("https://example.com"));
}

TEST(ShellOpen, UrlReachesTheOpenerAsOneArgument) {
    const auto out = std::filesystem::temp_directory_path() / ("lumra-open-" + std::to_string(::getpid()));
    std::filesystem::remove(out);
    const std::string url = "https://example.com/a b;$(touch /tmp/nope)'\"";
    // With sh -c, the first argument after the script becomes $0 and the next $1. The output path
    // is therefore $0 and the URL added by open_url is $1, while $# leaves $0 out: a count of 1
    // shows that the spaces and quotes split nothing.
    const std::vector<std::string> opener{"/bin/sh", "-c", "printf '%s|%s' \"$#\" \"$1\" > \"$0\"", out.string()};
    ASSERT_TRUE(open_url(OpenScope::default_pattern(), url, opener));
    std::string got;
    // The file may be absent or still empty when open_url returns, so this polls for up to 500 x
    // 10 ms, about five seconds.
    for (int i = 0; i < 500 && got.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(out);
        std::getline(in, got);
    }
    EXPECT_EQ(got, "1|" + url);
    std::filesystem::remove(out);
    EXPECT_EQ(open_url(OpenScope::default_pattern(), "file:///etc/passwd", opener).error(), kOpenRefused);
}

}  // namespace
}  // namespace lumra::platform::services
