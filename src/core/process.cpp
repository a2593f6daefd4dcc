#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>


#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>

#include "core/errors.h"

extern char** environ;

namespace lumra::core::process {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A pipe to or from a child is written by us while the child may already have gone; without
// this the write would end the whole program with SIGPIPE. Children get the default back.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return UniqueFd();
#endif
}

ExitStatus status_of(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) {
        s.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        s.signal = WTERMSIG(raw);
    }
    return s;
}

// Milliseconds from now to the deadline for poll(), never negative; -1 for "no deadline".
int poll_timeout(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
}

bool is_executable_file(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

Environment inherited_environment() {
    Environment env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

std::string ExitStatus::describe() const {
    if (signal != 0) {
        const char* name = ::sigdescr_np(signal);
        return "killed by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
    }
    return "exit code " + std::to_string(code);
}

std::optional<fs::path> find_program(std::string_view name, std::string_view path_var) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        fs::path p(name);
        return is_executable_file(p) ? std::optional(p) : std::nullopt;
    }
    while (true) {
        const auto colon = path_var.find(':');
        const std::string_view dir = path_var.substr(0, colon);
        // An empty entry means the current folder to a shell; a program of ours never runs
        // whatever happens to lie in its working folder.
        if (!dir.empty()) {
            fs::path candidate = fs::path(dir) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        path_var.remove_prefix(colon + 1);
    }
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), pidfd_(std::move(o.pidfd_)), in_(std::move(o.in_)),
      out_(std::move(o.out_)), err_(std::move(o.err_)), status_(std::exchange(o.status_, std::nullopt)) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        reset();
        pid_ = std::exchange(o.pid_, -1);
        pidfd_ = std::move(o.pidfd_);
        in_ = std::move(o.in_);
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
        status_ = std::exchange(o.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() { reset(); }

void Child::reset() {
    in_ = UniqueFd();
    out_ = UniqueFd();
    err_ = UniqueFd();
    if (running()) terminate(std::chrono::milliseconds(0));
    pid_ = -1;
    pidfd_ = UniqueFd();
    status_.reset();
}

bool Child::reap(bool block) {
    if (pid_ <= 0) return false;
    if (status_) return true;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        status_ = status_of(raw);
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        // Reaped elsewhere (a SIGCHLD handler set to SIG_IGN reaps on its own): nothing to
        // wait for, and no status to tell.
        status_ = ExitStatus{};
        return true;
    }
    return false;
}

void Child::signal_group(int sig) {
    // While the child is unreaped its pid cannot be reused, so the group id is still ours.
    if (running()) ::kill(-pid_, sig);
}

std::optional<ExitStatus> Child::wait_until(Clock::time_point deadline) {
    if (pid_ <= 0) return ExitStatus{};
    while (!reap(false)) {
        const int timeout = poll_timeout(deadline);
        if (timeout == 0) return std::nullopt;
        if (pidfd_) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            ::poll(&p, 1, timeout);
        } else {
            ::usleep(static_cast<useconds_t>(std::min(timeout, 20)) * 1000);
        }
    }
    return status_;
}

ExitStatus Child::wait() {
    if (pid_ <= 0) return ExitStatus{};
    reap(true);
    return *status_;
}

namespace {

// Watches the pidfds of children being waited for on the runtime, on one thread of its own,
// level-triggered, so that an exit is never missed however it falls between registering and
// waiting (the reactor's edge-triggered descriptors can lose exactly that edge).
class ExitWatcher {
public:
    static ExitWatcher* get() {
        static ExitWatcher* watcher = [] {
            auto* w = new ExitWatcher();  // lives for the process, like the runtime
            if (w->epoll_ < 0) return static_cast<ExitWatcher*>(nullptr);
            try {
                std::thread([w] { w->loop(); }).detach();
            } catch (...) {
                return static_cast<ExitWatcher*>(nullptr);
            }
            return w;
        }();
        return watcher;
    }

