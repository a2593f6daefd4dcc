/*
 * Runs the application without windows, with one worker thread standing in for the main thread.
 * Jobs pass through a queue guarded by a mutex: run_on_main_thread adds to it, and the worker runs
 * them one at a time in the order they came. Once the destructor sets the stop flag, new jobs are
 * refused. Events go straight to the sink on the caller's thread.
 */
#include "shell/headless_app.h"

#include <unistd.h>

namespace lumra::shell {

HeadlessApp::HeadlessApp(EventSink sink, std::vector<std::string> windows)
    : sink_(std::move(sink)), windows_(std::move(windows)) {
    main_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Empty here means stopping, so jobs already queued at the stop are run first.
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // A job may itself call run_on_main_thread, which takes this mutex and would deadlock
            // if it were still held.
            lock.unlock();
            job();
            lock.lock();
        }
    });
}

HeadlessApp::~HeadlessApp() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (main_.get_id() == std::this_thread::get_id()) {
        main_.detach();
    } else {
        main_.join();
    }
}

std::expected<void, std::string> HeadlessApp::broadcast(std::string_view event, std::string payload_json) {
    if (sink_) sink_(event, payload_json);
    return {};
}

std::vector<std::string> HeadlessApp::window_labels() const { return windows_; }

std::expected<std::filesystem::path, std::string> resources_beside_executable() {
    std::error_code ec;
    // For an executable at /opt/app/lumra the result is /opt/app/resources; whether that folder
    // exists isn't checked.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    return exe.parent_path() / "resources";
}

std::expected<std::filesystem::path, std::string> HeadlessApp::resource_dir() const {
    return resources_beside_executable();
}

std::expected<std::filesystem::path, std::string> HeadlessApp::local_data_dir() const {
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> HeadlessApp::cache_dir() const {
    return xdg_folder("XDG_CACHE_HOME", ".cache");
}

std::expected<std::filesystem::path, std::string> HeadlessApp::config_dir() const {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

bool HeadlessApp::run_on_main_thread(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

}  // namespace lumra::shell
