// The product's own interface, commands and start-up served by the desktop shell, with a
// driver page module beside it; run as a child process by the import tests.
#pragma once

#include <string>

namespace lumra::e2e {

inline constexpr const char* kInterfaceHostFlag = "--interface-host";

// Serves `pages_dir` (a copy of ui/ whose index.html also loads the driver). Besides the
// program's commands the page may call e2e_report (one line "REPORT <json>" on standard
// output), e2e_config (the JSON text of $LUMRA_E2E_CONFIG) and e2e_screenshot {name} (the
// screen saved as $LUMRA_E2E_SHOTS/<name>.png, answered once written).
int run_interface_host(const std::string& pages_dir);

}  // namespace lumra::e2e
