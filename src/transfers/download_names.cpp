#include "transfers/download_names.h"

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

fs::path unique_download_path(const fs::path& folder, std::string_view file_name, UsedPaths& used) {
    const std::string clean = sanitize_file_name(file_name);
    std::string_view name = core::text::trim_white_space(clean);
    // No leading dot survives, so the name is never "." or "..", nor a hidden file.
    while (name.starts_with('.')) name.remove_prefix(1);
    if (name.empty()) name = "file";

    const auto dot = name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);

    // A dangling link counts as taken: the file would be written through it otherwise.
    fs::path candidate = folder / std::string(name);
    for (std::uint64_t n = 1; used.contains(candidate) || core::entry_exists(candidate); ++n) {
        std::string numbered(stem);
        numbered += " (";
        numbered += std::to_string(n);
        numbered += ')';
        numbered += extension;
        candidate = folder / numbered;
    }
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
