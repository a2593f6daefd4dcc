// The tus reference server (tests/peers/tus, installed by scripts/setup) as a child process
// on a free loopback port, stopped when the peer goes out of scope.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace lumra::transfers::testing {

// Owns at most one child process through `pid_`. Copying is ruled out because two objects would
// then both signal and wait for the same process.
class TusPeer {
public:
    // Where node is, or nothing when it is not installed.
    static std::optional<std::string> find_node() {
        const char* path = std::getenv("PATH");
        std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
        for (std::string dir; std::getline(dirs, dir, ':');) {
            // An empty entry in PATH means the current folder, so it is searched as ".".
            const std::string candidate = (dir.empty() ? "." : dir) + "/node";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        return std::nullopt;
    }

    static std::filesystem::path peer_dir() {
        return std::filesystem::path(LUMRA_SOURCE_DIR) / "tests" / "peers" / "tus";
    }

    TusPeer() = default;
    TusPeer(const TusPeer&) = delete;
    TusPeer& operator=(const TusPeer&) = delete;
    ~TusPeer() { stop(); }

    // Starts the server storing uploads in `store`; with drop_after, also a relay port that
    // cuts each connection after that many bytes. The error says what went wrong.
    std::optional<std::string> start(const std::string& node, const std::filesystem::path& store,
                                     std::uint64_t drop_after = 0) {
        if (!std::filesystem::exists(peer_dir() / "node_modules" / "@tus" / "server"))
            return "the tus server is not installed: run scripts/setup";
        int out[2];
        // Both pipe ends close by themselves when the child starts its program. The copy made on
        // descriptor 1 does not inherit that flag, so the child's standard output stays connected
        // to the pipe.
        if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string script = (peer_dir() / "server.mjs").string();
        const std::string dir = store.string();
        const std::string drop = std::to_string(drop_after);
        // The array only points into `node`, `script`, `dir` and `drop`, so these must live until
        // the spawn call returns. The final null marks its end.
        std::vector<char*> argv{const_cast<char*>(node.c_str()), const_cast<char*>(script.c_str()),
                                const_cast<char*>(dir.c_str()), const_cast<char*>(drop.c_str()),
                                nullptr};
        // The result is the error number itself, not a value in `errno`. The child inherits this
        // process's environment.
        const int rc = ::posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            // After a failed spawn the id is unspecified, so it is reset to keep `stop()` from
            // signalling some other process.
            pid_ = -1;
            return "could not start node";
        }
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        char c = 0;
        // Reads one byte at a time up to the first newline and waits at most ten seconds for each
        // byte. If the server exits early, the read returns 0 and the loop ends, which works
        // because the parent's own write end is already closed.
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) == 1 &&
               ::read(out[0], &c, 1) == 1)
            line += c;
        ::close(out[0]);
        try {
            const auto j = nlohmann::json::parse(line);
            port_ = j.at("port").get<int>();
            // The relay port is optional in the server's line, so `drop_port_` keeps its old value
            // when the line has none.
            if (j.contains("dropPort")) drop_port_ = j.at("dropPort").get<int>();
        } catch (...) {
            // Reached on an empty, cut off or otherwise unusable line. The child may still be
            // running, and `pid_` stays set so that `stop()` can end it.
            return "the tus server did not report its port: " + line;
        }
        return std::nullopt;
    }

    void stop() {
        // Nothing was started, or it was stopped already. The check matters because `kill` treats
        // 0 and -1 as groups of processes, not as one process.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Waiting for the child collects its exit status, so no zombie process is left and the
        // port is no longer held by it.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // `path` must bring its own leading slash, because nothing is put between the port and the
    // path. The port is 0 until `start` has succeeded.
    std::string url(const std::string& path) const { return base(port_) + path; }
    std::string drop_url(const std::string& path) const { return base(drop_port_) + path; }

private:
    static std::string base(int port) { return "http://127.0.0.1:" + std::to_string(port); }

    pid_t pid_ = -1;
    int port_ = 0;
    int drop_port_ = 0;
};

}  // namespace lumra::transfers::testing
