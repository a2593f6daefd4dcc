// The local audio server: a small HTTP/1.1 server on 127.0.0.1 that relays a preview from
// yt-dlp's standard output to the interface in chunked encoding while writing it to the
// preview cache, and answers later requests from the completed cache file.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"

namespace lumra::media {

struct StreamSettings {
    // How long a connection may take to send its request; what it sends is not examined.
    std::chrono::milliseconds request_wait{5000};
    // A server whose cache file is complete stops after this long without a connection.
    std::chrono::milliseconds idle_when_cached{30'000};
};

// The response heads, byte for byte.
std::string cached_head(std::uint64_t size);
inline constexpr std::string_view kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: audio/mp4\r\nAccess-Control-Allow-Origin: *\r\n"
    "Transfer-Encoding: chunked\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

// The size line of one chunk of n > 0 bytes: lowercase hex and CR LF.
std::string chunk_size_line(std::size_t n);

// Binds 127.0.0.1 on a free port, starts the server on the runtime and answers
// "http://127.0.0.1:PORT/", or "Could not bind streaming port: <reason>". `program` and
// `args` run with `env` for each streamed answer; `cache_file` is the preview's final name.
std::expected<std::string, std::string> start_preview_stream(std::string program, std::vector<std::string> args,
                                                             core::process::Environment env,
                                                             std::filesystem::path cache_file,
                                                             StreamSettings settings = {});

// How many servers are running now (tests).
std::size_t running_preview_streams();

}  // namespace lumra::media
