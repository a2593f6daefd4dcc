// The process entry: hands control to start-up with the desktop shell.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cards/volumes.h"
#include "platform/desktop/desktop_shell.h"
#include "platform/services/file_manager.h"
#include "platform/volumes/linux_volumes.h"
#include "shell/run_app.h"
#include "transfers/editors.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The card watcher and the import commands see the system's mounted volumes.
    // LUMRA_MEDIA_ROOTS adds folders whose mounts are offered besides the usual ones.
    lumra::platform::volumes::LinuxVolumeSettings volumes;
    if (const char* roots = std::getenv("LUMRA_MEDIA_ROOTS"); roots != nullptr)
        volumes.extra_media_roots = lumra::platform::volumes::parse_media_roots(roots);
    lumra::cards::set_volume_backend(
        lumra::platform::volumes::make_linux_volume_backend(std::move(volumes)));
    // Folders are shown through the running file manager when there is one.
    lumra::transfers::set_file_manager_call(
        [](const std::string& uri) { return lumra::platform::services::show_folder_in_file_manager(uri); });
    auto shell = lumra::platform::make_desktop_shell(std::move(args));
    const int status = lumra::shell::run_app(*shell);
    std::fflush(stdout);
    std::fflush(stderr);
    // Runtime threads may still be parked; skip static destructors they could race with.
    std::_Exit(status);
}
