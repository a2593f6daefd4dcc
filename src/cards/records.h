// The JSON records of card import (command answers, event payloads, scan cache entries) and
// the 19-character time-stamp text. Members are written in declared order (core/json.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "cards/media_kinds.h"
#include "core/json.h"

namespace lumra::cards {

namespace json = core::json;

constexpr std::array<std::string_view, 3> json_enum_names(std::type_identity<MediaKind>) {
    return {"photo", "raw", "video"};
}

// One file found on a card.
struct CardFile {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::string> capturedAt;  // time-stamp text
    bool capturedAtEstimated = true;        // from the file time (or null), not from EXIF
    std::optional<std::string> cameraId;
    MediaKind kind = MediaKind::Photo;
    std::string pairKey;  // upper-case stem shared by the files of one shot
    std::string folder;   // relative to the volume root, "/"-separated, "" in the root
    bool pending = false;
};
constexpr auto json_fields(std::type_identity<CardFile>) {
    return std::tuple{json::field("path", &CardFile::path), json::field("name", &CardFile::name),
                      json::field("size", &CardFile::size),
                      json::field("capturedAt", &CardFile::capturedAt),
                      json::field("capturedAtEstimated", &CardFile::capturedAtEstimated),
                      json::field("cameraId", &CardFile::cameraId),
                      json::field("kind", &CardFile::kind),
                      json::field("pairKey", &CardFile::pairKey),
                      json::field("folder", &CardFile::folder),
                      json::field("pending", &CardFile::pending)};
}

// One card or drive.
struct CardVolume {
    std::string volumeId;
    std::string name;
    std::string path;
    std::uint64_t photos = 0;
    std::uint64_t raws = 0;
    std::uint64_t videos = 0;
    std::uint64_t bytes = 0;
    std::optional<std::string> firstShot;
    std::optional<std::string> lastShot;
    bool removable = false;
};
constexpr auto json_fields(std::type_identity<CardVolume>) {
    return std::tuple{json::field("volumeId", &CardVolume::volumeId),
                      json::field("name", &CardVolume::name), json::field("path", &CardVolume::path),
                      json::field("photos", &CardVolume::photos),
                      json::field("raws", &CardVolume::raws),
                      json::field("videos", &CardVolume::videos),
                      json::field("bytes", &CardVolume::bytes),
                      json::field("firstShot", &CardVolume::firstShot),
                      json::field("lastShot", &CardVolume::lastShot),
                      json::field("removable", &CardVolume::removable)};
}

// One scan cache entry: the file's size and modification seconds (0 when unknown) when the
// record was made.
struct ScanEntry {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    CardFile file;
};
constexpr auto json_fields(std::type_identity<ScanEntry>) {
    return std::tuple{json::field("size", &ScanEntry::size),
                      json::field("modified", &ScanEntry::modified),
                      json::field("file", &ScanEntry::file)};
}

// Progress of the background pre-scan.
struct ScanUpdate {
    std::string volume;
    std::vector<CardFile> files;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
constexpr auto json_fields(std::type_identity<ScanUpdate>) {
    return std::tuple{json::field("volume", &ScanUpdate::volume),
                      json::field("files", &ScanUpdate::files),
                      json::field("done", &ScanUpdate::done),
                      json::field("total", &ScanUpdate::total)};
}

// One file that was copied or made.
struct CopiedFile {
    std::string source;
    std::string dest;
    std::string name;
    std::uint64_t size = 0;
};
constexpr auto json_fields(std::type_identity<CopiedFile>) {
    return std::tuple{json::field("source", &CopiedFile::source),
                      json::field("dest", &CopiedFile::dest), json::field("name", &CopiedFile::name),
                      json::field("size", &CopiedFile::size)};
}

struct CopyProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
};
constexpr auto json_fields(std::type_identity<CopyProgress>) {
    return std::tuple{json::field("done", &CopyProgress::done),
                      json::field("total", &CopyProgress::total),
                      json::field("bytesDone", &CopyProgress::bytesDone),
                      json::field("bytesTotal", &CopyProgress::bytesTotal)};
}

// Sent as each item of a JPEG batch ends: `source` names the item, and `error` says why no
// JPEG was made for it (null when one was), since the answer lists only the JPEGs made.
struct JpegProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string source;
    std::optional<std::string> error;
};
constexpr auto json_fields(std::type_identity<JpegProgress>) {
    return std::tuple{json::field("done", &JpegProgress::done),
                      json::field("total", &JpegProgress::total),
                      json::field("source", &JpegProgress::source),
                      json::field("error", &JpegProgress::error)};
}

struct CardRemoved {
    std::string volumeId;
};
constexpr auto json_fields(std::type_identity<CardRemoved>) {
    return std::tuple{json::field("volumeId", &CardRemoved::volumeId)};
}

// An image for the interface: a data URL and the EXIF orientation (1..8, 1 when unknown) that
// the interface applies.
struct CardImage {
    std::string dataUrl;
    std::uint32_t orientation = 1;
};
constexpr auto json_fields(std::type_identity<CardImage>) {
    return std::tuple{json::field("dataUrl", &CardImage::dataUrl),
                      json::field("orientation", &CardImage::orientation)};
}

// Records of the album commands written by the same layer.
struct AlbumPreviewPaths {
    std::string display;
    std::string thumb;
};
constexpr auto json_fields(std::type_identity<AlbumPreviewPaths>) {
    return std::tuple{json::field("display", &AlbumPreviewPaths::display),
                      json::field("thumb", &AlbumPreviewPaths::thumb)};
}

struct CachedAlbumImage {
    std::string storage_key;
    std::string path;
    bool reused = false;
};
constexpr auto json_fields(std::type_identity<CachedAlbumImage>) {
    return std::tuple{json::field("storage_key", &CachedAlbumImage::storage_key),
                      json::field("path", &CachedAlbumImage::path),
                      json::field("reused", &CachedAlbumImage::reused)};
}

// The time-stamp text of a Unix time in UTC: "YYYY-MM-DDTHH:MM:SS" (proleptic Gregorian, so
// times before 1970 work too; years past 9999 get more digits).
std::string format_utc_timestamp(std::int64_t seconds);

}  // namespace lumra::cards
