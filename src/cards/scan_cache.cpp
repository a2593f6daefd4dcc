#include "cards/scan_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/files.h"
#include "core/siphash.h"

namespace lumra::cards {

namespace fs = std::filesystem;

std::uint64_t path_hash64(const fs::path& path) {
    core::SipHasher13 h;
    write_path_hash(h, path);
    return h.finish();
}

void write_path_hash(core::SipHasher13& h, const fs::path& path) {
    // The components' bytes one after the other, then how many bytes that was; a "." right
    // after a separator is skipped, as are the separators themselves.
    const std::string& bytes = path.native();
    std::size_t start = 0;
    std::uint64_t hashed = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '/') continue;
        if (i > start) {
            h.write(std::string_view(bytes).substr(start, i - start));
            hashed += i - start;
        }
        start = i + 1;
        const std::string_view tail = std::string_view(bytes).substr(start);
        if (tail == "." || (tail.size() >= 2 && tail[0] == '.' && tail[1] == '/')) start += 1;
    }
    if (start < bytes.size()) {
        h.write(std::string_view(bytes).substr(start));
        hashed += bytes.size() - start;
    }
    std::uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(hashed >> (8 * i));
    h.write(std::span<const std::uint8_t>(le, 8));
}

ScanCache& card_scan_cache() {
    static ScanCache cache;
    return cache;
}

std::optional<fs::path> scan_cache_path(const fs::path& root) {
    auto dir = core::private_temp_dir("lumra-card-thumbs");
    if (!dir) return std::nullopt;
    return *dir / (core::hex16(path_hash64(root)) + ".scan.json");
}

namespace {

// The whole file or nothing: one bad entry makes it unusable. Only a regular file is read,
// opened without blocking so that a FIFO in its place cannot hang the scan.
ScanTable read_cache_file(const fs::path& root) {
    const auto path = scan_cache_path(root);
    if (!path) return {};
    auto opened = core::open_regular_file(*path);
    if (!opened) return {};
    auto entries = read_scan_cache_fd(opened->fd.get());
    return entries ? std::move(*entries) : ScanTable{};
}

}  // namespace

fs::path scan_cache_key(const fs::path& root) {
    std::string key = root.lexically_normal().native();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

ScanTable& load_scan_cache(ScanCache& cache, const fs::path& root) {
    const fs::path key = scan_cache_key(root);
    auto it = cache.volumes.find(key);
    if (it != cache.volumes.end()) return it->second;
    ScanTable entries;
    try {
        entries = read_cache_file(root);
    } catch (const std::exception&) {
        entries.clear();
    }
    return cache.volumes.emplace(key, std::move(entries)).first->second;
}

void save_scan_cache(ScanCache& cache, const fs::path& root) {
    std::string out;
    try {
        out.reserve(128);
        std::lock_guard lock(cache.mutex);
        const ScanTable& entries = load_scan_cache(cache, root);
        core::json::Writer w(out);
        w.begin_object();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            w.key(entries.key(i));
            core::json::write(w, entries.entry(i));
        }
        w.end_object();
    } catch (const std::exception&) {
        return;  // out of memory: the previous file stays
    }
    if (const auto path = scan_cache_path(root)) core::write_cache_file(*path, out);
}

}  // namespace lumra::cards
