// The scan cache: finished CardFile records per volume root, in memory for the life of the
// process and on disk as "<path_hash64 in hex>.scan.json" in the private "lumra-card-thumbs"
// folder, so that a second scan of an unchanged card opens no file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "cards/records.h"
#include "cards/scan_cache_reader.h"
#include "core/siphash.h"

namespace lumra::cards {

// SipHash-1-3 (zero keys) of the path's components without separators and "." components,
// then their total length as 8 little-endian bytes: "/media/card" and "/media/card/" agree.
std::uint64_t path_hash64(const std::filesystem::path& path);
// Feeds the same path form into a hasher that goes on with more fields (thumbnail names).
void write_path_hash(core::SipHasher13& hasher, const std::filesystem::path& path);

// One mutex over every volume's entries; entries are added or replaced, never removed.
struct ScanCache {
    std::mutex mutex;
    std::map<std::filesystem::path, ScanTable> volumes;
};

// The process-wide cache.
ScanCache& card_scan_cache();

// The cache file of a volume root; none when the private temporary folder is unusable.
std::optional<std::filesystem::path> scan_cache_path(const std::filesystem::path& root);

// The key of a root in ScanCache::volumes: lexically normal, no trailing separator, so
// "/media/card/" and "/media/./card" share the entries of "/media/card".
std::filesystem::path scan_cache_key(const std::filesystem::path& root);

// With cache.mutex held: the root's entries, read from its cache file on first use in this
// process (a missing, unreadable or malformed file gives an empty table).
ScanTable& load_scan_cache(ScanCache& cache, const std::filesystem::path& root);

// Writes the root's whole entry table to its cache file (takes the lock itself); failures are
// silent and leave the previous file.
void save_scan_cache(ScanCache& cache, const std::filesystem::path& root);
inline void save_scan_cache(const std::filesystem::path& root) {
    save_scan_cache(card_scan_cache(), root);
}

}  // namespace lumra::cards
