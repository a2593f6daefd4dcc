// A WindowControl that records what the handlers asked of the windows, and a headless app
// whose events it records too.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/headless_app.h"
#include "shell/menu_model.h"

namespace lumra::shell::testing {

// Stands in for the real windows: requests to show, focus, hide or exit become lines of text in
// call order, and show and hide also update the visibility that is_visible() reports. Events from
// the app it makes go to a separate list, which has a mutex because they may come from other
// threads.
class Recorder : public WindowControl {
public:
    // The app's callback keeps a plain pointer to this recorder, so the recorder must outlive the
    // app.
    std::shared_ptr<HeadlessApp> app(std::vector<std::string> windows) {
        return std::make_shared<HeadlessApp>(
            [this](std::string_view event, const std::string& payload) {
                std::lock_guard lock(mutex_);
                events_.push_back(std::string(event) + " " + payload);
            },
            std::move(windows));
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    void show(std::string_view label) override {
        ops.push_back("show " + std::string(label));
        visible[std::string(label)] = true;
    }
    void focus(std::string_view label) override { ops.push_back("focus " + std::string(label)); }
    void hide(std::string_view label) override {
        ops.push_back("hide " + std::string(label));
        visible[std::string(label)] = false;
    }
    // A label never shown or hidden reads as false, and the lookup adds it to the map. No value
    // comes back when the test has set visibility_fails.
    std::optional<bool> is_visible(std::string_view label) override {
        if (visibility_fails) return std::nullopt;
        return visible[std::string(label)];
    }
    void request_exit(int status) override { ops.push_back("exit " + std::to_string(status)); }

    std::vector<std::string> ops;
    std::map<std::string, bool> visible;
    bool visibility_fails = false;

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace lumra::shell::testing
