#include "core/http.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <memory>

#include <curl/curl.h>

namespace lumra::core::http {

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void init_once() { static CurlGlobal global; }

std::atomic<bool> fail_client_creation{false};

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
    const Request* request = nullptr;
    Response response;
    bool headers_done = false;  // the final response's header block has ended
    int line_status = 0;        // status of the header block being read
    bool body_too_large = false;
    bool sink_stopped = false;
    std::size_t body_offset = 0;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim (1xx) or redirect response is replaced by the next one.
        t->response.headers.clear();
        t->headers_done = false;
        t->line_status = 0;
        const auto blank = line.find(' ');
        if (blank != std::string_view::npos) {
            const std::string_view code = line.substr(blank + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), t->line_status);
        }
        return n;
    }
    if (line.empty()) {
        // An interim response, or a redirect that is about to be followed, is not the final one.
        const int code = t->line_status;
        const bool interim = code >= 100 && code < 200;
        const bool followed = t->request->follow_redirects && code >= 300 && code < 400 &&
                              code != 304 && t->response.header("location").has_value();
        t->headers_done = !interim && !followed;
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        t->response.headers.emplace_back(std::move(name), std::string(value));
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const Request& rq = *t->request;
    if (rq.body_sink) {
        if (!rq.body_sink(data, n)) {
            t->sink_stopped = true;
            return 0;
        }
        return n;
    }
    if (rq.max_body_bytes && t->response.body.size() + n > *rq.max_body_bytes) {
        t->body_too_large = true;
        return 0;
    }
    try {
        t->response.body.append(data, n);
    } catch (const std::bad_alloc&) {
        t->body_too_large = true;
        return 0;
    }
    return n;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t room = size * count;
    const Request& rq = *t->request;
    if (rq.body_source) return rq.body_source(buffer, room);
    const std::size_t left = rq.body.size() - t->body_offset;
    const std::size_t n = std::min(left, room);
    std::copy_n(rq.body.data() + t->body_offset, n, buffer);
    t->body_offset += n;
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->request->cancelled && t->request->cancelled()) return 1;
    if (t->request->on_upload_progress &&
        !t->request->on_upload_progress(static_cast<std::uint64_t>(ulnow),
                                        static_cast<std::uint64_t>(ultotal)))
        return 1;
    return 0;
}

bool has_crlf(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string_view scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    return url.substr(0, colon);
}

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view lower_name) const {
    for (const auto& [k, v] : headers)
        if (k == lower_name) return v;
    return std::nullopt;
}

std::expected<Response, Error> perform(const Request& request) {
    init_once();
    const std::string_view scheme = scheme_of(request.url);
    if (scheme.empty())
        return std::unexpected(Error{Stage::send, "relative URL without a base"});
    if (!iequals(scheme, "http") && !iequals(scheme, "https"))
        return std::unexpected(
            Error{Stage::send, "URL scheme is not allowed: " + std::string(scheme) + " (only http and https)"});
    for (const auto& [name, value] : request.headers)
        if (has_crlf(name) || has_crlf(value))
            return std::unexpected(Error{Stage::send, "invalid HTTP header value for " + name});

    std::unique_ptr<CURL, EasyDeleter> curl(fail_client_creation ? nullptr : curl_easy_init());
    if (!curl) return std::unexpected(Error{Stage::client, "couldn't start the HTTP client"});
    CURL* c = curl.get();

    Transfer t;
    t.request = &request;
    char errbuf[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Lumra/0.5.70");
    if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    if (request.timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.connect_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.idle_timeout.count() > 0) {
        const auto seconds = std::max<long>(1, static_cast<long>((request.idle_timeout.count() + 999) / 1000));
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const bool has_body = request.body_source || !request.body.empty() || request.body_size;
    if (request.method == "GET" && !has_body) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(c, CURLOPT_READDATA, &t);
        const std::uint64_t size = request.body_size.value_or(request.body.size());
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.on_upload_progress || request.cancelled) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next != nullptr) {
            (void)list.release();
            list.reset(next);
        }
    };
    add("Expect:");  // no 100-continue round trip
    for (const auto& [name, value] : request.headers) add(name + ": " + value);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    if (rc != CURLE_OK) {
        std::string message;
        if (t.body_too_large) {
            message = "response body too large";
        } else if (rc == CURLE_OPERATION_TIMEDOUT) {
            message = "operation timed out";
        } else {
            message = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
        }
        // A failure after the header block (a body cut short, the time limit while reading)
        // belongs to the body; the status is still known to the caller.
        if (t.headers_done && status != 0)
            return std::unexpected(
                Error{Stage::body, std::move(message), static_cast<int>(status)});
        return std::unexpected(Error{Stage::send, std::move(message)});
    }
    return std::move(t.response);
}

void fail_client_creation_for_tests(bool fail) {
    fail_client_creation = fail;
}

std::string_view reason_phrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
    }
}

std::string status_text(int status) {
    const std::string_view phrase = reason_phrase(status);
    return std::to_string(status) + " " +
           (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace lumra::core::http
