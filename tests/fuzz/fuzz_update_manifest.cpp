// The update manifest as the updater's check receives it from the endpoint.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/services/updater.h"

// The input becomes the body of a 200 answer from an in-process fetch, so no request leaves the
// process. Finding no update and failing are both accepted results.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace services = lumra::platform::services;
    using Json = lumra::core::json::Value;
    services::UpdaterConfig config;
    config.endpoints = {"https://updates.invalid/latest.json"};
    config.current_version = "0.5.70";
    config.target = "linux-x86_64";
    const std::string body(lumra::fuzz::as_text(data, size));
    const services::Fetch fetch = [&](const std::string&) {
        lumra::core::http::Response r;
        r.status = 200;
        r.body = body;
        return std::expected<lumra::core::http::Response, std::string>(std::move(r));
    };
    const auto found = services::updater_command("check", Json::object(), config, fetch);
    // The text "null" means no update. Other answers must be an object with an unsigned rid.
    if (found && *found != "null") {
        const auto answer = Json::parse(*found, nullptr, false);
        if (!answer.is_object() || !answer["rid"].is_number_unsigned()) std::abort();
        // The rid just handed out must still be open, so closing it has to succeed.
        if (!services::close_update(answer["rid"].get<std::uint64_t>())) std::abort();
    }
    return 0;
}
