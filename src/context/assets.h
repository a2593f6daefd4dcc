// The interface files carried inside the program: each stored Brotli-compressed under its
// exact request path ("/index.html", "/assets/…"), with the content-policy hashes of the
// pages' inline scripts. The table refers to static data and is read without locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/content_policy.h"
#include "core/files.h"

namespace lumra::context {

struct AssetEntry {
    std::string_view path;
    std::span<const std::uint8_t> stored;  // Brotli stream
    std::size_t size = 0;                  // decoded length
};

struct PageHashes {
    std::string_view path;
    std::span<const CspHash> hashes;
};

// References to the static tables; entries and pages sorted by path in byte order.
struct AssetData {
    std::span<const AssetEntry> entries;
    std::span<const CspHash> global_hashes;
    std::span<const PageHashes> pages;
};

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(AssetData data) : data_(data) {}

    // The decoded file at exactly `path`, or nothing when the path is not in the table or its
    // stream does not decode. Decodes afresh on every call.
    std::optional<core::Bytes> get(std::string_view path) const;

    // Every entry with its stored (compressed) bytes, in path order.
    std::span<const AssetEntry> iterate() const { return data_.entries; }

    // The global hashes followed by those of the page at `path` (if it has any).
    std::vector<CspHash> page_hashes(std::string_view path) const;

    const AssetEntry* find(std::string_view path) const;

private:
    AssetData data_;
};

// The table packed from ui/ when the program was built.
AssetTable embedded_assets();

// The media type a file is served with, by extension; application/octet-stream otherwise.
std::string_view mime_type_for(std::string_view path);

using DebugLog = std::function<void(std::string_view)>;
// Writes to standard error when LUMRA_DEBUG is set in the environment, otherwise nothing.
void default_debug_log(std::string_view line);

struct ResolvedAsset {
    std::string path;  // the table path that answered
    core::Bytes bytes;
    std::string_view mime;
};

// The shell's lookup for a request path: a trailing "/" is stripped (nothing left means
// "/index.html"), then the path, the path + ".html", the path + "/index.html" and finally
// "/index.html" are tried; each fallback goes to `log`. So every route of the interface
// ends at the page.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path,
                                           const DebugLog& log = default_debug_log);

}  // namespace lumra::context
