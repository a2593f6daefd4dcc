/*
 * Posts two kinds of JSON report to the configured service: how start-up ended, and batches of
 * client error messages. Both run as spawned coroutines that hold their own snapshot of the
 * settings and end in post_device_report, which does the HTTP work on the blocking pool. The
 * settings slot and the error lists are process-wide, each behind its own mutex.
 * configure_device_report has to run before a report is started, because a running task keeps the
 * snapshot it began with.
 */
#include "transfers/device_report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "core/files.h"
#include "core/http.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/system_library.h"
#include "core/text.h"
#include "transfers/job_state.h"

namespace lumra::transfers {

namespace fs = std::filesystem;
namespace rt = core::rt;

namespace {

// The status is "ok" or "fail"; error is filled only for "fail", and its key is left out of the
// JSON otherwise.
struct StartupOutcome {
    std::string status;
    std::optional<std::string> error;
};
constexpr auto json_fields(std::type_identity<StartupOutcome>) {
    using core::json::field;
    return std::tuple{field("status", &StartupOutcome::status),
                      core::json::field_omit_if_none("error", &StartupOutcome::error)};
}

// Member names match the camelCase JSON keys. startup_report_task leaves osVersion, osBuild,
// hardwareModel and safariVersion empty.
struct StartupReport {
    std::optional<std::string> installId;
    std::string appVersion;
    std::string os;
    std::optional<std::string> osVersion;
    std::optional<std::string> osBuild;
    std::optional<std::string> hardwareModel;
    std::string arch;
    std::optional<std::string> safariVersion;
    std::optional<std::string> webkitVersion;
    StartupOutcome startup;
};
constexpr auto json_fields(std::type_identity<StartupReport>) {
    using core::json::field;
    using R = StartupReport;
    return std::tuple{field("installId", &R::installId),         field("appVersion", &R::appVersion),
                      field("os", &R::os),                       field("osVersion", &R::osVersion),
                      field("osBuild", &R::osBuild),             field("hardwareModel", &R::hardwareModel),
                      field("arch", &R::arch),                   field("safariVersion", &R::safariVersion),
                      field("webkitVersion", &R::webkitVersion), field("startup", &R::startup)};
}

struct ClientError {
    std::string message;
    std::string window;
};
constexpr auto json_fields(std::type_identity<ClientError>) {
    using core::json::field;
    return std::tuple{field("message", &ClientError::message), field("window", &ClientError::window)};
}

struct ErrorReport {
    std::optional<std::string> installId;
    std::string appVersion;
    std::vector<ClientError> errors;
};
constexpr auto json_fields(std::type_identity<ErrorReport>) {
    using core::json::field;
    return std::tuple{field("installId", &ErrorReport::installId), field("appVersion", &ErrorReport::appVersion),
                      field("errors", &ErrorReport::errors)};
}

constexpr std::size_t kMessageLimit = 2000;
// Caps the distinct messages kept for the whole process, not per batch: with 30 kept, a 31st is
// dropped even if the earlier ones were sent long ago.
constexpr std::size_t kDistinctMessages = 30;

std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}
// Starts with default settings, so the pointer is never null, even before configure_device_report
// runs. Access it only under settings_mutex.
std::shared_ptr<const DeviceReportSettings>& settings_slot() {
    static std::shared_ptr<const DeviceReportSettings> s = std::make_shared<DeviceReportSettings>();
    return s;
}
std::shared_ptr<const DeviceReportSettings> settings() {
    std::lock_guard lock(settings_mutex());
    return settings_slot();
}

// The mutex guards the other three members. kept remembers every accepted text to spot repeats,
// pending holds those no task has taken yet, and scheduled says that a task is waiting to take
// them.
struct ErrorState {
    std::mutex mutex;
    std::vector<std::string> kept;
    std::vector<ClientError> pending;
    bool scheduled = false;
};
ErrorState& errors() {
    static ErrorState s;
    return s;
}

// The first `limit` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_characters(const std::string& text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a character, so only lead bytes are counted. With
        // limit 2, "aéb" is cut at the lead byte of "b", index 3, which keeps both bytes of "é".
        if ((byte & 0xC0) != 0x80 && count++ == limit) return text.substr(0, i);
    }
    return text;
}

