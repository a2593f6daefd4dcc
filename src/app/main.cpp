// The process entry: hands control to start-up with the desktop shell.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop/desktop_shell.h"
#include "shell/run_app.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto shell = lumra::platform::make_desktop_shell(std::move(args));
    const int status = lumra::shell::run_app(*shell);
    std::fflush(stdout);
    std::fflush(stderr);
    // Runtime threads may still be parked; skip static destructors they could race with.
    std::_Exit(status);
}
