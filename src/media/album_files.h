// Byte services of the album editor and the export: whole files and URLs in and out.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/files.h"
#include "core/http.h"
#include "core/json.h"
#include "core/runtime.h"

namespace lumra::media {

// The whole file, read on the blocking pool. "Failed to read '<path>': <reason>", or
// "Empty file '<path>'" for an empty file.
core::rt::Task<std::expected<core::Bytes, std::string>> read_local_file(std::string path);

// The words a fetch's failures start with: "<failed> for '<url>': <reason>" when no response
// or a refusing one came, "<empty> for '<url>'" for an empty body.
struct FetchWording {
    std::string_view failed;
    std::string_view empty;
};

// The text of a failed fetch: "HTTP client error: <reason>" when no client could be made,
// "<failed> for '<url>': HTTP <status>" for a refusing response (judged before its body),
// "Read body failed for '<url>': <reason>" for a body that broke off, else
// "<failed> for '<url>': <reason>".
std::string fetch_failure_text(const std::string& url, FetchWording wording, const core::http::Error& e);

// GET url with a 120-second limit and answer the whole, non-empty body. A client that cannot
// be made gives "HTTP client error: <reason>", a body that breaks off "Read body failed for
// '<url>': <reason>". Blocking: run it on the blocking pool.
std::expected<std::string, std::string> fetch_body(const std::string& url, FetchWording wording);

// fetch_body worded "Request failed" and "Empty response", as bytes.
std::expected<core::Bytes, std::string> fetch_url_bytes(const std::string& url);

// Creates the parent folders, then writes the bytes to path, replacing its content. The
// bytes go to a temporary file beside it first, so a failed write never leaves half a file.
// A file replaced keeps its permissions; a path that is a symbolic link writes the file the
// link leads to and the link stays. Blocking.
std::expected<void, std::string> write_file(const std::string& path, const core::Bytes& bytes);

// The two above on the blocking pool; a job that ends abnormally gives the same messages.
core::rt::Task<std::expected<core::Bytes, std::string>> fetch_url_bytes_async(std::string url);
core::rt::Task<std::expected<void, std::string>> write_file_async(std::string path, core::Bytes bytes);

// For each path, whether it leads (following links) to a regular file of more than 0 bytes.
bool is_nonempty_file(const std::string& path);

// The "x-path" header: hexadecimal digits of the path's UTF-8 bytes. "Bad path header".
std::expected<std::string, std::string> decode_path_header(std::string_view value);

// A request body as bytes: raw bytes as sent, or a JSON array of integers 0 to 255.
std::expected<core::Bytes, std::string> request_bytes(std::variant<core::json::Value, core::Bytes> body);

}  // namespace lumra::media
