/*
 * Holds what the one-off perform and the pooled Client share: request checks, curl options, the
 * callbacks and the making of errors. A caller first runs request_error, then lets
 * set_common_options and set_method_and_body tie an Exchange to the handle. During the transfer
 * on_header, on_body and on_read record their progress and failures in that Exchange. Afterwards
 * transfer_error reads those marks, since curl's result code alone does not tell why a callback
 * stopped.
 */
#include "core/http_internal.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/http_client.h"
#include "core/text.h"

namespace lumra::core::http {

// The cast matters where char is signed: byte 0xC3 would compare as -61 and be refused. An empty
// value passes.
bool is_valid_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

namespace detail {

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

bool is_token_char(unsigned char c) {
    return std::isalnum(c) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_valid_header_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
    });
}

// Takes whatever stands before the first colon: "example.com/x" gives an empty view, while
// "localhost:8080/x" gives "localhost", which request_error then refuses as a scheme.
std::string_view scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    return url.substr(0, colon);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// curl calls this once for each header line, the status line and the closing blank line included.
// Returning anything but n fails the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    ex->moved();
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim (1xx) or redirect response is replaced by the next one.
        ex->response.headers.clear();
        ex->headers_done = false;
        ex->line_status = 0;
        const auto blank = line.find(' ');
        if (blank != std::string_view::npos) {
            // "HTTP/1.1 404 Not Found" gives "404". If no number can be read, line_status stays 0.
            const std::string_view code = line.substr(blank + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), ex->line_status);
        }
        return n;
    }
    if (line.empty()) {
        // An interim response, or a redirect that is about to be followed, is not the final one.
        const int code = ex->line_status;
        const bool interim = code >= 100 && code < 200;
        // A 302 with a location is passed over when redirects are followed, so a failure before
        // the next response counts as Stage::send. A 302 without a location is final, and so is a
        // 304.
        const bool followed = ex->request->follow_redirects && code >= 300 && code < 400 &&
                              code != 304 && ex->response.header("location").has_value();
        ex->headers_done = !interim && !followed;
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
        while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
        // No exception may cross curl's C frames: running out of memory fails the request.
        try {
            // Repeated headers each get their own entry, in order of arrival. Lowering the name
            // here is what lets Response::header compare exactly.
            ex->response.headers.emplace_back(text::ascii_lower(line.substr(0, colon)),
                                              std::string(value));
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    ex->moved();
    const std::size_t n = size * count;
    const Request& rq = *ex->request;
    if (rq.body_sink) return rq.body_sink(data, n) ? n : 0;
    // Checked before appending, so the stored body never exceeds the limit: with a limit of 10 and
    // 8 bytes held, 2 more pass, while 3 more make 11 and fail.
    if (rq.max_body_bytes && ex->response.body.size() + n > *rq.max_body_bytes) {
        ex->body_too_large = true;
        return 0;
    }
    try {
        ex->response.body.append(data, n);
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as a body that is too large.
        ex->body_too_large = true;
        return 0;
    }
    return n;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t room = size * count;
    const Request& rq = *ex->request;
    if (rq.body_source) return pull(*ex, rq.body_source, buffer, room);
    ex->moved();
    // A 10-byte body read with room for 4 goes out as 4, 4 and 2 bytes; after that n is 0, which
    // tells curl the body has ended.
    const std::size_t n = std::min(rq.body.size() - ex->body_offset, room);
    std::copy_n(rq.body.data() + ex->body_offset, n, buffer);
    ex->body_offset += n;
    return n;
}

}  // namespace

// The function-local static is initialised once, even if several threads arrive together, so each
// entry point may call this freely.
void init_curl() { static CurlGlobal global; }

// Returns the reason for refusal, or nullopt if the request may go out. https_only is not looked
// at here; curl enforces it through the protocol lists in set_common_options.
std::optional<std::string> request_error(const Request& request) {
    const std::string_view scheme = scheme_of(request.url);
    if (scheme.empty()) return "relative URL without a base";
    const std::string lower = text::ascii_lower(scheme);
    if (lower != "http" && lower != "https")
        return "URL scheme is not allowed: " + std::string(scheme) + " (only http and https)";
    for (const auto& [name, value] : request.headers) {
        if (!is_valid_header_name(name)) return "invalid HTTP header name";
        // The message names the header but leaves out its value.
        if (!is_valid_header_value(value)) return "invalid HTTP header value for " + name;
    }
    return std::nullopt;
}

void set_common_options(CURL* c, const Request& request, Exchange& ex) {
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Keeps curl from using signals for its timeouts, which is needed when transfers run on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, ex.errbuf);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Lumra/0.5.70");
    if (request.timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
}

void set_method_and_body(CURL* c, const Request& request, Exchange& ex) {
    // A body_size counts as a body even when it is 0, so such a GET takes the upload branch.
    const bool has_body = request.body_source || !request.body.empty() || request.body_size;
    if (request.method == "GET" && !has_body) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        // Upload mode alone would send a PUT; CURLOPT_CUSTOMREQUEST below puts the real method in
        // its place. A POST without a body also comes this way, with size 0.
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(c, CURLOPT_READDATA, &ex);
        const std::uint64_t size = request.body_size.value_or(request.body.size());
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

std::optional<HeaderList> header_list(const Request& request) {
    HeaderList list;
    auto add = [&](const std::string& line) {
        // Append returns the head of the list, or null on failure with the old list intact and
        // still owned. On success the old pointer is released first, because it is usually that
        // same head and reset would free it.
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr) return false;
        (void)list.release();
        list.reset(next);
        return true;
    };
    // A name with nothing after the colon removes curl's own Expect header, so an upload does not
    // wait for a 100 response.
    if (!add("Expect:")) return std::nullopt;
    for (const auto& [name, value] : request.headers)
        if (!add(name + ": " + value)) return std::nullopt;
    return list;
}

std::size_t pull(Exchange& ex, const std::function<std::size_t(char*, std::size_t)>& source,
                 char* buffer, std::size_t room) {
    ex.moved();
    const std::size_t n = source(buffer, room);
    // A count above room cannot be true of this buffer, so it is treated like a source that
    // failed. The flag is needed because curl reports only an aborted callback.
    if (n == kBodySourceFailed || n > room) {
        ex.source_failed = true;
        return CURL_READFUNC_ABORT;
    }
    return n;
}

bool upload_goes_on(const Request& request, curl_off_t sent, curl_off_t total) {
    const auto& cb = request.on_upload_progress;
    return !cb || cb(static_cast<std::uint64_t>(sent), static_cast<std::uint64_t>(total));
}

// The marks set by callbacks outrank curl's code, which would merely say that a callback stopped
// the transfer. A timeout after the final headers of a 200 gives Stage::body with status 200;
// before them it gives Stage::send with status 0.
Error transfer_error(const Exchange& ex, CURLcode rc, long status, bool idle) {
    std::string message;
    if (ex.source_failed) {
        message = "the request body could not be read";
    } else if (ex.body_too_large) {
        message = "response body too large";
    } else if (idle || rc == CURLE_OPERATION_TIMEDOUT) {
        message = "operation timed out";
    } else {
        // curl may leave the error buffer empty, in which case the general text for the code is
        // used.
        message = ex.errbuf[0] != '\0' ? ex.errbuf : curl_easy_strerror(rc);
    }
    if (ex.headers_done && status != 0)
        return Error{Stage::body, std::move(message), static_cast<int>(status)};
    return Error{Stage::send, std::move(message)};
}

}  // namespace detail

}  // namespace lumra::core::http
