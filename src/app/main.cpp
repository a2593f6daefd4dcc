// The process entry: hands control to start-up with the desktop shell.
#include <cstdio>
#include <cstdlib>

#include "platform/desktop/desktop_shell.h"
#include "shell/run_app.h"

int main() {
    auto shell = lumra::platform::make_desktop_shell();
    const int status = lumra::shell::run_app(*shell);
    std::fflush(stdout);
    std::fflush(stderr);
    // Runtime threads may still be parked; skip static destructors they could race with.
    std::_Exit(status);
}
