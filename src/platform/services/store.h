// The key-value store behind `plugin:store|…`: named JSON files in the local data folder,
// each held in memory as an object and written back whole (mode 0600, atomically). A name is
// one plain file name; anything that could leave the folder is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"

namespace lumra::platform::services {

// The file a store name stands for inside `data_dir`, or why the name is refused.
std::expected<std::filesystem::path, std::string> store_file(const std::filesystem::path& data_dir,
                                                             std::string_view name);

// One store command (`load`, `get_store`, `set`, `get`, …) with its JSON arguments; the
// answer is JSON text. `data_dir` is the application's local data folder.
std::expected<std::string, std::string> store_command(std::string_view command,
                                                      const core::json::Value& args,
                                                      const std::filesystem::path& data_dir);

// True when `rid` was a store and is now closed (`plugin:resources|close`).
bool close_store(std::uint64_t rid);

}  // namespace lumra::platform::services
