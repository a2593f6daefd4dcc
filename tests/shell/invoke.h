// Runs commands through the real dispatcher in-process and waits for their answers.
#pragma once

#include <chrono>
#include <future>
#include <string>

#include "shell/dispatcher.h"
#include "shell/headless_app.h"

namespace lumra::shell::testing {

struct Answer {
    enum Kind { json, raw, error, not_found } kind = not_found;
    std::string text;                // JSON text or error message
    core::Bytes bytes;               // raw answer
};

inline Answer to_answer(CommandAnswer a) {
    Answer out;
    if (auto* j = std::get_if<JsonAnswer>(&a)) {
        out.kind = Answer::json;
        out.text = std::move(j->text);
    } else if (auto* r = std::get_if<RawAnswer>(&a)) {
        out.kind = Answer::raw;
        out.bytes = std::move(r->bytes);
    } else {
        out.kind = Answer::error;
        out.text = std::move(std::get<ErrorAnswer>(a).message);
    }
    return out;
}

// Starts a command and gives a future of its answer.
// `headers` travel beside a JSON payload, as the channel hands them over.
inline std::future<Answer> start(const std::string& command, Payload payload,
                                 AppHandle app = std::make_shared<HeadlessApp>(),
                                 std::map<std::string, std::string, std::less<>> headers = {}) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    CommandRequest req{command, std::move(payload), "main", std::move(app),
                       CommandResponder([promise](CommandAnswer a) { promise->set_value(to_answer(std::move(a))); }),
                       std::move(headers)};
    if (!invoke_handler(std::move(req))) promise->set_value(Answer{});
    return future;
}

inline Answer invoke(const std::string& command, const std::string& json_args,
                     AppHandle app = std::make_shared<HeadlessApp>()) {
    return start(command, core::json::Value::parse(json_args), std::move(app)).get();
}

}  // namespace lumra::shell::testing
