// The desktop shell on Linux: a GtkApplication whose windows each hold a WebKitGTK view
// showing the interface from app://localhost/.
#pragma once

#include <memory>

#include "shell/run_app.h"

namespace lumra::platform {

std::unique_ptr<shell::DesktopShell> make_desktop_shell();

}  // namespace lumra::platform
