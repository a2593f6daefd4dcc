#include "core/http_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <mutex>
#include <vector>

#include <curl/curl.h>

namespace lumra::core::http {

namespace {

using Clock = std::chrono::steady_clock;

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void init_once() {
    static CurlGlobal global;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

struct Transfer {
    const Request* request = nullptr;
    const FormFile* file = nullptr;
    Response response;
    bool headers_done = false;  // the final response's header block has ended
    int line_status = 0;       // status of the header block being read
    bool body_too_large = false;
    bool source_failed = false;
    bool idle = false;
    std::size_t body_offset = 0;
    std::uint64_t file_read = 0;  // bytes taken from the form part's source
    // The idle watch: the last time a byte moved either way.
    Clock::duration read_timeout{};
    Clock::time_point last_move = Clock::now();
    curl_off_t last_up = 0;
    curl_off_t last_down = 0;

    void moved() { last_move = Clock::now(); }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->moved();
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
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
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        try {
            t->response.headers.emplace_back(std::move(name), std::string(value));
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->moved();
    const std::size_t n = size * count;
    const Request& rq = *t->request;
    if (rq.body_sink) return rq.body_sink(data, n) ? n : 0;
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

// Hands a body source's bytes on; a failing source, or one that claims more than the room,
// aborts the request.
std::size_t pull(Transfer& t, const std::function<std::size_t(char*, std::size_t)>& source,
                 char* buffer, std::size_t room) {
    t.moved();
    const std::size_t n = source(buffer, room);
    if (n == kBodySourceFailed || n > room) {
        t.source_failed = true;
        return CURL_READFUNC_ABORT;
    }
    return n;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t room = size * count;
    const Request& rq = *t->request;
    if (rq.body_source) return pull(*t, rq.body_source, buffer, room);
    t->moved();
    const std::size_t n = std::min(rq.body.size() - t->body_offset, room);
    std::copy_n(rq.body.data() + t->body_offset, n, buffer);
    t->body_offset += n;
    return n;
}

std::size_t on_form_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = pull(*t, t->file->source, buffer, size * count);
    if (n != CURL_READFUNC_ABORT) t->file_read += n;
    return n;
}

// curl rewinds a form before it sends it; a source pulled from a file cannot go back once
// read, so only the rewind to where it already stands is allowed.
int on_form_seek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    return origin == SEEK_SET && offset == 0 && t->file_read == 0 ? CURL_SEEKFUNC_OK
                                                                  : CURL_SEEKFUNC_CANTSEEK;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t up_total, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    if (up != t->last_up || down != t->last_down) {
        t->last_up = up;
        t->last_down = down;
        t->moved();
    } else if (t->read_timeout.count() > 0 && Clock::now() - t->last_move > t->read_timeout) {
        t->idle = true;
        return 1;
    }
    const auto& cb = t->request->on_upload_progress;
    if (cb && !cb(static_cast<std::uint64_t>(up), static_cast<std::uint64_t>(up_total))) return 1;
    return 0;
}

bool is_token_char(unsigned char c) {
    return std::isalnum(c) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_valid_header_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
    });
}

std::string_view scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    return url.substr(0, colon);
}

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

std::string redact_query(std::string text, std::string_view url) {
    std::string_view query = url.substr(std::min(url.find('?'), url.size()));
    query = query.substr(0, query.find('#'));
    if (query.size() <= 1) return text;
    query.remove_prefix(1);
    constexpr std::string_view kRedacted = "[redacted]";
    for (std::size_t at = text.find(query); at != std::string::npos;
         at = text.find(query, at + kRedacted.size()))
        text.replace(at, query.size(), kRedacted);
    return text;
}

// Idle easy handles, each keeping its live connections. libcurl cannot share one connection
// cache between threads that run transfers at once, so each request borrows a handle of its
// own; the handle most recently put back goes out first, as its connection is the likeliest
// to be alive. DNS answers and TLS sessions are shared, which libcurl does allow.
struct Client::Pool {
    static constexpr std::size_t kMaxIdle = 8;

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex idle_mutex;
    std::vector<CURL*> idle;

    ~Pool() {
        for (CURL* c : idle)
            curl_easy_cleanup(c);
        if (share != nullptr) curl_share_cleanup(share);
    }

    std::unique_ptr<CURL, EasyDeleter> take() {
        {
            std::lock_guard lock(idle_mutex);
            if (!idle.empty()) {
                CURL* c = idle.back();
                idle.pop_back();
                return std::unique_ptr<CURL, EasyDeleter>(c);
            }
        }
        return std::unique_ptr<CURL, EasyDeleter>(curl_easy_init());
    }

    // Takes back a handle whose options were reset; its connections stay for the next request.
    void give_back(std::unique_ptr<CURL, EasyDeleter> c) {
        std::lock_guard lock(idle_mutex);
        if (idle.size() < kMaxIdle) idle.push_back(c.release());
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
    }
};

