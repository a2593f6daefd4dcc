/*
 * Sorts file extensions into photo, raw and video through one fixed table. A path goes through
 * lower_extension first, whose result has the form extension_kind expects; is_media_extension is
 * the same lookup reduced to yes or no.
 */
#include "cards/media_kinds.h"

#include <array>

#include "core/text.h"
#include "core/utf8.h"

namespace lumra::cards {

namespace {

struct Member {
    std::string_view ext;
    MediaKind kind;
};

// The count has to match the rows: one too small does not compile, one too large adds an entry
// with an empty ext.
constexpr std::array<Member, 46> kMembers{{
    {"jpg", MediaKind::Photo},  {"jpeg", MediaKind::Photo}, {"png", MediaKind::Photo},
    {"gif", MediaKind::Photo},  {"tif", MediaKind::Photo},  {"tiff", MediaKind::Photo},
    {"psd", MediaKind::Photo},  {"bmp", MediaKind::Photo},  {"webp", MediaKind::Photo},
    {"avif", MediaKind::Photo}, {"heic", MediaKind::Photo}, {"heif", MediaKind::Photo},
    {"cr2", MediaKind::Raw},    {"cr3", MediaKind::Raw},    {"crw", MediaKind::Raw},
    {"nef", MediaKind::Raw},    {"nrw", MediaKind::Raw},    {"arw", MediaKind::Raw},
    {"srf", MediaKind::Raw},    {"sr2", MediaKind::Raw},    {"raf", MediaKind::Raw},
    {"orf", MediaKind::Raw},    {"raw", MediaKind::Raw},    {"rw2", MediaKind::Raw},
    {"rwl", MediaKind::Raw},    {"pef", MediaKind::Raw},    {"ptx", MediaKind::Raw},
    {"srw", MediaKind::Raw},    {"dng", MediaKind::Raw},    {"3fr", MediaKind::Raw},
    {"fff", MediaKind::Raw},    {"iiq", MediaKind::Raw},    {"dcr", MediaKind::Raw},
    {"kdc", MediaKind::Raw},    {"mrw", MediaKind::Raw},    {"x3f", MediaKind::Raw},
    {"erf", MediaKind::Raw},    {"mef", MediaKind::Raw},    {"mos", MediaKind::Raw},
    {"bay", MediaKind::Raw},    {"rwz", MediaKind::Raw},    {"mp4", MediaKind::Video},
    {"mov", MediaKind::Video},  {"avi", MediaKind::Video},  {"mkv", MediaKind::Video},
    {"webm", MediaKind::Video},
}};

}  // namespace

// An extension that is not valid UTF-8 is treated like a missing one.
std::optional<std::string> lower_extension(const std::filesystem::path& path) {
    const auto ext = core::text::extension(path.native());
    if (!ext || !core::utf8::is_valid(*ext)) return std::nullopt;
    return core::text::ascii_lower(*ext);
}

// The comparison is exact, so the case must be lowered beforehand: "jpeg" gives Photo, while
// "JPEG" passes the length test and matches no row. A table entry of another length would never be
// found unless that test changes too.
std::optional<MediaKind> extension_kind(std::string_view lower) {
    // Every member has three or four letters.
    if (lower.size() != 3 && lower.size() != 4) return std::nullopt;
    for (const Member& m : kMembers) {
        if (m.ext == lower) return m.kind;
    }
    return std::nullopt;
}

bool is_media_extension(std::string_view lower) { return extension_kind(lower).has_value(); }

}  // namespace lumra::cards
