// The application without windows, for tests and lumra-invoke: events go to a callback, main
// thread jobs run on a thread of its own, folders follow the XDG base directories.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/app.h"

namespace lumra::shell {

class HeadlessApp final : public App {
public:
    using EventSink = std::function<void(std::string_view event, const std::string& payload_json)>;

    explicit HeadlessApp(EventSink sink = {}, std::vector<std::string> windows = {"main"});
    ~HeadlessApp() override;

    std::expected<void, std::string> broadcast(std::string_view event, std::string payload_json) override;
    std::vector<std::string> window_labels() const override;
    std::expected<std::filesystem::path, std::string> resource_dir() const override;
    std::expected<std::filesystem::path, std::string> local_data_dir() const override;
    std::expected<std::filesystem::path, std::string> cache_dir() const override;
    std::expected<std::filesystem::path, std::string> config_dir() const override;
    bool run_on_main_thread(std::function<void()> job) override;

private:
    EventSink sink_;
    std::vector<std::string> windows_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread main_;
};

// resources/ beside the running executable.
std::expected<std::filesystem::path, std::string> resources_beside_executable();

}  // namespace lumra::shell
