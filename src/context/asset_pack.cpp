/*
 * Packs a built interface folder into compressed files and script hashes, then either writes them
 * as C++ source or holds them as a table in memory. pack_folder passes the regular files it finds
 * to add_file, which compresses each one and, for HTML, hashes the scripts found by
 * inline_scripts. add_file keeps files and pages sorted by path without duplicates;
 * generated_source prints the result as constant arrays, while PackedAssetTable takes ownership
 * and builds its entries over it.
 */
#include "context/asset_pack.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include <brotli/encode.h>

namespace lumra::context {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only s is folded to lower case, so prefix must already be lower case; at must not exceed
// s.size(), or the unsigned subtraction wraps.
bool starts_with_ci(std::string_view s, std::size_t at, std::string_view prefix) {
    if (s.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(s[at + i]) != prefix[i]) return false;
    return true;
}

std::size_t find_ci(std::string_view s, std::string_view needle, std::size_t from) {
    for (std::size_t i = from; i + needle.size() <= s.size(); ++i)
        if (starts_with_ci(s, i, needle)) return i;
    return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the attributes of a start tag from `at` (just after its name) to its closing '>'.
// Returns the position after '>' and whether a `src` attribute was seen.
std::pair<std::size_t, bool> read_attributes(std::string_view html, std::size_t at) {
    bool has_src = false;
    std::size_t i = at;
    while (i < html.size()) {
        while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
        if (i >= html.size()) break;
        if (html[i] == '>') return {i + 1, has_src};
        const std::size_t name_start = i;
        while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
               html[i] != '/')
            ++i;
        const auto name = html.substr(name_start, i - name_start);
        // The length test keeps names such as srcset or data-src from matching; src counts even
        // without a value.
        if (name.size() == 3 && starts_with_ci(name, 0, "src")) has_src = true;
        while (i < html.size() && is_space(html[i])) ++i;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && is_space(html[i])) ++i;
            // A quoted value is skipped whole, so the > in data-x="a>b" does not end the tag.
            // Without a closing quote the scan runs to the end of the text, and inline_scripts
            // then finds no body.
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                const char quote = html[i];
                const auto close = html.find(quote, i + 1);
                i = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
            }
        }
    }
    return {html.size(), has_src};
}

bool is_html(std::string_view path) {
    return path.size() >= 5 && (path.ends_with(".html") || path.ends_with(".htm"));
}

// The longest item, "255,", needs five bytes with its terminator, so it fits in buf. A line break
// follows every 24th value.
void emit_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
    char buf[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int n = std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned>(bytes[i]));
        out.append(buf, static_cast<std::size_t>(n));
        if (i % 24 == 23) out += '\n';
    }
}

void emit_string(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7f) {
            // Octal escapes stop after three digits, so a following digit stays separate: byte
            // 0xC3 then '1' becomes \3031, read as \303 and 1. A hex escape would swallow the
            // digit.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", u);
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
}

const char* kind_name(CspHash::Kind k) {
    return k == CspHash::Kind::Script ? "CspHash::Kind::Script" : "CspHash::Kind::Style";
}

}  // namespace

// Scans tag by tag and returns views into html, so html must outlive the result. Scripts with src
// are left out, since their code is not in the page; an empty inline script gives an empty view.
// An unterminated comment or script ends the scan, keeping what was found before.
std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.compare(i, 4, "<!--") == 0) {
            const auto end = html.find("-->", i + 4);
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        // The bracket and tag name take seven characters; the character after them must end the
        // name, so a tag called scripts is passed over.
        const std::size_t after_name = i + 7;
        if (!starts_with_ci(html, i, "<script") ||
            (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' &&
             html[after_name] != '/')) {
            ++i;
            continue;
        }
        const auto [body_start, has_src] = read_attributes(html, after_name);
        const auto body_end = find_ci(html, "</script", body_start);
        if (body_end == std::string_view::npos) break;
        if (!has_src) out.push_back(html.substr(body_start, body_end - body_start));
        // Skips the eight characters of the closing tag's start. For a page that is one plain
        // script tag with the body a, body_start is 8 and body_end is 9, so the scan resumes at
        // 17, on the closing bracket.
        i = body_end + 8;
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(
    std::span<const std::uint8_t> bytes, int quality) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    if (out.empty()) out.resize(bytes.size() + 1024);
    // size goes in as the buffer's capacity and comes back as the compressed length, to which out
    // is then cut.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               bytes.data(), &size, out.data()))
        return std::unexpected(std::string("brotli compression failed"));
    out.resize(size);
    return out;
}