bool is_loopback_http(std::string_view url) {
    for (std::string_view prefix : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        // The character after the prefix must end the host name: "localhost:8080" matches, while
        // "localhost.example" has a '.' there and does not.
        if (url.starts_with(prefix) && (url.size() == prefix.size() || url[prefix.size()] == ':' ||
                                        url[prefix.size()] == '/'))
            return true;
    }
    return false;
}

std::string architecture() {
    utsname u{};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string("unknown");
}

rt::Task<void> post_device_report(std::shared_ptr<const DeviceReportSettings> s, std::string body) {
    core::http::Request request;
    request.method = "POST";
    request.url = s->service + "/desktop/device-report";
    request.headers.emplace_back("Content-Type", "application/json");
    if (auto token = read_auth_token(s->data_dir)) request.headers.emplace_back("Authorization", "Bearer " + *token);
    request.body = std::move(body);
    request.timeout = s->request_timeout;
    // A redirect is not followed, so the body and the bearer token are not sent on to another
    // location.
    request.follow_redirects = false;
    // Plain http only to this machine, where tests run their service.
    request.https_only = !is_loopback_http(request.url);
    request.ca_file = s->ca_file;
    auto job = [request = std::move(request)] { return core::http::perform(request); };
    auto sent = co_await rt::blocking(std::move(job));
    // There are two layers of failure: the outer one means the job itself failed on the pool, the
    // inner one is an HTTP error. Errors of the client stage are dropped without a log line.
    // Nothing is retried.
    if (!sent) {
        std::cerr << "[device_report] not sent: " << sent.error() << '\n';
    } else if (!*sent && sent->error().stage != core::http::Stage::client) {
        std::cerr << "[device_report] not sent: " << sent->error().message << '\n';
    }
}

// Polls until the start-up state is known or the limit passes, then sends one report. The settings
// pointer is taken by value so that it lives in the coroutine frame across the suspensions.
rt::Task<void> startup_report_task(std::shared_ptr<const DeviceReportSettings> s) {
    rt::BackgroundGuard guard;
    StartupOutcome outcome;
    std::chrono::milliseconds elapsed{0};
    while (true) {
        if (startup_ok()) {
            outcome = {"ok", std::nullopt};
            break;
        }
        if (auto error = startup_error()) {
            outcome = {"fail", std::move(error)};
            break;
        }
        co_await rt::sleep_for(s->poll);
        // Adds up the requested sleeps rather than reading a clock, so time spent beyond them does
        // not count towards the limit.
        elapsed += s->poll;
        // Checks startup_ok again because the window may have drawn during the last sleep; the
        // loop then goes round once more and reports "ok".
        if (elapsed >= s->startup_limit && !startup_ok()) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(s->startup_limit).count();
            // An error caught during that last sleep takes precedence over the general text. The
            // seconds are truncated, so a limit of 1500 ms would read "1s".
            outcome = {"fail", startup_error().value_or("The window hadn't drawn after " + std::to_string(seconds) +
                                                        "s and no error was caught.")};
            break;
        }
    }
    StartupReport report{.installId = read_install_id(s->data_dir),
                         .appVersion = s->app_version,
                         .os = "linux",
                         .arch = architecture(),
                         .webkitVersion = s->webkit_version,
                         .startup = std::move(outcome)};
    co_await post_device_report(s, core::json::to_json(report));
}

rt::Task<void> error_report_task(std::shared_ptr<const DeviceReportSettings> s) {
    rt::BackgroundGuard guard;
    // The wait lets errors that arrive close together share one request.
    co_await rt::sleep_for(s->batch_delay);
    std::vector<ClientError> taken;
    {
        auto& e = errors();
        std::lock_guard lock(e.mutex);
        // Taking the list and clearing scheduled under one lock leaves no gap: a later error sees
        // scheduled as false and starts a new task, so it cannot be stranded in pending.
        taken.swap(e.pending);
        e.scheduled = false;
    }
    // The list can be empty when reset_device_report_for_tests ran during the wait.
    if (taken.empty()) co_return;
    ErrorReport report{read_install_id(s->data_dir), s->app_version, std::move(taken)};
    co_await post_device_report(s, core::json::to_json(report));
}