    // Calls `on_exit` once, from the watcher's thread, when `fd` (a pidfd the watcher now
    // owns) becomes readable. Returns a token for cancel(), or 0 if it could not watch.
    std::uint64_t add(UniqueFd fd, std::function<void()> on_exit) {
        std::lock_guard lock(mutex_);
        const std::uint64_t token = ++next_;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.u64 = token;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd.get(), &ev) != 0) return 0;
        waiting_.emplace(token, Entry{std::move(fd), std::move(on_exit)});
        return token;
    }

    // Stops watching; true if `on_exit` had not been called and now never will be.
    bool cancel(std::uint64_t token) {
        std::lock_guard lock(mutex_);
        return waiting_.erase(token) > 0;  // closing the fd takes it out of the epoll set
    }

private:
    struct Entry {
        UniqueFd fd;
        std::function<void()> on_exit;
    };

    ExitWatcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

    void loop() {
        epoll_event events[32];
        while (true) {
            const int n = ::epoll_wait(epoll_, events, 32, -1);
            for (int i = 0; i < n; ++i) {
                std::function<void()> call;
                {
                    std::lock_guard lock(mutex_);
                    auto it = waiting_.find(events[i].data.u64);
                    if (it == waiting_.end()) continue;
                    call = std::move(it->second.on_exit);
                    waiting_.erase(it);
                }
                call();
            }
        }
    }

    int epoll_;
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, Entry> waiting_;
};

// Resolves once with true when the watcher saw the exit, or false when the deadline passed.
template <class Handler>
struct ExitWait {
    ExitWait(Handler h, asio::any_io_executor ex)
        : handler(std::move(h)), work(asio::make_work_guard(asio::get_associated_executor(handler, ex))),
          timer(ex) {}

    void finish(bool exited) {
        if (finished.exchange(true)) return;
        asio::dispatch(work.get_executor(), [self = this->self, exited]() mutable {
            auto h = std::move(self->handler);
            self->self.reset();
            std::move(h)(exited);
        });
    }

    Handler handler;
    asio::executor_work_guard<asio::associated_executor_t<Handler, asio::any_io_executor>> work;
    asio::steady_timer timer;
    std::atomic<bool> finished{false};
    std::uint64_t token = 0;
    std::shared_ptr<ExitWait> self;
};

}  // namespace

rt::Task<bool> Child::watch_exit(std::optional<Clock::time_point> deadline) {
    if (pid_ <= 0 || reap(false)) co_return true;
    auto ex = co_await asio::this_coro::executor;
    ExitWatcher* watcher = pidfd_ ? ExitWatcher::get() : nullptr;
    UniqueFd watched(watcher ? ::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0) : -1);
    if (watched) {
        const bool exited = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
            [&](auto handler) {
                using State = ExitWait<decltype(handler)>;
                auto state = std::make_shared<State>(std::move(handler), ex);
                state->self = state;
                std::weak_ptr<State> weak = state;
                state->token = watcher->add(std::move(watched), [weak] {
                    if (auto s = weak.lock()) s->finish(true);
                });
                if (state->token == 0) {
                    state->finish(true);  // not watchable: fall back to looking below
                    return;
                }
                if (deadline) {
                    state->timer.expires_at(*deadline);
                    state->timer.async_wait([weak, watcher](asio::error_code ec) {
                        auto s = weak.lock();
                        if (ec || !s) return;
                        if (watcher->cancel(s->token)) s->finish(false);
                    });
                }
            },
            asio::use_awaitable);
        if (!exited) co_return reap(false);
    }
    // Without a pidfd (or if watching it failed), look every 20 ms.
    while (!reap(false)) {
        if (deadline && Clock::now() >= *deadline) co_return false;
        co_await rt::sleep_for(std::chrono::milliseconds(20));
    }
    co_return true;
}

