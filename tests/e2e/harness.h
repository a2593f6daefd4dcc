// A private X server, D-Bus session and child processes for the end-to-end tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumra::e2e {

// Xvfb on a free display number, stopped with the object.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& name() const { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
};

// A child in its own process group (so its helpers die with it), stdout and stderr captured.
class Child {
public:
    Child(std::vector<std::string> argv, std::map<std::string, std::string> env);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // Reads stdout lines until one satisfies `want` (returned) or the time is up.
    std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& want,
                                             std::chrono::milliseconds timeout);
    // Every stdout line read so far.
    const std::vector<std::string>& lines() const { return lines_; }
    // The exit status, or nothing when the child is still running after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    std::string stderr_text();
    void stop();

private:
    void pump(std::chrono::milliseconds budget);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string partial_;
    std::string err_text_;
    std::vector<std::string> lines_;
    std::optional<int> status_;
};

// The environment a WebKit child needs under Xvfb: the display, private XDG folders in
// `home`, software rendering, and (as root only, where WebKit's sandbox cannot start) the
// sandbox switched off.
std::map<std::string, std::string> gui_environment(const std::string& display, const std::string& home);

// Runs a command to its end and gives its standard output.
std::optional<std::string> run_capture(const std::vector<std::string>& argv,
                                       const std::map<std::string, std::string>& env);

}  // namespace lumra::e2e
