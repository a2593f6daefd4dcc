// Packs a folder of interface files into an asset table: every file Brotli-compressed under
// its request path, and the content-policy hashes of each HTML page's inline scripts. The
// build runs this through lumra-asset-pack to generate the embedded table; tests and
// benchmarks pack a folder in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.h"

namespace lumra::context {

struct PackedFile {
    std::string path;  // "/index.html", "/assets/app.js"
    std::vector<std::uint8_t> stored;
    std::size_t size = 0;
};

struct PackedHash {
    CspHash::Kind kind = CspHash::Kind::Script;
    std::string source;
};

struct PackedPage {
    std::string path;
    std::vector<PackedHash> hashes;
};

struct PackedAssets {
    std::vector<PackedFile> files;  // by path, byte order
    std::vector<PackedHash> global_hashes;
    std::vector<PackedPage> pages;  // by path, byte order
};

// The texts of the inline (src-less) <script> elements of a page, in page order; comments
// are skipped.
std::vector<std::string_view> inline_scripts(std::string_view html);

// Compresses one file's bytes; `quality` is Brotli's 0..11.
std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(
    std::span<const std::uint8_t> bytes, int quality);

// Adds one file to `packed` (kept sorted); HTML pages get their inline-script hashes.
std::expected<void, std::string> add_file(PackedAssets& packed, std::string path,
                                          std::span<const std::uint8_t> bytes, int quality = 11);

// Every regular file below `root`, keyed "/" + its path relative to `root`. Links are not
// followed, so nothing outside the folder gets packed.
std::expected<PackedAssets, std::string> pack_folder(const std::filesystem::path& root,
                                                     int quality = 11);

// C++ source defining embedded_assets() over static arrays of `packed`.
std::string generated_source(const PackedAssets& packed);

// An asset table over packed data held in memory.
class PackedAssetTable {
public:
    explicit PackedAssetTable(PackedAssets packed);
    PackedAssetTable(const PackedAssetTable&) = delete;
    PackedAssetTable& operator=(const PackedAssetTable&) = delete;

    AssetTable table() const { return AssetTable(AssetData{entries_, global_, pages_}); }
    const PackedAssets& packed() const { return packed_; }

private:
    PackedAssets packed_;
    std::vector<AssetEntry> entries_;
    std::vector<CspHash> global_;
    std::vector<std::vector<CspHash>> page_hash_lists_;
    std::vector<PageHashes> pages_;
};

}  // namespace lumra::context
