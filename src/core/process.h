// Child processes: started by argument vector (never through a shell) with the environment
// passed in, in a process group of their own so that ending one ends what it started, waited
// for without holding a thread, and never left as zombies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/runtime.h"

namespace lumra::core::process {

// Variables by name; a child sees exactly these.
using Environment = std::map<std::string, std::string, std::less<>>;

// This process's own environment, as a starting point for a child's. Nothing in the program
// calls setenv once threads run, so reading it from any thread is safe.
Environment inherited_environment();

// What becomes of a child's standard stream: /dev/null, a pipe whose other end the parent
// holds, or the parent's own stream.
enum class Stream { null, pipe, inherit };

struct Options {
    // argv[0] is the program: a path, or a bare name looked up in the PATH of `env` (not the
    // parent's PATH, so tests and callers control what runs).
    std::vector<std::string> argv;
    Environment env;
    std::optional<std::filesystem::path> cwd;
    Stream in = Stream::null;
    Stream out = Stream::null;
    Stream err = Stream::null;
};

struct ExitStatus {
    int code = -1;   // exit code when the child exited
    int signal = 0;  // the signal that ended it, or 0
    bool success() const { return signal == 0 && code == 0; }
    // "exit code 3" or "killed by signal 9 (Killed)".
    std::string describe() const;
};

// The first folder of PATH that holds an executable regular file `name`, or `name` itself
// when it holds a slash; nullopt when none.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_var);

class Child {
public:
    Child() = default;
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child still running is ended with its group (SIGKILL) and reaped.
    ~Child();

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !status_; }

    // The parent's ends of the pipes asked for in Options; -1 otherwise. take_* hands the end
    // over (closing stdin is how a child is told its input ended).
    int stdin_fd() const { return in_.get(); }
    int stdout_fd() const { return out_.get(); }
    int stderr_fd() const { return err_.get(); }
    UniqueFd take_stdin() { return std::move(in_); }
    UniqueFd take_stdout() { return std::move(out_); }
    UniqueFd take_stderr() { return std::move(err_); }

    // Sends `sig` to the child's whole process group while the child is not yet reaped.
    void signal_group(int sig);

    // Blocks until the child exits, or until the deadline passes (nullopt; the child runs on).
    std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline);
    ExitStatus wait();

    // Waits on the runtime without holding any thread: the child's pidfd is watched by the
    // reactor. With a limit, nullopt when it passes first (the child runs on).
    rt::Task<ExitStatus> async_wait();
    rt::Task<std::optional<ExitStatus>> async_wait_for(std::chrono::steady_clock::duration limit);

    // Ends the child and everything in its group: SIGTERM, up to `grace` for the child to go,
    // then SIGKILL to the group; reaps the child. Returns its status.
    ExitStatus terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

    // Gives the child up: it runs on, and the runtime reaps it when it exits.
    void detach();

private:
    friend std::expected<Child, std::string> spawn(Options options);
    void reset();
    bool reap(bool block);
    // Waits for the child's exit on the runtime; false when the deadline passed first.
    rt::Task<bool> watch_exit(std::optional<std::chrono::steady_clock::time_point> deadline);

    pid_t pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd in_, out_, err_;
    std::optional<ExitStatus> status_;
};

// Starts a child. The error is the system's description of why it could not start (a missing
// program gives that of ENOENT), so a caller can tell "not installed" from "failed".
std::expected<Child, std::string> spawn(Options options);

struct Output {
    ExitStatus status;
    std::string out;
    std::string err;
    bool timed_out = false;  // the limit passed and the child's group was ended
    bool truncated = false;  // more than max_output bytes came on a stream; the rest was dropped
};

// Runs a child to its end with stdin from /dev/null, collecting both output streams (each up
// to `max_output` bytes), within `limit`: past it the group is ended. Blocks its thread: run
// it on the blocking pool.
std::expected<Output, std::string> run(Options options, std::chrono::milliseconds limit,
                                       std::size_t max_output = std::size_t{1} << 20);

// The same awaited on the runtime: the output is read by the reactor and the exit watched, so
// no thread waits for the child, however long it runs.
rt::Task<std::expected<Output, std::string>> run_async(Options options, std::chrono::milliseconds limit,
                                                       std::size_t max_output = std::size_t{1} << 20);

}  // namespace lumra::core::process
