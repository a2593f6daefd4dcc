// What the one-shot client (http.cpp) and the pooled client (http_client.cpp) share: the
// checks a request passes before anything is sent, the easy-handle options both set, curl's
// callbacks for headers and bodies, and how a failed transfer becomes an Error. Internal to
// src/core.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "core/http.h"

namespace lumra::core::http::detail {

using Clock = std::chrono::steady_clock;

// curl_global_init, once per process.
void init_curl();

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// One request as curl's callbacks see it.
struct Exchange {
    const Request* request = nullptr;
    Response response;
    bool headers_done = false;  // the final response's header block has ended
    int line_status = 0;        // status of the header block being read
    bool body_too_large = false;
    bool source_failed = false;
    std::size_t body_offset = 0;
    Clock::time_point last_move = Clock::now();  // the last time a byte moved either way
    char errbuf[CURL_ERROR_SIZE] = {};

    void moved() { last_move = Clock::now(); }
};

// Why the request may not go out (a scheme other than http or https, a header that is not
// a valid name and value), or none.
std::optional<std::string> request_error(const Request& request);

// The options both clients give every request: address, allowed protocols, redirects, the
// whole-request time limit, the error buffer and the header and body callbacks on `ex`.
void set_common_options(CURL* c, const Request& request, Exchange& ex);

// The method, and the body read from the request (a known length always, never chunked).
void set_method_and_body(CURL* c, const Request& request, Exchange& ex);

// "Expect:" (no 100-continue round trip) and the request's own headers; none when memory
// for the list runs out.
std::optional<HeaderList> header_list(const Request& request);

// Hands a body source's bytes on; a failing source, or one that claims more than the room,
// aborts the request.
std::size_t pull(Exchange& ex, const std::function<std::size_t(char*, std::size_t)>& source,
                 char* buffer, std::size_t room);

// Whether the request's upload-progress callback asks to go on (true without one).
bool upload_goes_on(const Request& request, curl_off_t sent, curl_off_t total);

// The Error for a transfer that ended with `rc`: a failure after the final header block (a
// body cut short, the time limit while reading) belongs to the body, with its status.
// `idle` is a stall the caller's own watch noticed.
Error transfer_error(const Exchange& ex, CURLcode rc, long status, bool idle);

}  // namespace lumra::core::http::detail
