// The desktop shell on Linux: a GtkApplication whose windows each hold a WebKitGTK view
// showing the interface from app://localhost/.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/run_app.h"

namespace lumra::platform {

// `args`: the start's arguments, program name excluded; links of our scheme among them go to
// the running instance when there is one.
std::unique_ptr<shell::DesktopShell> make_desktop_shell(std::vector<std::string> args = {});

}  // namespace lumra::platform
