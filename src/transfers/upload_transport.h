// Sending gallery files to the addresses the interface names: a whole file by PUT, one byte
// range of a file by PUT (a part of a multipart upload, answered with its ETag), a video as a
// multipart form POST, and a video through the tus 1.0.0 resumable protocol. Whole files
// stream from disk; a part or a tus chunk is held in memory while it is sent. Nothing is
// retried: a failed transfer is an answer, and a tus upload resumes from the server's offset.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/http_client.h"
#include "core/runtime.h"

namespace lumra::transfers {

// "upload-progress": bytes of the file handed to the request so far.
struct UploadProgress {
    std::string file_id;
    std::uint64_t bytes_sent = 0;
    std::uint64_t total_bytes = 0;
};

struct UploadResult {
    std::string file_id;
    bool success = false;
    std::optional<std::string> error;
};

struct PartUploadResult {
    std::string file_id;
    bool success = false;
    std::optional<std::string> etag;
    std::optional<std::string> error;
};

// Called from whichever thread sends the body; calls of different uploads interleave.
using UploadProgressSink = std::function<void(const UploadProgress&)>;

struct UploadFileRequest {
    std::string url;  // presigned: never logged
    std::string file_path;
    std::string file_id;
    std::string content_type;
};

// Whole-file bodies report one progress step per this many bytes handed to the client.
inline constexpr std::size_t kProgressChunkBytes = 4096;
inline constexpr std::uint64_t kTusChunkBytes = 52428800;

// The limits of the shared upload client; the video commands' own clients share the read
// limit, so that a server that stops answering cannot hold a call for ever.
inline constexpr std::chrono::seconds kUploadConnectTimeout{30};
inline constexpr std::chrono::seconds kUploadReadTimeout{120};
inline constexpr std::chrono::seconds kUploadIdleConnectionTimeout{90};

// The process-wide client of upload_file and upload_file_part, made on first use; a failure
// to make it is kept ("failed to build upload HTTP client").
std::expected<std::shared_ptr<core::http::Client>, std::string> shared_upload_client();

// Local file problems are the error; transfer outcomes are answered in the record.
core::rt::Task<std::expected<UploadResult, std::string>> upload_file(UploadFileRequest request,
                                                                     UploadProgressSink progress);

core::rt::Task<std::expected<PartUploadResult, std::string>>
upload_file_part(UploadFileRequest request, std::uint64_t offset, std::uint64_t length,
                 UploadProgressSink progress);

// `read_timeout` is that of the call's own client (shortened by tests).
core::rt::Task<std::expected<UploadResult, std::string>>
upload_video_simple(UploadFileRequest request, UploadProgressSink progress,
                    std::chrono::milliseconds read_timeout = kUploadReadTimeout);

// Resumes the existing upload resource at `request.url` from the offset its HEAD reports.
// `content_type` is not used. `chunk_bytes` is the size of each PATCH (the last is shorter).
core::rt::Task<std::expected<UploadResult, std::string>>
upload_video_tus(UploadFileRequest request, UploadProgressSink progress,
                 std::uint64_t chunk_bytes = kTusChunkBytes,
                 std::chrono::milliseconds read_timeout = kUploadReadTimeout);

// Checks a text as a media type ("type/subtype" and optional "; name=value" parameters,
// tokens and quoted strings); the error says what is wrong.
std::expected<void, std::string> check_media_type(std::string_view text);

// The tus "Upload-Offset" value: an optional "+" then decimal digits within 64 bits.
std::optional<std::uint64_t> parse_upload_offset(std::string_view value);

// A part's entity tag as the caller stores it: visible ASCII (and tab) only, surrounding
// double quotes removed; nothing for any other value.
std::optional<std::string> clean_etag(std::string_view value);

}  // namespace lumra::transfers
