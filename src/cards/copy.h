// Copying the chosen card files to the computer: four at a time, never over an existing
// file, with progress, a size check, and nothing half-copied ever left under a final name.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cards/records.h"
#include "core/runtime.h"

namespace lumra::cards {

struct CopyItem {
    std::filesystem::path source;
    std::filesystem::path dest;
};
constexpr std::string_view json_name(std::type_identity<CopyItem>) {
    return "CopyItem";
}
constexpr auto json_fields(std::type_identity<CopyItem>) {
    return std::tuple{json::field("source", &CopyItem::source), json::field("dest", &CopyItem::dest)};
}

// A path in the same folder that does not exist yet: path itself, or its stem with -2, -3 ...
std::filesystem::path free_destination_path(const std::filesystem::path& path);

// The free name for dest that no earlier item of the same call took: a name taken in this
// call gets "-2" and then the first free name of that. Adds it to `reserved`; hold its lock.
std::filesystem::path reserve_free_destination(std::set<std::filesystem::path>& reserved,
                                               const std::filesystem::path& dest);

struct Cancelled {};
using CopyOutcome = std::variant<std::uint64_t, Cancelled, std::string>;

// Copies source to a new file dest through the caller's block (not empty; a batch reuses its
// blocks), adding to `counter` as it goes. The data goes to an unnamed (or hidden) file that is
// synced and only then linked under dest, failing if dest exists by then; on cancel or failure
// nothing stays and the bytes come off `counter`.
CopyOutcome copy_card_file(const std::filesystem::path& source, const std::filesystem::path& dest,
                           std::atomic<std::uint64_t>& counter, const std::atomic<bool>& cancel,
                           std::span<std::uint8_t> buffer);

using CopyProgressSink = std::function<void(const CopyProgress&)>;

// The whole copy command: clears the cancel flag, copies every item, reports progress every
// 250 ms and once at the end, and answers the copied files in item order or the first error.
core::rt::Task<std::expected<std::vector<CopiedFile>, std::string>> copy_items(
    std::vector<CopyItem> items, CopyProgressSink progress);

}  // namespace lumra::cards
