/*
 * Answers request paths from a sorted table of Brotli streams. A request becomes up to four
 * candidate paths; each is looked up by binary search and decoded into a fresh buffer, and the
 * first that yields bytes is returned with the media type of the path that answered. The lookups
 * rely on entries and pages being sorted by path in byte order, which nothing here checks.
 */
#include "context/assets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <brotli/decode.h>

namespace lumra::context {

namespace {

// `suffix` must be lower case: only A to Z in `s` are folded, so a path ending in ".HTML" matches
// ".html", while a suffix with a capital could never match.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = s[s.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Decodes into a buffer of the recorded length; a stream that is damaged, ends early or
// holds more than that is refused.
std::optional<core::Bytes> decode(const AssetEntry& e) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    core::Bytes out(e.size);
    // The decoder moves these counters and pointers itself, so they carry the position from one
    // pass of the loop to the next.
    std::size_t avail_in = e.stored.size();
    const std::uint8_t* next_in = e.stored.data();
    std::size_t avail_out = out.size();
    std::uint8_t* next_out = out.data();
    for (;;) {
        const auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                      &next_out, nullptr);
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            // More bytes than the table says: grow by a working buffer so the check below
            // sees the mismatch rather than a truncated file.
            if (avail_out != 0) return std::nullopt;
            const std::size_t used = out.size();
            out.resize(used + 4096);
            next_out = out.data() + used;
            avail_out = 4096;
            continue;
        }
        return std::nullopt;  // error, or the stream ended before its last block
    }
    // Success only means that the stream reached its end. Leftover input is trailing data, and the
    // bytes written must equal the recorded length: with 100 recorded and 90 decoded, avail_out
    // ends at 10 and 90 != 100 refuses the file.
    if (avail_in != 0 || out.size() - avail_out != e.size) return std::nullopt;
    // Drops a working buffer that was added but stayed unused.
    out.resize(e.size);
    return out;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view path) const {
    auto it = std::ranges::lower_bound(data_.entries, path, {}, &AssetEntry::path);
    // lower_bound gives the first entry not below `path`, which may be a different, later one, so
    // equality has to be tested too.
    if (it == data_.entries.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<core::Bytes> AssetTable::get(std::string_view path) const {
    const auto* e = find(path);
    if (!e) return std::nullopt;
    return decode(*e);
}

std::vector<CspHash> AssetTable::page_hashes(std::string_view path) const {
    std::vector<CspHash> out(data_.global_hashes.begin(), data_.global_hashes.end());
    auto it = std::ranges::lower_bound(data_.pages, path, {}, &PageHashes::path);
    if (it != data_.pages.end() && it->path == path)
        out.insert(out.end(), it->hashes.begin(), it->hashes.end());
    return out;
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},        {".htm", "text/html"},
        {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},          {".json", "application/json"},
        {".map", "application/json"},  {".wasm", "application/wasm"},
        {".svg", "image/svg+xml"},     {".png", "image/png"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},         {".webp", "image/webp"},
        {".avif", "image/avif"},       {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},      {".woff", "font/woff"},
        {".ttf", "font/ttf"},          {".otf", "font/otf"},
        {".mp4", "video/mp4"},         {".webm", "video/webm"},
        {".mp3", "audio/mpeg"},        {".m4a", "audio/mp4"},
        {".txt", "text/plain"},        {".pdf", "application/pdf"},
    };
    const auto slash = path.rfind('/');
    // Only the last path segment counts, so a dot in a folder name never picks the type.
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const auto& [ext, type] : kTypes)
        if (ends_with_ci(name, ext)) return type;
    return "application/octet-stream";
}

void default_debug_log(std::string_view line) {
    // The environment is read once, on the first call; setting the variable later has no effect.
    static const bool enabled = std::getenv("LUMRA_DEBUG") != nullptr;
    if (enabled) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path,
                                           const DebugLog& log) {
    std::string path(request_path);
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "/index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');

    // For "/settings/" these are "/settings", "/settings.html", "/settings/index.html" and
    // "/index.html". Only one trailing slash has been removed by now.
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        const auto& c = candidates[i];
        // An entry that fails to decode counts as not found, so the next candidate is tried. The
        // type comes from the candidate: "/settings" answered by "/index.html" is text/html.
        if (auto bytes = table.get(c)) return ResolvedAsset{c, std::move(*bytes), mime_type_for(c)};
        if (i + 1 < std::size(candidates) && log)
            log("[assets] asset `" + c + "` not found; trying `" + candidates[i + 1] + "`");
    }
    return std::nullopt;
}

}  // namespace lumra::context