// libcrypto is opened when an install id is first made, not at start: linked, it cost every
// process its loading before main, for a digest made once per installation. Null when it
// cannot be opened; then there is no id for this report.
struct Sha256Api {
    // decltype takes only the type from the OpenSSL header and never evaluates the name, so no
    // link to libcrypto results.
    decltype(&::EVP_Digest) digest = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;

    void find_in(core::LibraryFunctions& find) {
        find(digest, "EVP_Digest");
        find(sha256, "EVP_sha256");
    }
};

const Sha256Api* sha256_api() {
    // The static makes this one attempt per process; a failure is remembered too, and later calls
    // return null again.
    static const auto api = core::open_system_library<Sha256Api>("libcrypto.so.3");
    return api ? &*api : nullptr;
}

// Hashes the current time, the process id and the temporary directory with SHA-256 and writes the
// first 16 bytes as 32 hex digits.
std::optional<std::string> new_install_id() {
    const Sha256Api* api = sha256_api();
    if (api == nullptr) return std::nullopt;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string seed = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
                             std::to_string(::getpid()) + fs::temp_directory_path().string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (api->digest(seed.data(), seed.size(), digest, &size, api->sha256(), nullptr) != 1 || size < 16)
        return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 16; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        id += kHex[digest[i] >> 4];
        id += kHex[digest[i] & 15];
    }
    return id;
}

}  // namespace

void configure_device_report(DeviceReportSettings s) {
    std::lock_guard lock(settings_mutex());
    // Swaps the pointer and leaves the old object untouched, since running tasks may still be
    // reading it.
    settings_slot() = std::make_shared<const DeviceReportSettings>(std::move(s));
}

void start_device_report() { rt::spawn(startup_report_task(settings())); }

// Queues a message unless its text is already known or the cap is reached. Texts are compared
// after shortening and without the window, so the same message from a second window is not
// reported again.
void record_client_error(const std::string& window, const std::string& message) {
    std::string text = first_characters(message, kMessageLimit);
    auto& e = errors();
    {
        std::lock_guard lock(e.mutex);
        if (e.kept.size() >= kDistinctMessages) return;
        for (const auto& k : e.kept) {
            if (k == text) return;
        }
        e.kept.push_back(text);
        e.pending.push_back({std::move(text), window});
        // A task is already waiting and will take this entry with the others.
        if (e.scheduled) return;
        e.scheduled = true;
    }
    rt::spawn(error_report_task(settings()));
}

// Returns the stored id, or makes and stores one if the file is unreadable or holds fewer than 16
// characters after trimming. A new id is returned only once written, so a report never carries one
// that failed to be stored.
std::optional<std::string> read_install_id(const std::optional<fs::path>& data_dir) {
    if (!data_dir) return std::nullopt;
    const fs::path file = *data_dir / "install-id";
    if (auto bytes = core::read_whole_file(file)) {
        const std::string_view stored =
            core::text::trim_white_space({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
        if (stored.size() >= 16) return std::string(stored);
    }
    const auto id = new_install_id();
    if (!id) return std::nullopt;
    std::error_code ec;
    // The error code is ignored because a missing folder shows up as a failed write on the next
    // line.
    fs::create_directories(*data_dir, ec);
    if (!core::write_cache_file(file, *id)) return std::nullopt;
    return id;
}

std::optional<std::string> read_auth_token(const std::optional<fs::path>& data_dir) {
    if (!data_dir) return std::nullopt;
    auto bytes = core::read_whole_file(*data_dir / "lumra-data.json");
    if (!bytes) return std::nullopt;
    // With exceptions turned off, malformed text gives a discarded value, which fails the
    // is_object check. Every missing or mistyped step ends in no token, and the report then goes
    // out without an Authorization header.
    const auto doc = core::json::Value::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    const auto tokens = doc.find("auth_tokens");
    if (tokens == doc.end() || !tokens->is_object()) return std::nullopt;
    const auto token = tokens->find("token");
    if (token == tokens->end() || !token->is_string()) return std::nullopt;
    return token->get<std::string>();
}

// Does not stop a task that is already waiting; it wakes later and takes whatever is pending by
// then.
void reset_device_report_for_tests() {
    {
        auto& e = errors();
        std::lock_guard lock(e.mutex);
        e.kept.clear();
        e.pending.clear();
        e.scheduled = false;
    }
    configure_device_report({});
}

}  // namespace lumra::transfers
