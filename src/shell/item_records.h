// The item records that commands read from the interface, one list per command argument.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json.h"

namespace lumra::shell {

namespace json = core::json;

// The strings in json_fields are the JSON keys and are kept apart from the member names, so
// renaming a member leaves its key as it was, while changing a key changes what the interface has
// to send.
struct CacheImageItem {
    std::string url;
    std::string cache_key;
    std::string storage_key;
};
// The type_identity argument carries only the type, so the overload for a record is picked without
// building one.
constexpr std::string_view json_name(std::type_identity<CacheImageItem>) {
    return "CacheImageItem";
}
constexpr auto json_fields(std::type_identity<CacheImageItem>) {
    return std::tuple{json::field("url", &CacheImageItem::url),
                      json::field("cache_key", &CacheImageItem::cache_key),
                      json::field("storage_key", &CacheImageItem::storage_key)};
}

// The preview is plain text here, while SaveItem and FaceThumbItem hold theirs as a filesystem
// path.
struct LabelItem {
    std::string id;
    std::string preview;
};
constexpr std::string_view json_name(std::type_identity<LabelItem>) {
    return "LabelItem";
}
constexpr auto json_fields(std::type_identity<LabelItem>) {
    return std::tuple{json::field("id", &LabelItem::id), json::field("preview", &LabelItem::preview)};
}

struct CullItem {
    std::string id;
    std::filesystem::path path;
};
constexpr std::string_view json_name(std::type_identity<CullItem>) {
    return "CullItem";
}
constexpr auto json_fields(std::type_identity<CullItem>) {
    return std::tuple{json::field("id", &CullItem::id), json::field("path", &CullItem::path)};
}

// An empty crop value is distinct from 0, so code that uses this record must test both optionals
// before reading them. Nothing here ties the two together: one can be set without the other.
struct SaveItem {
    std::filesystem::path preview;
    std::string name;
    std::optional<double> cropX;
    std::optional<double> cropY;
};
// The text is written out by hand, so it doesn't follow when the struct is renamed.
constexpr std::string_view json_name(std::type_identity<SaveItem>) {
    return "SaveItem";
}
constexpr auto json_fields(std::type_identity<SaveItem>) {
    return std::tuple{json::field("preview", &SaveItem::preview), json::field("name", &SaveItem::name),
                      json::field("cropX", &SaveItem::cropX), json::field("cropY", &SaveItem::cropY)};
}

// The four numbers start at 0, so a record made without the JSON reader holds no indeterminate
// values.
struct FaceThumbItem {
    std::filesystem::path preview;
    double x = 0, y = 0, w = 0, h = 0;
};
constexpr std::string_view json_name(std::type_identity<FaceThumbItem>) {
    return "FaceThumbItem";
}
constexpr auto json_fields(std::type_identity<FaceThumbItem>) {
    return std::tuple{json::field("preview", &FaceThumbItem::preview), json::field("x", &FaceThumbItem::x),
                      json::field("y", &FaceThumbItem::y), json::field("w", &FaceThumbItem::w),
                      json::field("h", &FaceThumbItem::h)};
}

struct PdfPageInput {
    std::filesystem::path path;
    double widthIn = 0;
    double heightIn = 0;
};
constexpr std::string_view json_name(std::type_identity<PdfPageInput>) {
    return "PdfPageInput";
}
constexpr auto json_fields(std::type_identity<PdfPageInput>) {
    return std::tuple{json::field("path", &PdfPageInput::path), json::field("widthIn", &PdfPageInput::widthIn),
                      json::field("heightIn", &PdfPageInput::heightIn)};
}

// Unlike the paths in the records above, the file name is held as text, so joining it to a folder
// is left to the command.
struct DownloadItem {
    std::string url;
    std::string file_name;
};
constexpr std::string_view json_name(std::type_identity<DownloadItem>) {
    return "DownloadItem";
}
constexpr auto json_fields(std::type_identity<DownloadItem>) {
    return std::tuple{json::field("url", &DownloadItem::url), json::field("file_name", &DownloadItem::file_name)};
}

}  // namespace lumra::shell
