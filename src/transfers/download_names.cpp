#include "transfers/download_names.h"

#include <algorithm>

#include "core/files.h"
#include "core/text.h"
#include "core/utf8.h"

namespace lumra::transfers {

namespace fs = std::filesystem;

std::string sanitize_file_name(std::string_view name) {
    // Repaired first, so every multi-byte sequence below is well formed and a C1 control
    // character is exactly the pair C2 80..C2 9F.
    const std::string text = core::utf8::sanitize(name);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += '-';
            continue;
        }
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += '-';
                ++i;
                continue;
            }
        }
        switch (c) {
        case '"': case '%': case '*': case '/': case ':':
        case '<': case '>': case '?': case '\\': case '|':
            out += '-';
            break;
        default:
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

// The longest file name that Linux file systems take, in bytes.
constexpr std::size_t kMaxNameBytes = 255;

// The longest start of s, in bytes at most `limit`, that ends on a character boundary (s is
// valid UTF-8).
std::string_view cut_to_bytes(std::string_view s, std::size_t limit) {
    std::size_t end = 0;
    while (end < s.size()) {
        std::size_t bad = 0;
        const auto c = static_cast<unsigned char>(s[end]);
        const std::size_t n =
            c < 0x80 ? 1 : std::max<std::size_t>(core::utf8::sequence_length(s, end, bad), 1);
        if (end + n > limit) break;
        end += n;
    }
    return s.substr(0, end);
}

// stem + suffix + extension, the stem shortened so the whole fits in a file name; an
// extension so long that no character of the stem would fit is shortened with it.
std::string fitted_name(std::string_view stem, std::string_view suffix,
                        std::string_view extension) {
    const std::size_t fixed = suffix.size() + extension.size();
    std::string out;
    if (fixed < kMaxNameBytes && !cut_to_bytes(stem, kMaxNameBytes - fixed).empty()) {
        out = cut_to_bytes(stem, kMaxNameBytes - fixed);
    } else {
        std::string whole(stem);
        whole += extension;
        extension = {};
        out = cut_to_bytes(whole, kMaxNameBytes - suffix.size());
    }
    out += suffix;
    out += extension;
    return out;
}

}  // namespace

fs::path unique_download_path(const fs::path& folder, std::string_view file_name, UsedPaths& used) {
    const std::string clean = sanitize_file_name(file_name);
    std::string_view name = core::text::trim_white_space(clean);
    // No leading dot survives, so the name is never "." or "..", nor a hidden file.
    while (name.starts_with('.')) name.remove_prefix(1);
    if (name.empty()) name = "file";

    const auto dot = name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);

    // A dangling link counts as taken: the file would be written through it otherwise. A
    // name longer than a file system takes is shortened, its extension kept.
    fs::path candidate = folder / fitted_name(stem, "", extension);
    for (std::uint64_t n = 1; used.contains(candidate) || core::entry_exists(candidate); ++n)
        candidate = folder / fitted_name(stem, " (" + std::to_string(n) + ")", extension);
    used.insert(candidate);
    return candidate;
}

std::vector<NamedDownload> assign_download_paths(std::vector<DownloadRequest> requests,
                                                 const fs::path& folder, UsedPaths& used) {
    std::vector<NamedDownload> named;
    named.reserve(requests.size());
    for (auto& request : requests) {
        fs::path dest = unique_download_path(folder, request.file_name, used);
        named.push_back(NamedDownload{std::move(request), std::move(dest)});
    }
    return named;
}

}  // namespace lumra::transfers
