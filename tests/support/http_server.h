// A real HTTP server on loopback for tests, on a port of its own.
#pragma once

#include <string>
#include <chrono>
#include <thread>

#include <httplib.h>

namespace lumra::testing {

// Serves a test's handlers from a background thread. Routes are added first, then start() binds a
// free port, from which url() builds addresses.
class LoopbackServer {
public:
    LoopbackServer() = default;
    ~LoopbackServer() { stop(); }

    httplib::Server& routes() { return server_; }

    // Binding before the thread starts fixes port_ early; the wait makes sure the server is
    // running on return.
    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        server_.stop();
        // The check lets the destructor call stop() again after an explicit stop.
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace lumra::testing