std::expected<void, std::string> add_file(PackedAssets& packed, std::string path,
                                          std::span<const std::uint8_t> bytes, int quality) {
    auto stored = brotli_compress(bytes, quality);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (is_html(path)) {
        // Hashes are taken from the original bytes, not the compressed ones, because a browser
        // compares them with the script text it receives.
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        PackedPage page{path, {}};
        for (auto script : inline_scripts(text))
            page.hashes.push_back({CspHash::Kind::Script, csp_hash_source(script)});
        if (!page.hashes.empty()) {
            auto at = std::ranges::lower_bound(packed.pages, page.path, {}, &PackedPage::path);
            if (at != packed.pages.end() && at->path == page.path) *at = std::move(page);
            else packed.pages.insert(at, std::move(page));
        }
    }
    PackedFile file{std::move(path), std::move(*stored), bytes.size()};
    // The insertion point keeps files ordered by path: with /a.js and /c.js present, /b.js goes to
    // index 1, while a second /a.js replaces the first.
    auto at = std::ranges::lower_bound(packed.files, file.path, {}, &PackedFile::path);
    if (at != packed.files.end() && at->path == file.path) *at = std::move(file);
    else packed.files.insert(at, std::move(file));
    return {};
}

std::expected<PackedAssets, std::string> pack_folder(const std::filesystem::path& root,
                                                     int quality) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return std::unexpected("`" + root.string() + "` is not a folder");
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // is_regular_file follows links, so the second test is what leaves out symbolic links to
        // files.
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
    }
    if (ec) return std::unexpected("cannot list `" + root.string() + "`: " + ec.message());
    PackedAssets packed;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) return std::unexpected("cannot read `" + f.string() + "`");
        // For root dist, dist/js/app.js becomes js/app.js, with forward slashes on every platform;
        // the leading / is added for the table path.
        const auto rel = f.lexically_relative(root).generic_string();
        if (auto r = add_file(packed, "/" + rel, bytes, quality); !r)
            return std::unexpected(r.error() + " for `" + f.string() + "`");
    }
    return packed;
}

std::string generated_source(const PackedAssets& packed) {
    std::string out;
    out += "// Generated by lumra-asset-pack from the interface folder; not to be edited.\n";
    out += "#include \"context/assets.h\"\n\nnamespace lumra::context {\nnamespace {\n\n";
    // The index ties the output together: file 0 becomes kFile0, and kEntries names it by the same
    // index, so both loops must walk the same order. The arrays come first because kEntries refers
    // to them.
    for (std::size_t i = 0; i < packed.files.size(); ++i) {
        out += "// ";
        out += packed.files[i].path;
        out += "\nconstexpr std::uint8_t kFile" + std::to_string(i) + "[] = {\n";
        emit_bytes(out, packed.files[i].stored);
        out += "};\n";
    }
    // C++ has no zero-length arrays, so an empty list is left out here and replaced by {} in the
    // AssetData at the end.
    if (!packed.files.empty()) {
        out += "\nconstexpr AssetEntry kEntries[] = {\n";
        for (std::size_t i = 0; i < packed.files.size(); ++i) {
            out += "    {";
            emit_string(out, packed.files[i].path);
            out += ", {kFile" + std::to_string(i) + ", sizeof kFile" + std::to_string(i) + "}, " +
                   std::to_string(packed.files[i].size) + "},\n";
        }
        out += "};\n";
    }
    auto emit_hashes = [&](const std::string& name, const std::vector<PackedHash>& hashes) {
        out += "constexpr CspHash " + name + "[] = {\n";
        for (const auto& h : hashes) {
            out += "    {";
            out += kind_name(h.kind);
            out += ", ";
            emit_string(out, h.source);
            out += "},\n";
        }
        out += "};\n";
    };
    if (!packed.global_hashes.empty()) emit_hashes("kGlobal", packed.global_hashes);
    for (std::size_t i = 0; i < packed.pages.size(); ++i)
        emit_hashes("kPage" + std::to_string(i), packed.pages[i].hashes);
    if (!packed.pages.empty()) {
        out += "constexpr PageHashes kPages[] = {\n";
        for (std::size_t i = 0; i < packed.pages.size(); ++i) {
            out += "    {";
            emit_string(out, packed.pages[i].path);
            out += ", kPage" + std::to_string(i) + "},\n";
        }
        out += "};\n";
    }
    out += "\n}  // namespace\n\nAssetTable embedded_assets() {\n    return AssetTable(AssetData{";
    out += packed.files.empty() ? "{}" : "kEntries";
    out += ", ";
    out += packed.global_hashes.empty() ? "{}" : "kGlobal";
    out += ", ";
    out += packed.pages.empty() ? "{}" : "kPages";
    out += "});\n}\n\n}  // namespace lumra::context\n";
    return out;
}

PackedAssetTable::PackedAssetTable(PackedAssets packed) : packed_(std::move(packed)) {
    for (const auto& f : packed_.files) entries_.push_back({f.path, f.stored, f.size});
    for (const auto& h : packed_.global_hashes) global_.push_back({h.kind, h.source});
    for (const auto& p : packed_.pages) {
        std::vector<CspHash> list;
        for (const auto& h : p.hashes) list.push_back({h.kind, h.source});
        page_hash_lists_.push_back(std::move(list));
    }
    // Runs after the loop above so that every hash list is in place before pages_ refers to one;
    // the shared index pairs page i with its list.
    for (std::size_t i = 0; i < packed_.pages.size(); ++i)
        pages_.push_back({packed_.pages[i].path, page_hash_lists_[i]});
}

}  // namespace lumra::context
