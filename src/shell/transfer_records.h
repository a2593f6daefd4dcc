// The JSON form of the file and upload-preparation answers (snake_case keys, in this order).
#pragma once

#include <tuple>
#include <type_traits>

#include "cards/photo_metadata.h"
#include "core/json.h"
#include "transfers/file_records.h"
#include "transfers/upload_transport.h"

namespace lumra::transfers {

// Maps transfer records to JSON: each json_fields overload returns a tuple pairing a key with a
// pointer to the member it stands for. The std::type_identity argument carries no data and only
// selects the overload, so no record has to be built to ask for its fields. Because the overloads
// sit in the namespace of their records, an unqualified call finds them by argument-dependent
// lookup, and they must stay there. The using-declarations at the end give lumra::shell the type
// names without moving that lookup.
constexpr auto json_fields(std::type_identity<FileEntry>) {
    namespace json = core::json;
    return std::tuple{json::field("name", &FileEntry::name), json::field("path", &FileEntry::path),
                      json::field("size", &FileEntry::size)};
}

// The key strings are separate from the member names: renaming a member leaves the JSON alone,
// while editing a string changes what the reader of the answer sees.
constexpr auto json_fields(std::type_identity<CompressedImage>) {
    namespace json = core::json;
    return std::tuple{json::field("temp_path", &CompressedImage::temp_path),
                      json::field("size", &CompressedImage::size),
                      json::field("original_path", &CompressedImage::original_path)};
}

constexpr auto json_fields(std::type_identity<RenditionFile>) {
    namespace json = core::json;
    return std::tuple{json::field("name", &RenditionFile::name),
                      json::field("temp_path", &RenditionFile::temp_path),
                      json::field("size", &RenditionFile::size)};
}

constexpr auto json_fields(std::type_identity<DownloadProgress>) {
    namespace json = core::json;
    return std::tuple{json::field("job_id", &DownloadProgress::job_id),
                      json::field("completed", &DownloadProgress::completed),
                      json::field("total", &DownloadProgress::total)};
}

constexpr auto json_fields(std::type_identity<DownloadSummary>) {
    namespace json = core::json;
    return std::tuple{json::field("saved", &DownloadSummary::saved),
                      json::field("failed", &DownloadSummary::failed),
                      json::field("cancelled", &DownloadSummary::cancelled)};
}

constexpr auto json_fields(std::type_identity<UploadProgress>) {
    namespace json = core::json;
    return std::tuple{json::field("file_id", &UploadProgress::file_id),
                      json::field("bytes_sent", &UploadProgress::bytes_sent),
                      json::field("total_bytes", &UploadProgress::total_bytes)};
}

// The error key uses plain field, not the field_omit_if_none form that device_report.cpp picks for
// its start-up error.
constexpr auto json_fields(std::type_identity<UploadResult>) {
    namespace json = core::json;
    return std::tuple{json::field("file_id", &UploadResult::file_id),
                      json::field("success", &UploadResult::success),
                      json::field("error", &UploadResult::error)};
}

// Same keys as UploadResult plus etag, which sits between success and error; the tuple's order is
// the key order.
constexpr auto json_fields(std::type_identity<PartUploadResult>) {
    namespace json = core::json;
    return std::tuple{json::field("file_id", &PartUploadResult::file_id),
                      json::field("success", &PartUploadResult::success),
                      json::field("etag", &PartUploadResult::etag),
                      json::field("error", &PartUploadResult::error)};
}

}  // namespace lumra::transfers

namespace lumra::shell {

using transfers::CompressedImage;
using transfers::DownloadProgress;
using transfers::DownloadSummary;
using transfers::FileEntry;
using transfers::PartUploadResult;
using transfers::UploadProgress;
using transfers::UploadResult;
using transfers::RenditionFile;
using cards::ImageMetadata;

}  // namespace lumra::shell
