// Moment labels: sorts wedding photos into album chapters by asking a local vision-language
// model server for a caption and a label per preview. The server is an outside program that
// is used when it already answers on the loopback address; the labeller never starts it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "core/runtime.h"

namespace lumra::analysis {

// The payload of "cull://label".
struct LabelEvent {
    std::string id;
    std::string scene;
    std::string description;
};
constexpr auto json_fields(std::type_identity<LabelEvent>) {
    using core::json::field;
    return std::tuple{field("id", &LabelEvent::id), field("scene", &LabelEvent::scene),
                      field("description", &LabelEvent::description)};
}

struct LabelShot {
    std::string id;       // the interface's identity of the photo, echoed back
    std::string preview;  // path of the photo's JPEG preview
};

// Where the model server answers and how long each request may wait for it. The time limits
// keep a server that takes the connection and never answers from holding a run for ever.
struct MomentServer {
    std::string base_url = "http://127.0.0.1:8791";
    std::chrono::milliseconds health_timeout{10'000};
    std::chrono::milliseconds answer_timeout{180'000};
};

// The environment setting that moves the server to another loopback port.
inline constexpr const char* kMomentServerSetting = "LUMRA_MOMENT_SERVER";

// The server from the setting's value ("127.0.0.1:8791" when there is none): a loopback host
// (127.0.0.1, localhost or [::1]), a colon and a port. Anything else is an error naming the
// setting, so photos never leave the computer through it.
std::expected<MomentServer, std::string> moment_server_from_setting(const char* value);

// The error of a run whose server does not pass the readiness check.
inline constexpr std::string_view kMomentServerMissing =
    "The moment model isn't set up on this computer";

// Whether GET /health answers with a 2xx status. `cancelled` may abandon the wait.
bool moment_server_healthy(const MomentServer& server, const std::function<bool()>& cancelled = {});

using LabelSink = std::function<void(const LabelEvent&)>;

// Labels the shots one after another: from the cache file beside the preview when it holds an
// answer, otherwise from the model (checked for readiness once, at the first shot without a
// cache), writing the cache before the shot's event. A shot that fails gets a diagnostic
// line and the run goes on. Clears the labelling cancel flag when it starts; a cancel stops
// the run before the next shot and abandons a request in flight. Fails only when the server
// is not ready.
core::rt::Task<std::expected<void, std::string>> label_shots(std::vector<LabelShot> shots,
                                                            MomentServer server, LabelSink on_label);

}  // namespace lumra::analysis
