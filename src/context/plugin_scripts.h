// The interface scripts of the shell and its plug-ins (from ui/plugins/), in the order the
// shell runs them in every page: the shell's own first, then one per plug-in. Each defines
// its global object only when the page has the shell's bridge.
#pragma once

#include <string_view>
#include <vector>

namespace lumra::context {

std::vector<std::string_view> plugin_interface_scripts();

}  // namespace lumra::context
