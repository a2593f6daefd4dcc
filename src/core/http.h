// A small HTTP client over libcurl, for http and https only (redirects included). Calls block:
// run them on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumra::core::http {

// What a body source (Request::body_source, FormFile::source) returns when it cannot give
// its bytes: the request fails at once with Stage::send.
inline constexpr std::size_t kBodySourceFailed = static_cast<std::size_t>(-1);

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // The body, either whole or pulled from `body_source` (fills the buffer, returns the byte
    // count, 0 at the end) with `body_size` bytes in all.
    std::string body;
    std::function<std::size_t(char*, std::size_t)> body_source;
    std::optional<std::uint64_t> body_size;
    std::chrono::milliseconds timeout{0};          // whole request; 0 for none
    std::chrono::milliseconds connect_timeout{0};  // 0 for curl's default
    // A transfer that moves no byte for this long fails; 0 for none. Whole seconds, at least 1.
    std::chrono::milliseconds idle_timeout{0};
    bool follow_redirects = true;
    // Only https, for the first request and every redirect; anything else fails to send.
    bool https_only = false;
    // Called as bytes go out (sent so far, total); returning false aborts the request.
    std::function<bool(std::uint64_t, std::uint64_t)> on_upload_progress;
    // Takes the body as it arrives instead of collecting it; returning false aborts.
    std::function<bool(const char*, std::size_t)> body_sink;
    std::optional<std::uint64_t> max_body_bytes;  // a longer body fails the read
    // Certificates to trust instead of the system's (a test server's own); empty for the system's.
    std::string ca_file;
    // Asked while the request runs, also while it waits for the answer (curl asks about once
    // a second when nothing moves); returning true abandons the request.
    std::function<bool()> cancelled;
};

struct Response {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    std::optional<std::string_view> header(std::string_view lower_name) const;
};

// Where a request failed: the client could not be made, no final response arrived, or its
// body could not be read after the final response's headers.
enum class Stage { client, send, body };

struct Error {
    Stage stage;
    std::string message;
    int status = 0; // the final response's status, for a body failure
};

// Header names must be tokens and values may hold no control byte but tab; a request that
// breaks this, or whose address is not http or https, fails with Stage::send unsent.
std::expected<Response, Error> perform(const Request& request);

// Makes the next client creations fail as when libcurl cannot make one, for tests.
void fail_client_creation_for_tests(bool fail);

// The standard reason phrase of a status code, empty for a code without one.
std::string_view reason_phrase(int status);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

}  // namespace lumra::core::http
