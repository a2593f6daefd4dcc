// The interface scripts the shell runs in every page: ten of them, the shell's own first, and
// each one defines nothing unless the page has the shell's bridge.
#include <gtest/gtest.h>

#include <algorithm>

#include "context/app_context.h"

namespace lumra::context {
namespace {

TEST(PluginScripts, TenScriptsEachGuardedByTheBridgeAndNamingItsGlobal) {
    const auto scripts = ContextInputs{}.plugin_scripts;
    ASSERT_EQ(scripts.size(), 10u);
    EXPECT_EQ(std::ranges::max_element(scripts, {}, &std::string_view::size), scripts.begin());
    const char* globals[] = {"__LUMRA_CORE__",         "__LUMRA_CLIPBOARD__",
                             "__LUMRA_DEEP_LINK__",    "__LUMRA_DIALOG__",
                             "__LUMRA_NOTIFICATION__", "__LUMRA_PROCESS__",
                             "__LUMRA_SHELL__",        "__LUMRA_STORE__",
                             "__LUMRA_UPDATER__",      "__LUMRA_WINDOW_STATE__"};
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const std::string guard = std::string("if (!shell || window.") + globals[i] + ") return;";
        EXPECT_NE(scripts[i].find("const shell = window.__LUMRA__;"), std::string_view::npos)
            << globals[i];
        EXPECT_NE(scripts[i].find(guard), std::string_view::npos) << globals[i];
    }
}

} // namespace
} // namespace lumra::context