// g++ 12 mishandles a temporary argument built inside a co_await expression: the deadline is
// named first.
rt::Task<ExitStatus> Child::async_wait() {
    const std::optional<Clock::time_point> none;
    auto waiting = watch_exit(none);
    co_await std::move(waiting);
    co_return status_.value_or(ExitStatus{});
}

rt::Task<std::optional<ExitStatus>> Child::async_wait_for(Clock::duration limit) {
    const std::optional<Clock::time_point> deadline = Clock::now() + limit;
    auto waiting = watch_exit(deadline);
    if (!co_await std::move(waiting)) co_return std::nullopt;
    co_return status_.value_or(ExitStatus{});
}

ExitStatus Child::terminate(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return ExitStatus{};
    if (status_) return *status_;
    if (grace.count() > 0) {
        ::kill(-pid_, SIGTERM);
        // Wait for the child to become a zombie without reaping it: its pid stays reserved,
        // so the group signal below cannot reach anyone else's processes.
        const auto deadline = Clock::now() + grace;
        while (true) {
            siginfo_t info{};
            const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
            if (r == 0 && info.si_pid == pid_) break;
            if (r < 0 && errno != EINTR) break;
            const int timeout = poll_timeout(deadline);
            if (timeout == 0) break;
            if (pidfd_) {
                pollfd p{pidfd_.get(), POLLIN, 0};
                ::poll(&p, 1, timeout);
            } else {
                ::usleep(static_cast<useconds_t>(std::min(timeout, 20)) * 1000);
            }
        }
    }
    // Whatever the child started dies with it.
    ::kill(-pid_, SIGKILL);
    reap(true);
    return *status_;
}

void Child::detach() {
    if (!running()) return;
    in_ = UniqueFd();
    out_ = UniqueFd();
    err_ = UniqueFd();
    auto owned = std::make_shared<Child>(std::move(*this));
    rt::spawn([](std::shared_ptr<Child> c) -> rt::Task<void> { co_await c->async_wait(); }(owned));
}

