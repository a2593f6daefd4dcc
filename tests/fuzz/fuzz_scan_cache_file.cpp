// A volume's scan-cache file as the scan loads it on first use: any content gives entries or
// an empty map, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cards/scan_cache.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace cards = lumra::cards;
    static const auto root = lumra::fuzz::scratch_dir() / "card";
    static const auto file = cards::scan_cache_path(root);
    if (!file) std::abort();
    lumra::fuzz::put_file(*file, std::span<const std::uint8_t>(data, size));
    cards::ScanCache cache;
    std::lock_guard lock(cache.mutex);
    const auto& entries = cards::load_scan_cache(cache, root);
    for (const auto& [path, entry] : entries) (void)path, (void)entry;
    return 0;
}
