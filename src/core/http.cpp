/*
 * Runs one blocking request on a curl handle made for that call alone, and gives back the response
 * or an error with the stage it reached. perform checks the request, sets the options and starts
 * the transfer; curl's callbacks then fill a local Exchange, from which either the response is
 * moved out or transfer_error builds the error. The remaining functions turn status codes into
 * text.
 */
#include "core/http.h"

#include <algorithm>
#include <atomic>

#include "core/http_internal.h"

namespace lumra::core::http {

namespace {

std::atomic<bool> fail_client_creation{false};

// Returning 1 makes curl abort the transfer. The cancel question comes first, so a cancelled
// request gets no further upload report.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    const Request& rq = *static_cast<detail::Exchange*>(user)->request;
    if (rq.cancelled && rq.cancelled()) return 1;
    return detail::upload_goes_on(rq, ulnow, ultotal) ? 0 : 1;
}

}  // namespace

// Compares exactly, so "Content-Type" finds nothing where "content-type" does. With duplicates the
// first one received wins. The view points into this Response and is valid only while its headers
// stay unchanged.
std::optional<std::string_view> Response::header(std::string_view lower_name) const {
    for (const auto& [k, v] : headers)
        if (k == lower_name) return v;
    return std::nullopt;
}

std::expected<Response, Error> perform(const Request& request) {
    detail::init_curl();
    if (auto refused = detail::request_error(request))
        return std::unexpected(Error{Stage::send, std::move(*refused)});

    detail::EasyHandle curl(fail_client_creation ? nullptr : curl_easy_init());
    if (!curl) return std::unexpected(Error{Stage::client, "couldn't start the HTTP client"});
    CURL* c = curl.get();

    // curl keeps raw pointers to ex and its error buffer, so it has to stay in place until the
    // transfer has ended.
    detail::Exchange ex;
    ex.request = &request;
    detail::set_common_options(c, request, ex);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    if (request.connect_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.idle_timeout.count() > 0) {
        // Rounds up to the whole seconds curl takes here: 1500 ms gives 2499 / 1000 = 2, and 1 ms
        // gives 1.
        const auto seconds = std::max<long>(1, static_cast<long>((request.idle_timeout.count() + 999) / 1000));
        // Together these two make curl give up with CURLE_OPERATION_TIMEDOUT once the speed stays
        // below 1 byte per second for that many seconds.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    detail::set_method_and_body(c, request, ex);
    if (request.on_upload_progress || request.cancelled) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    // curl does not copy the list, so it must live until curl_easy_perform returns.
    std::optional<detail::HeaderList> list = detail::header_list(request);
    if (!list) return std::unexpected(Error{Stage::client, "out of memory for the request headers"});
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list->get());

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    // Read before rc is looked at, because a transfer that breaks off within the body still has a
    // status to report.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    ex.response.status = static_cast<int>(status);
    // The idle argument is false since no callback here watches for idleness; curl's own low-speed
    // limit already arrives as a timeout code.
    if (rc != CURLE_OK) return std::unexpected(detail::transfer_error(ex, rc, status, false));
    return std::move(ex.response);
}

// The flag holds for the whole process until a call with false clears it. It affects only the free
// function perform, as a Client gets its handles without asking it.
void fail_client_creation_for_tests(bool fail) {
    fail_client_creation = fail;
}

// The views point at string literals, so they stay valid for the life of the program.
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
    // Unlisted codes such as 306 or 599 end here, and status_text recognises them by the empty
    // view.
    default: return {};
    }
}

std::string status_text(int status) {
    const std::string_view phrase = reason_phrase(status);
    return std::to_string(status) + " " +
           (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace lumra::core::http
