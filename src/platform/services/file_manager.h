// Showing a folder through the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowFolders on the session bus).
#pragma once

#include <expected>
#include <string>

namespace lumra::platform::services {

// True when a file manager took the call; false when none runs or can be started for it on
// the session bus (or there is no session bus); an error when the call itself failed.
// `bus_address` names another bus than the session's (tests).
std::expected<bool, std::string> show_folder_in_file_manager(const std::string& uri,
                                                             const std::string& bus_address = {});

}  // namespace lumra::platform::services
