/*
 * Turns a list of photo previews into label events, taking stored answers first and asking a
 * loopback HTTP server for the rest. label_shots handles the shots in order and pushes file and
 * network work to the blocking pool, one job at a time. ask_model serves one uncached shot and
 * reports one of three outcomes, which decide whether the run sends an event, logs and goes on, or
 * stops. An atomic flag carries cancellation into both the loop and the transfers.
 */
#include "analysis/moment_labels.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "analysis/cancel.h"
#include "analysis/label_cache.h"
#include "analysis/moment_request.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/http.h"

namespace lumra::analysis {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultServer = "127.0.0.1:8791";

// The whole text must be digits: "80a" stops the parse early and fails the end test, "70000"
// parses but is out of range, and an empty text gives an error code.
bool valid_port(std::string_view text) {
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

struct Asked {
    // The kind tells which member counts: answer for labelled, error for failed, neither for
    // cancelled.
    enum Kind { labelled, failed, cancelled } kind = failed;
    MomentAnswer answer;
    std::string error;
};

Asked failure(std::string message) { return {Asked::failed, {}, std::move(message)}; }

std::string preview_unreadable(std::string_view reason) {
    return "Couldn't read the preview: " + std::string(reason);
}

// Runs on the blocking pool: reads the preview, asks the model and writes the cache, so the
// shot's event can follow as soon as this returns.
Asked ask_model(const LabelShot& shot, const std::optional<fs::path>& cache,
                const MomentServer& server, const std::atomic<bool>& cancel) {
    // System calls end a path at its first NUL, so such a name would open a different file.
    if (shot.preview.find('\0') != std::string::npos)
        return failure(preview_unreadable(core::system_error_text(EINVAL)));
    auto preview = core::read_whole_file(shot.preview);
    if (!preview) return failure(preview_unreadable(preview.error()));

    core::http::Request rq;
    rq.method = "POST";
    rq.url = server.base_url + "/v1/chat/completions";
    rq.headers = {{"Content-Type", "application/json"}};
    rq.body = build_moment_request(*preview);
    preview = {};  // the body holds it now
    rq.timeout = server.answer_timeout;
    // The server's own endpoints only: a redirect could carry the photo anywhere.
    rq.follow_redirects = false;
    rq.cancelled = [&cancel] { return cancel.load(); };

    auto response = core::http::perform(rq);
    if (!response) {
        // The flag is read before the error is classified, so an aborted transfer ends the run
        // quietly instead of being logged as a failure.
        if (cancel.load()) return {Asked::cancelled, {}, {}};
        // A failure in the body stage comes after the server began to answer, so "didn't answer"
        // would be untrue.
        if (response.error().stage == core::http::Stage::body) return failure(std::move(response.error().message));
        return failure("The moment model didn't answer: " + response.error().message);
    }
    auto answer = parse_moment_answer(response->body);
    if (!answer) return failure(std::move(answer.error()));
    // A cache that cannot be written only means the model is asked again next time.
    if (cache) (void)write_label_cache(*cache, *answer);
    return {Asked::labelled, std::move(*answer), {}};
}

void log_failure(std::string_view id, std::string_view message) {
    std::string line = "[moment_labels] ";
    line += id;
    line += ": ";
    line += message;
    line += '\n';
    // The line is assembled first and written in one call, so output from other threads does not
    // split it.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::expected<MomentServer, std::string> moment_server_from_setting(const char* value) {
    std::string_view text = value != nullptr && *value != '\0' ? std::string_view(value) : kDefaultServer;
    // The last colon is the separator because an IPv6 host has colons of its own: "[::1]:8791"
    // gives "[::1]" and "8791". A bare "[::1]" splits into "[:" and "1]", and the host test
    // refuses it.
    const auto colon = text.rfind(':');
    const std::string_view host = colon == std::string_view::npos ? text : text.substr(0, colon);
    const std::string_view port = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if ((host != "127.0.0.1" && host != "localhost" && host != "[::1]") || !valid_port(port))
        return std::unexpected(std::string(kMomentServerSetting) +
                               " must be a loopback address and port, such as " + std::string(kDefaultServer));
    MomentServer server;
    server.base_url = "http://" + std::string(text);
    return server;
}

bool moment_server_healthy(const MomentServer& server, const std::function<bool()>& cancelled) {
    core::http::Request rq;
    rq.url = server.base_url + "/health";
    rq.timeout = server.health_timeout;
    rq.follow_redirects = false;
    rq.cancelled = cancelled;
    // Only the status counts: the transfer stops at the first byte of a body.
    rq.body_sink = [](const char*, std::size_t) { return false; };
    auto response = core::http::perform(rq);
    int status = 0;
    if (response) {
        status = response->status;
    } else if (response.error().stage == core::http::Stage::body) {
        status = response.error().status;
    }
    return status >= 200 && status <= 299;
}

core::rt::Task<std::expected<void, std::string>> label_shots(std::vector<LabelShot> shots,
                                                            MomentServer server, LabelSink on_label) {
    std::atomic<bool>& cancel = cull_label_cancel_flag();
    // A cancel raised before this point is erased; only one raised during the run stops it.
    cancel.exchange(false);
    bool server_ready = false;

    for (const LabelShot& shot : shots) {
        if (cancel.load()) break;
        const std::optional<fs::path> cache = label_cache_path(shot.preview);
        std::optional<MomentAnswer> answer;
        if (cache) {
            auto lookup = [&cache] { return read_label_cache(*cache); };
            auto cached = co_await core::rt::blocking(std::move(lookup));
            if (cached) answer = std::move(*cached);
        }

        if (!answer) {
            // Reached only by a shot without a stored answer, so a run served wholly from caches
            // succeeds with no server present.
            if (!server_ready) {
                auto check = [&server, &cancel] {
                    return moment_server_healthy(server, [&cancel] { return cancel.load(); });
                };
                auto healthy = co_await core::rt::blocking(std::move(check));
                if (!healthy || !*healthy) {
                    // A cancel also makes the check come back unhealthy, so the flag decides
                    // between a normal end and the missing-server error.
                    if (cancel.load()) break;
                    co_return std::unexpected(std::string(kMomentServerMissing));
                }
                server_ready = true;
            }
            // The references stay valid because the coroutine, which owns what they name, waits
            // for the job.
            auto ask = [&shot, &cache, &server, &cancel] { return ask_model(shot, cache, server, cancel); };
            auto asked = co_await core::rt::blocking(std::move(ask));
            // The job itself failed, as opposed to ask_model reporting a failure; either way only
            // this shot is lost.
            if (!asked) {
                log_failure(shot.id, asked.error());
                continue;
            }
            if (asked->kind == Asked::cancelled) break;
            if (asked->kind == Asked::failed) {
                log_failure(shot.id, asked->error);
                continue;
            }
            answer = std::move(asked->answer);
        }

        if (on_label) {
            try {
                // The label travels as the event's scene and the caption as its description.
                // Moving them out is fine, as the cache was written earlier and answer is not used
                // again.
                on_label(LabelEvent{shot.id, std::move(answer->label), std::move(answer->caption)});
            } catch (...) {
                // An event that cannot be delivered changes nothing about the labels.
            }
        }
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace lumra::analysis