std::expected<std::shared_ptr<Client>, Error> Client::create(ClientSettings settings) {
    init_once();
    auto pool = std::make_unique<Pool>();
    pool->share = curl_share_init();
    if (pool->share == nullptr)
        return std::unexpected(Error{Stage::client, "couldn't start the HTTP client"});
    CURLSH* s = pool->share;
    if (curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Pool::lock) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Pool::unlock) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_USERDATA, pool.get()) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
        return std::unexpected(Error{Stage::client, "couldn't set up the HTTP client"});
    return std::shared_ptr<Client>(new Client(settings, std::move(pool)));
}

Client::Client(ClientSettings settings, std::unique_ptr<Pool> pool)
    : settings_(settings), pool_(std::move(pool)) {}

// Every borrowed handle is back before run() returns, so the pool holds them all.
Client::~Client() = default;

std::expected<Response, Error> Client::perform(const Request& request) {
    return run(request, nullptr);
}

std::expected<Response, Error> Client::post_form(const Request& request, const FormFile& file) {
    return run(request, &file);
}

std::expected<Response, Error> Client::run(const Request& request, const FormFile* file) {
    auto fail = [&](Stage stage, std::string message, int status = 0) {
        return std::unexpected(Error{stage, redact_query(std::move(message), request.url), status});
    };
    const std::string_view scheme = scheme_of(request.url);
    if (scheme.empty()) return fail(Stage::send, "relative URL without a base");
    if (!iequals(scheme, "http") && !iequals(scheme, "https"))
        return fail(Stage::send,
                    "URL scheme is not allowed: " + std::string(scheme) + " (only http and https)");
    for (const auto& [name, value] : request.headers) {
        if (!is_valid_header_name(name)) return fail(Stage::send, "invalid HTTP header name");
        if (!is_valid_header_value(value))
            return fail(Stage::send, "invalid HTTP header value for " + name);
    }
    if (file != nullptr &&
        (!is_valid_header_value(file->content_type) || !is_valid_header_value(file->file_name) ||
         !is_valid_header_value(file->field_name)))
        return fail(Stage::send, "invalid form part header");

    std::unique_ptr<CURL, EasyDeleter> curl = pool_->take();
    if (!curl) return fail(Stage::client, "couldn't start the HTTP client");
    CURL* c = curl.get();

    Transfer t;
    t.request = &request;
    t.file = file;
    t.read_timeout = settings_.read_timeout;
    char errbuf[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_SHARE, pool_->share);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Lumra/0.5.70");
    // Bigger than curl's 64 KiB so that large bodies go out in fewer, larger writes.
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L);
    if (request.timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    const auto connect =
        request.connect_timeout.count() > 0 ? request.connect_timeout : settings_.connect_timeout;
    if (connect.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    if (settings_.idle_connection_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_MAXAGE_CONN,
                         static_cast<long>(settings_.idle_connection_timeout.count()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    std::unique_ptr<curl_mime, MimeDeleter> form;
    const bool has_body = request.body_source || !request.body.empty() || request.body_size;
    if (file != nullptr) {
        form.reset(curl_mime_init(c));
        curl_mimepart* part = form ? curl_mime_addpart(form.get()) : nullptr;
        if (part == nullptr || curl_mime_name(part, file->field_name.c_str()) != CURLE_OK ||
            curl_mime_filename(part, file->file_name.c_str()) != CURLE_OK ||
            curl_mime_type(part, file->content_type.c_str()) != CURLE_OK ||
            curl_mime_data_cb(part, static_cast<curl_off_t>(file->size), on_form_read, on_form_seek,
                              nullptr, &t) != CURLE_OK)
            return fail(Stage::client, "couldn't build the form");
        curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get());
    } else if (request.method == "GET" && !has_body) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        // A known length always: the body goes out with a Content-Length, never chunked.
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(c, CURLOPT_READDATA, &t);
        const std::uint64_t size = request.body_size.value_or(request.body.size());
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    std::unique_ptr<curl_slist, SlistDeleter> list;
    bool list_ok = true;
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr) {
            list_ok = false;
            return;
        }
        (void)list.release();
        list.reset(next);
    };
    add("Expect:");  // no 100-continue round trip
    for (const auto& [name, value] : request.headers)
        add(name + ": " + value);
    if (!list_ok) return fail(Stage::client, "out of memory for the request headers");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    long opened = 0;
    if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened > 0)
        connections_opened_ += static_cast<std::uint64_t>(opened);
    // The reset unhooks the form and header list from the handle, so they may go before the
    // handle serves anyone else.
    curl_easy_reset(c);
    form.reset();
    list.reset();
    pool_->give_back(std::move(curl));
    t.response.status = static_cast<int>(status);
    if (rc != CURLE_OK) {
        std::string message;
        if (t.source_failed) {
            message = "the request body could not be read";
        } else if (t.body_too_large) {
            message = "response body too large";
        } else if (t.idle || rc == CURLE_OPERATION_TIMEDOUT) {
            message = "operation timed out";
        } else {
            message = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
        }
        if (t.headers_done && status != 0)
            return fail(Stage::body, std::move(message), static_cast<int>(status));
        return fail(Stage::send, std::move(message));
    }
    return std::move(t.response);
}

}  // namespace lumra::core::http