std::expected<Child, std::string> spawn(Options options) {
    if (options.argv.empty() || options.argv[0].empty()) return std::unexpected("no program to start");
    ignore_sigpipe_once();

    const auto path_var = options.env.find("PATH");
    const auto program = find_program(options.argv[0], path_var == options.env.end() ? "" : path_var->second);
    if (!program) return std::unexpected(system_error_text(ENOENT));

    std::vector<char*> argv;
    for (auto& a : options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_entries;
    env_entries.reserve(options.env.size());
    for (const auto& [k, v] : options.env) env_entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Pipes are made close-on-exec; the child's ends are duplicated onto 0, 1 and 2, which
    // clears that flag for those three alone.
    std::array<UniqueFd, 3> ours;
    std::array<UniqueFd, 3> theirs;
    const Stream kinds[3] = {options.in, options.out, options.err};
    for (int i = 0; i < 3; ++i) {
        if (kinds[i] == Stream::pipe) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
            // For stdin the child reads from [0]; for output streams the child writes to [1].
            ours[i] = UniqueFd(i == 0 ? fds[1] : fds[0]);
            theirs[i] = UniqueFd(i == 0 ? fds[0] : fds[1]);
        } else if (kinds[i] == Stream::null) {
            theirs[i] = UniqueFd(::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
            if (!theirs[i]) return std::unexpected(system_error_text(errno));
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 3; ++i) {
        if (theirs[i]) posix_spawn_file_actions_adddup2(&actions, theirs[i].get(), i);
    }
    // Nothing else of ours leaks into the child, whatever flags it was opened with.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // glibc reports a failed exec (a missing interpreter, a bad format) here, not as a child
    // that exits with 127.
    const int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(system_error_text(rc));

    Child child;
    child.pid_ = pid;
    child.pidfd_ = open_pidfd(pid);
    child.in_ = std::move(ours[0]);
    child.out_ = std::move(ours[1]);
    child.err_ = std::move(ours[2]);
    return child;
}

std::expected<Output, std::string> run(Options options, std::chrono::milliseconds limit,
                                       std::size_t max_output) {
    options.in = Stream::null;
    options.out = Stream::pipe;
    options.err = Stream::pipe;
    auto child = spawn(std::move(options));
    if (!child) return std::unexpected(child.error());

    Output result;
    const auto deadline = Clock::now() + limit;
    UniqueFd streams[2] = {child->take_stdout(), child->take_stderr()};
    std::string* sinks[2] = {&result.out, &result.err};
    char buf[16384];
    while (streams[0] || streams[1]) {
        pollfd fds[2];
        nfds_t n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (streams[i]) {
                fds[n] = {streams[i].get(), POLLIN, 0};
                which[n++] = i;
            }
        }
        const int timeout = poll_timeout(deadline);
        if (timeout == 0) {
            result.timed_out = true;
            break;
        }
        const int ready = ::poll(fds, n, timeout);
        if (ready < 0 && errno != EINTR) return std::unexpected(system_error_text(errno));
        for (nfds_t k = 0; ready > 0 && k < n; ++k) {
            if (fds[k].revents == 0) continue;
            const int i = which[k];
            const ssize_t got = ::read(streams[i].get(), buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                streams[i] = UniqueFd();
                continue;
            }
            const std::size_t room = max_output - std::min(max_output, sinks[i]->size());
            const auto size = static_cast<std::size_t>(got);
            if (size > room) result.truncated = true;
            sinks[i]->append(buf, std::min(size, room));
        }
    }
    if (result.timed_out) {
        result.status = child->terminate(std::chrono::milliseconds(200));
        return result;
    }
    // Both streams closed; the child may still be finishing (or have handed them on).
    if (auto status = child->wait_until(deadline)) {
        result.status = *status;
    } else {
        result.timed_out = true;
        result.status = child->terminate(std::chrono::milliseconds(200));
    }
    return result;
}

namespace {

struct Collected {
    std::string text;
    bool truncated = false;
};

// Reads a pipe to its end on the reactor, keeping up to `max` bytes.
rt::Task<Collected> collect(UniqueFd fd, std::size_t max) {
    Collected c;
    if (!fd) co_return c;
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd.release());
    char buf[16384];
    while (true) {
        asio::error_code ec;
        const std::size_t n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        const std::size_t room = max - std::min(max, c.text.size());
        if (n > room) c.truncated = true;
        c.text.append(buf, std::min(n, room));
    }
    co_return c;
}

}  // namespace

rt::Task<std::expected<Output, std::string>> run_async(Options options, std::chrono::milliseconds limit,
                                                       std::size_t max_output) {
    using namespace asio::experimental::awaitable_operators;
    options.in = Stream::null;
    options.out = Stream::pipe;
    options.err = Stream::pipe;
    auto child = spawn(std::move(options));
    if (!child) co_return std::unexpected(child.error());

    Output result;
    const auto deadline = Clock::now() + limit;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    // Named first: g++ 12 mishandles temporaries built inside a co_await expression.
    auto out = collect(child->take_stdout(), max_output);
    auto err = collect(child->take_stderr(), max_output);
    auto both = std::move(out) && std::move(err);
    auto expiry = timer.async_wait(asio::use_awaitable);
    auto first = std::move(both) || std::move(expiry);
    auto done = co_await std::move(first);
    if (done.index() == 1) {
        result.timed_out = true;
        result.status = child->terminate(std::chrono::milliseconds(200));
        co_return result;
    }
    auto& [o, e] = std::get<0>(done);
    result.out = std::move(o.text);
    result.err = std::move(e.text);
    result.truncated = o.truncated || e.truncated;
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    auto waiting = child->async_wait_for(left);
    if (auto status = co_await std::move(waiting)) {
        result.status = *status;
    } else {
        result.timed_out = true;
        result.status = child->terminate(std::chrono::milliseconds(200));
    }
    co_return result;
}

}  // namespace lumra::core::process
