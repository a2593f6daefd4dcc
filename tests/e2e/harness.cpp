/*
 * Starts the programs an end-to-end test needs, reads what they print and takes them down again.
 * Both classes launch through the same spawn helper, which makes each child the leader of its own
 * process group, and both end through the helper that signals that whole group. A Child's output
 * moves only when one of its waiting or reading methods pumps the pipes, so nothing is collected
 * in the background. Once an exit status is recorded the process has been reaped, and later calls
 * rely on that record instead of the pid.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace lumra::e2e {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> env_list(const std::map<std::string, std::string>& env) {
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int out_fd, int err_fd, int extra_fd = -1) {
    // The argument and environment arrays borrow their characters from the strings, so those
    // strings must live until posix_spawnp returns. Both arrays end with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto envs = env_list(env);
    std::vector<char*> envp;
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    // The pipes are opened close-on-exec; only these duplicates on 0, 1, 2 and optionally 3 are
    // meant to reach the new program. A negative output descriptor sends that stream to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd >= 0 ? out_fd : devnull, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd >= 0 ? err_fd : devnull, 2);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what lets stop_group
    // address the child and its helpers as -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(devnull);
    return pid;
}

// Asks the group to end, polls for about two seconds (100 rounds of 20 ms), then kills it and
// reaps the leader. The guard matters: with pid 0, kill would signal the test's own group.
void stop_group(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            kill(-pid, SIGKILL);  // helpers that outlived the leader
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::map<std::string, std::string> env;
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    // The 3 after -displayfd is the descriptor that spawn fills from the pipe's write end; the
    // server writes its chosen display number there.
    pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, env, -1, -1,
                 fds[1]);
    // With the parent's copy closed, a server that exits early shows up as end of file instead of
    // a wait for the full ten seconds.
    close(fds[1]);
    if (pid_ <= 0) {
        close(fds[0]);
        return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until && poll(&p, 1, 200) >= 0) {
        char buf[16];
        if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        // The number may arrive in pieces, so reading goes on until the newline: "1" and then
        // "2\n" give the name ":12".
        number.append(buf, static_cast<std::size_t>(n));
        if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (!number.empty()) name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() { stop_group(pid_); }

Child::Child(std::vector<std::string> argv, std::map<std::string, std::string> env) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = spawn(argv, env, out[1], err[1]);
    // The write ends must be closed here, or the pipes would never report end of file after the
    // child is gone.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
    stop();
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

// Waits up to `budget` for output, then does at most one read per stream. Both are served together
// because a child blocked on a full stderr pipe would also stop writing stdout.
void Child::pump(std::chrono::milliseconds budget) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(budget.count())) <= 0) return;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) continue;
        if (i == 1) {
            err_text_.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        partial_.append(buf, static_cast<std::size_t>(n));
        // Only whole lines are published: "ab\ncd" adds "ab" to the lines and keeps "cd" until its
        // newline comes.
        for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
    }
}

std::optional<std::string> Child::wait_for_line(const std::function<bool(const std::string&)>& want,
                                                std::chrono::milliseconds timeout) {
    // The search starts at the first line ever read, so a line that arrived during an earlier wait
    // still matches, and the same line can match again.
    std::size_t seen = 0;
    const auto until = Clock::now() + timeout;
    for (;;) {
        for (; seen < lines_.size(); ++seen)
            if (want(lines_[seen])) return lines_[seen];
        if (Clock::now() >= until) return std::nullopt;
        pump(std::chrono::milliseconds(50));
    }
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
    // waitpid can reap a child only once, so repeated calls answer from the stored status.
    if (status_) return status_;
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Output written just before the exit may still sit in the pipes; these rounds collect
            // it, and a last line without a newline is then published too.
            for (int i = 0; i < 20; ++i) pump(std::chrono::milliseconds(5));
            if (!partial_.empty()) lines_.push_back(std::exchange(partial_, {}));
            // A death by signal is reported the way shells do it: SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        // Pumping doubles as the pause between checks and keeps a talkative child from blocking on
        // a full pipe.
        pump(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::string Child::stderr_text() {
    pump(std::chrono::milliseconds(0));
    return err_text_;
}

void Child::stop() {
    // A reaped pid may already belong to another process, so nothing is signalled once the status
    // is known.
    if (pid_ > 0 && !status_) stop_group(pid_);
    pid_ = -1;
}

std::map<std::string, std::string> gui_environment(const std::string& display, const std::string& home) {
    // Built from nothing: only PATH is inherited from the test's environment. The folders are
    // named here, not created.
    std::map<std::string, std::string> env;
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    env["DISPLAY"] = display;
    env["HOME"] = home;
    env["XDG_DATA_HOME"] = home + "/data";
    env["XDG_CACHE_HOME"] = home + "/cache";
    env["XDG_CONFIG_HOME"] = home + "/config";
    env["XDG_RUNTIME_DIR"] = home + "/run";
    env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    env["NO_AT_BRIDGE"] = "1";
    if (geteuid() == 0) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    return env;
}

std::optional<std::string> run_capture(const std::vector<std::string>& argv,
                                       const std::map<std::string, std::string>& env) {
    Child child(argv, env);
    if (!child.started()) return std::nullopt;
    auto status = child.wait_exit(std::chrono::seconds(20));
    // Nothing is returned for a failed start, a timeout or a nonzero status; a successful silent
    // command gives an empty string, which still counts as a value.
    if (!status || *status != 0) return std::nullopt;
    std::string out;
    for (const auto& l : child.lines()) out += l + "\n";
    return out;
}

}  // namespace lumra::e2e
