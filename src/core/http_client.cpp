#include "core/http_client.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "core/http_internal.h"

namespace lumra::core::http {

namespace {

using detail::Clock;
using detail::EasyHandle;

struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

struct Transfer {
    detail::Exchange ex;
    const FormFile* file = nullptr;
    bool idle = false;
    std::uint64_t file_read = 0;  // bytes taken from the form part's source
    // The idle watch: ex.last_move is the last time a byte moved either way.
    Clock::duration read_timeout{};
    curl_off_t last_up = 0;
    curl_off_t last_down = 0;
};

std::size_t on_form_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = detail::pull(t->ex, t->file->source, buffer, size * count);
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
        t->ex.moved();
    } else if (t->read_timeout.count() > 0 && Clock::now() - t->ex.last_move > t->read_timeout) {
        t->idle = true;
        return 1;
    }
    return detail::upload_goes_on(*t->ex.request, up, up_total) ? 0 : 1;
}

}  // namespace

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

    EasyHandle take() {
        {
            std::lock_guard lock(idle_mutex);
            if (!idle.empty()) {
                CURL* c = idle.back();
                idle.pop_back();
                return EasyHandle(c);
            }
        }
        return EasyHandle(curl_easy_init());
    }

    // Takes back a handle whose options were reset; its connections stay for the next request.
    void give_back(EasyHandle c) {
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
    detail::init_curl();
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
    if (auto refused = detail::request_error(request)) return fail(Stage::send, std::move(*refused));
    if (file != nullptr &&
        (!is_valid_header_value(file->content_type) || !is_valid_header_value(file->file_name) ||
         !is_valid_header_value(file->field_name)))
        return fail(Stage::send, "invalid form part header");

    EasyHandle curl = pool_->take();
    if (!curl) return fail(Stage::client, "couldn't start the HTTP client");
    CURL* c = curl.get();

    Transfer t;
    t.ex.request = &request;
    t.file = file;
    t.read_timeout = settings_.read_timeout;

    curl_easy_setopt(c, CURLOPT_SHARE, pool_->share);
    detail::set_common_options(c, request, t.ex);
    // Bigger than curl's 64 KiB so that large bodies go out in fewer, larger writes.
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L);
    const auto connect =
        request.connect_timeout.count() > 0 ? request.connect_timeout : settings_.connect_timeout;
    if (connect.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    if (settings_.idle_connection_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_MAXAGE_CONN,
                         static_cast<long>(settings_.idle_connection_timeout.count()));
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    std::unique_ptr<curl_mime, MimeDeleter> form;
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
    } else {
        detail::set_method_and_body(c, request, t.ex);
    }

    std::optional<detail::HeaderList> list = detail::header_list(request);
    if (!list) return fail(Stage::client, "out of memory for the request headers");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list->get());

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
    t.ex.response.status = static_cast<int>(status);
    if (rc != CURLE_OK) {
        Error error = detail::transfer_error(t.ex, rc, status, t.idle);
        return fail(error.stage, std::move(error.message), error.status);
    }
    return std::move(t.ex.response);
}

}  // namespace lumra::core::http
