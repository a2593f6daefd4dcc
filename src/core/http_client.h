// A long-lived HTTP client whose requests share one pool of connections, for transfers that
// send many requests to the same hosts (uploads). Same rules as perform(): http and https
// only, no 100-continue, header values checked before anything is sent. Calls block: run
// them on the blocking pool. A Client may be used from several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/http.h"

namespace lumra::core::http {

struct ClientSettings {
    std::chrono::milliseconds connect_timeout{0};  // 0 for curl's default
    // The longest time in which not one byte moves either way, waiting for the answer
    // included; a slow but moving transfer may take as long as it needs. 0 for none.
    std::chrono::milliseconds read_timeout{0};
    // A pooled connection idle for longer is closed instead of reused; 0 for curl's default.
    std::chrono::seconds idle_connection_timeout{0};
};

// The single file part of a multipart/form-data POST, pulled from `source` with exactly
// `size` bytes, so the form goes out with a Content-Length.
struct FormFile {
    std::string field_name;
    std::string file_name;
    std::string content_type;
    std::uint64_t size = 0;
    std::function<std::size_t(char*, std::size_t)> source;
};

class Client {
public:
    static std::expected<std::shared_ptr<Client>, Error> create(ClientSettings settings = {});

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    // As http::perform, on a pooled connection. Request::connect_timeout, when set, wins
    // over the client's. Error messages never hold the URL's query (presigned credentials).
    std::expected<Response, Error> perform(const Request& request);

    // POSTs a form holding `file` alone; the request's own body members are not used.
    std::expected<Response, Error> post_form(const Request& request, const FormFile& file);

    // Connections opened so far by this client's requests (reused ones are not counted).
    std::uint64_t connections_opened() const { return connections_opened_.load(); }

private:
    struct Pool;
    explicit Client(ClientSettings settings, std::unique_ptr<Pool> pool);
    std::expected<Response, Error> run(const Request& request, const FormFile* file);

    ClientSettings settings_;
    std::unique_ptr<Pool> pool_;
    std::atomic<std::uint64_t> connections_opened_{0};
};

// Whether a text may go out as a header value: tab, space, visible ASCII and bytes from 0x80;
// no other control character (CR and LF least of all).
bool is_valid_header_value(std::string_view value);

// `text` with every occurrence of `url`'s query replaced by "[redacted]", so a presigned
// address's credentials cannot reach a log line or an error.
std::string redact_query(std::string text, std::string_view url);

}  // namespace lumra::core::http
